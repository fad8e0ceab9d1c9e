// Ties each diff hunk of a change to the sentences of its slice's case that speak about it, and
// through which name: a symbol the hunk changes, its file, or an identifier on its lines. The cache
// of names a revision defines is process-wide behind `defined_mutex` (held for lookup and store
// only); everything else is pure. Any thread (link_changes blocks while git and the loader run).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "case_links/sentences.h"
#include "json/codec.h"
#include "store/error.h"

namespace calvorine_machine::case_links {

using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

// One hunk to link; every key may be missing.
struct HunkInput {
  std::string path;
  std::uint64_t hunk = 0;
  std::vector<std::string> lines;    // with their "+" or "-" marker
  std::vector<std::string> symbols;  // symbols the hunk changes
  bool operator==(const HunkInput&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HunkInput)

struct SliceCase {
  std::optional<std::string> slice;  // the task whose slice it is; none for the subject's own work
  CaseText case_text;
  std::vector<HunkInput> hunks;
  bool operator==(const SliceCase&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SliceCase)

enum class Via { Symbol, File, Identifier };
CALVORINE_JSON_ENUM(Via, "symbol", "file", "identifier")

struct CaseLink {
  Section section = Section::Need;
  std::string sentence;
  std::string mention;
  Via via = Via::File;
  bool operator==(const CaseLink&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CaseLink)

struct HunkLinks {
  std::string path;
  std::uint64_t hunk = 0;
  std::optional<std::string> slice;
  std::vector<CaseLink> links;
};
CALVORINE_JSON_RECORD_CODEC(HunkLinks)

using NameSet = std::unordered_set<std::string>;
using DefinedTest = std::function<bool(const std::string&)>;
// What the code index defines at a commit of a repository; an error is the index's own text.
using DefinedLoader =
    std::function<std::expected<std::shared_ptr<const NameSet>, std::string>(const std::string& repo_path,
                                                                             const std::string& commit)>;

// Resolves `rev` to a commit ("`{}` names no commit in this repo"), takes the names defined there
// ("repo index: {}" when they cannot be had), then links every slice's hunks in order.
Result<std::vector<HunkLinks>> link_changes(const std::string& repo_path, const std::string& rev,
                                            const std::vector<SliceCase>& slices, const DefinedLoader& load);
// The last 3 (repository, commit) name sets, shared; a miss runs `load` with no lock held.
std::expected<std::shared_ptr<const NameSet>, std::string> defined_at(const std::string& repo_path,
                                                                      const std::string& commit,
                                                                      const DefinedLoader& load);
void clear_defined_for_tests();

std::vector<HunkLinks> case_links_by(const CaseText& c, const std::optional<std::string>& slice,
                                     const std::vector<HunkInput>& hunks, const DefinedTest& defined);
std::vector<CaseLink> links_for(const std::vector<Sentence>& sentences, const HunkInput& hunk,
                                const DefinedTest& defined);
// Whether the hunk of a package manifest names `name` as a dependency on one of its lines.
bool adds_package(const HunkInput& hunk, const std::string& name);

}  // namespace calvorine_machine::case_links
