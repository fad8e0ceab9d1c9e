// A case's text as the review view sends it, cut into sentences tagged with their section, and the
// names each sentence mentions (files, code names, packages, code-like and plain words). Pure
// functions of their text; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace calvorine_machine::case_links {

struct RejectedText {
  std::string alternative;
  std::string why;
  bool operator==(const RejectedText&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RejectedText)

struct PointerText {
  std::optional<std::string> path;
  bool operator==(const PointerText&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PointerText)

struct EvidenceText {
  std::string claim;
  PointerText pointer;
  bool operator==(const EvidenceText&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(EvidenceText)

// Every key may be missing (read as empty); unknown keys are ignored.
struct CaseText {
  std::string need;
  std::string approach;
  std::vector<RejectedText> rejected;
  std::string implications;
  std::vector<EvidenceText> evidence;
  bool operator==(const CaseText&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CaseText)

enum class Section { Need, Approach, Rejected, Implications, Evidence };
CALVORINE_JSON_ENUM(Section, "need", "approach", "rejected", "implications", "evidence")

enum class MentionKind { File, CodeName, Package, CodeWord, Word };

struct Mention {
  std::string text;
  MentionKind kind = MentionKind::Word;
  bool operator==(const Mention&) const = default;
};

struct Sentence {
  std::string text;
  std::vector<Mention> mentions;
  Section section = Section::Need;
};

std::vector<std::string> split_sentences(std::string_view text);
std::vector<Sentence> sentences_of(const CaseText& c);
std::vector<Mention> mentions_of(std::string_view sentence);
// The pieces between characters that are neither alphanumeric nor "_", of at least 3 characters
// and beginning with a letter or "_", in order, repeats included.
std::vector<std::string> identifiers(std::string_view text);
bool is_code_like(std::string_view word);
bool is_file_like(std::string_view word);

// Unicode classes the rules are written in; false for negative values.
bool is_upper(std::int32_t c);
bool is_alnum(std::int32_t c);

}  // namespace calvorine_machine::case_links
