// Cases and their evidence: commits spoken for, rejected alternatives, screenshots, evidence and
// where it points, tour stops, probed places, claims and their sections. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/initiative_values.h"
#include "domain/notes.h"
#include "json/codec.h"

namespace calvorine_core::domain {

struct CaseTip {
  std::string repo{};
  std::string commit{};
  bool operator==(const CaseTip&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CaseTip)

struct RejectedAlternative {
  std::string alternative{};
  std::string why{};
  bool operator==(const RejectedAlternative&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RejectedAlternative)

struct CaseScreenshot {
  std::string attachment_id{};
  std::string filename{};
  std::string caption{};
  bool operator==(const CaseScreenshot&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CaseScreenshot)

// Union alternatives carry no member initializers (std::variant must find the first one
// default-constructible inside the enclosing struct): give every member, or start from {}.
// Tagged by "kind": test / code / ran / none (the tag alone).
struct EvidencePointer {
  struct Test {
    std::optional<std::string> repo;
    std::string path;
    std::optional<LineRange> range;
    std::optional<std::string> name;
    bool operator==(const Test&) const = default;
  };
  struct Code {
    std::optional<std::string> repo;
    std::string path;
    LineRange range;
    std::string note;
    bool operator==(const Code&) const = default;
  };
  struct Ran {
    std::string command;
    std::string outcome;
    bool operator==(const Ran&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Test, Code, Ran, None> v;
  bool operator==(const EvidencePointer&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(EvidencePointer::Test)
CALVORINE_JSON_RECORD_CODEC(EvidencePointer::Code)
CALVORINE_JSON_RECORD_CODEC(EvidencePointer::Ran)
CALVORINE_JSON_RECORD_CODEC(EvidencePointer::None)
CALVORINE_JSON_CODEC(EvidencePointer)

enum class EvidenceOrigin : std::uint8_t { Author, Found };
CALVORINE_JSON_ENUM(EvidenceOrigin, "author", "found")

enum class EvidenceVerdict : std::uint8_t { Holds, DoesNotHold, CouldNotCheck };
CALVORINE_JSON_ENUM(EvidenceVerdict, "holds", "does_not_hold", "could_not_check")

struct Evidence {
  std::string claim{};
  EvidencePointer pointer{};
  EvidenceOrigin origin = EvidenceOrigin::Author;
  bool operator==(const Evidence&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Evidence)

struct TourStop {
  std::optional<std::string> repo{};
  std::string path{};
  LineRange range{};
  std::string note{};
  bool operator==(const TourStop&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TourStop)

struct ProbePlace {
  std::uint32_t n = 0;
  std::string anchor{};
  std::string name{};
  EvidenceVerdict verdict = EvidenceVerdict::Holds;
  std::string why{};
  bool operator==(const ProbePlace&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProbePlace)

enum class CaseSection : std::uint8_t { Need, Approach, Rejected, Implications };
CALVORINE_JSON_ENUM(CaseSection, "need", "approach", "rejected", "implications")

struct CaseClaim {
  std::string case_revision{};
  std::optional<std::uint32_t> evidence_index{};
  std::optional<CaseSection> section{};
  bool operator==(const CaseClaim&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CaseClaim)

struct SliceAnchor {
  std::string task_id{};
  bool operator==(const SliceAnchor&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SliceAnchor)

struct ClaimEvidence {
  SuccessCriterion criterion{};
  std::string evidence{};
  bool operator==(const ClaimEvidence&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ClaimEvidence)

// A reviewer's check of one piece of evidence of a case revision.
struct EvidenceCheck {
  std::uint32_t index = 0;
  EvidenceVerdict verdict = EvidenceVerdict::Holds;
  std::string note{};
  std::int64_t checked_at = 0;
  bool operator==(const EvidenceCheck&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(EvidenceCheck)

// One version of the case the author agent submitted; numbered from 1 in order of arrival.
// Lists are left out when empty, optional texts when absent, "superseded" when false.
struct CaseRevision {
  std::string id{};
  std::uint32_t number = 0;
  std::optional<std::string> tldr{};
  std::string need{};
  std::string approach{};
  std::vector<RejectedAlternative> rejected{};
  std::string implications{};
  std::vector<Evidence> evidence{};
  std::vector<CaseTip> tips{};
  std::optional<std::string> session_id{};
  std::int64_t submitted_at = 0;
  bool superseded = false;
  std::vector<EvidenceCheck> checks{};
  std::vector<CaseScreenshot> screenshots{};
  // Speaks for exactly these tips: as many as recorded, each equal (repo and commit) to one of them.
  bool covers_tips(const std::vector<CaseTip>& given) const;
  // The recorded check of evidence row `index`; none when the row was never checked.
  const EvidenceCheck* check_of(std::uint32_t index) const;
  bool operator==(const CaseRevision&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CaseRevision)

}  // namespace calvorine_core::domain
