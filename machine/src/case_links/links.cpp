/*
 * Matches the names mentioned in a case's sentences against each diff hunk and keeps the strongest
 * match per sentence. link_changes resolves the revision, takes the names defined there from a
 * small cache or the loader, and wraps them in a test that case_links_by passes to links_for for
 * each hunk. Depending on its kind, a mention is tried as a package, a changed symbol, a file or
 * an identifier. The cache list is the only state that calls share and change.
 */
#include "case_links/links.h"

#include <algorithm>
#include <filesystem>
#include <list>
#include <mutex>

#include "git/runner.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace cl = calvorine_machine::case_links;
template <>
constexpr auto record<cl::HunkInput> = record_def(
    "HunkInput", field("path", &cl::HunkInput::path).or_default(), field("hunk", &cl::HunkInput::hunk).or_default(),
    field("lines", &cl::HunkInput::lines).or_default(), field("symbols", &cl::HunkInput::symbols).or_default());
// `case` is a C++ keyword and cannot name a member, so the JSON key "case" maps to `case_text`.
template <>
constexpr auto record<cl::SliceCase> =
    record_def("SliceCase", field("slice", &cl::SliceCase::slice).or_default(),
               field("case", &cl::SliceCase::case_text).or_default(), field("hunks", &cl::SliceCase::hunks).or_default());
// The result records declare no defaults, unlike the two input records above.
template <>
constexpr auto record<cl::CaseLink> =
    record_def("CaseLink", field("section", &cl::CaseLink::section), field("sentence", &cl::CaseLink::sentence),
               field("mention", &cl::CaseLink::mention), field("via", &cl::CaseLink::via));
template <>
constexpr auto record<cl::HunkLinks> =
    record_def("HunkLinks", field("path", &cl::HunkLinks::path), field("hunk", &cl::HunkLinks::hunk),
               field("slice", &cl::HunkLinks::slice), field("links", &cl::HunkLinks::links));
}  // namespace calvorine_core::json

namespace calvorine_machine::case_links {

CALVORINE_JSON_RECORD_IMPL(HunkInput)
CALVORINE_JSON_RECORD_IMPL(SliceCase)
CALVORINE_JSON_RECORD_IMPL(CaseLink)
CALVORINE_JSON_RECORD_IMPL(HunkLinks)

namespace git = calvorine_machine::git;
namespace util = calvorine_core::util;

namespace {

struct DefinedEntry {
  std::filesystem::path repo;
  std::string commit;
  // Shared ownership lets a caller go on using the set after its entry has left the list.
  std::shared_ptr<const NameSet> names;
};
constexpr std::size_t kDefinedEntries = 3;
// Guarded by defined_mutex: the most recently computed first.
std::mutex defined_mutex;
std::list<DefinedEntry> defined_entries;

// Without `c` the whole string comes back, so a path with no folder is its own file name.
std::string_view after_last(std::string_view s, char c) {
  const auto at = s.rfind(c);
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

// Only the part after the last dot counts, and case matters: "a.test.ts" is source, "A.CPP" is
// not.
bool is_source_file(std::string_view file_name) {
  static constexpr std::string_view kSource[] = {"c",  "h",   "rs",  "ts",  "js",  "py",  "go",   "kt",
                                                 "tsx", "jsx", "mjs", "cjs", "cpp", "scm", "java", "swift"};
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = file_name.substr(dot + 1);
  return std::find(std::begin(kSource), std::end(kSource), ext) != std::end(kSource);
}

// Keeps a sentence that merely says "main" or "test" from linking to each file with that stem. A
// mention with its extension, such as "main.cpp", is matched as a file and does not pass through
// here.
bool generic_stem(std::string_view stem) {
  static constexpr std::string_view kGeneric[] = {"mod",   "lib",   "main",  "test",  "package",
                                                  "index", "tests", "types", "utils", "Cargo"};
  return std::find(std::begin(kGeneric), std::end(kGeneric), stem) != std::end(kGeneric);
}

// Lower is stronger. A changed symbol that looks like code or starts with a capital gets 0, a file
// 1, another changed symbol 2, and an identifier or package 3, so a symbol ranked 2 loses to a
// file named in the same sentence.
int rank_of(Via via, std::string_view mention) {
  switch (via) {
    case Via::Symbol: {
      std::size_t i = 0;
      const bool capital = !mention.empty() && is_upper(util::next_code_point(mention, i));
      return is_code_like(mention) || capital ? 0 : 2;
    }
    case Via::File:
      return 1;
    case Via::Identifier:
      return 3;
  }
  return 3;
}

// Each prefix is removed as often as it repeats, in this order: "./a/src/x.cpp" becomes
// "src/x.cpp".
std::string_view strip_prefixes(std::string_view m) {
  while (m.starts_with("./")) m.remove_prefix(2);
  while (m.starts_with("a/")) m.remove_prefix(2);
  while (m.starts_with("b/")) m.remove_prefix(2);
  return m;
}

bool all_ascii_capitals(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// The name must be followed by a space or "=", or stand in double quotes, so `serde` matches
// "+serde = 1" but not "+serde_json = 1". Removed lines count as well as added ones.
bool adds_package(const HunkInput& hunk, const std::string& name) {
  const std::string_view file = after_last(hunk.path, '/');
  if (file != "go.mod" && file != "Cargo.toml" && file != "package.json" && file != "pyproject.toml") return false;
  for (const auto& line : hunk.lines) {
    std::string_view rest;
    // The marker goes whatever it is; a line opening with a wider character reads as empty.
    if (!line.empty() && static_cast<unsigned char>(line[0]) < 0x80) rest = std::string_view(line).substr(1);
    std::size_t i = 0;
    while (i < rest.size()) {
      // `next` runs ahead so that `i` stops on the first character that is not white space.
      std::size_t next = i;
      if (!util::is_white_space(util::next_code_point(rest, next))) break;
      i = next;
    }
    rest = rest.substr(i);
    if (rest.starts_with(name + " ") || rest.starts_with(name + "=") || rest.starts_with("\"" + name + "\"")) {
      return true;
    }
  }
  return false;
}

std::vector<CaseLink> links_for(const std::vector<Sentence>& sentences, const HunkInput& hunk,
                                const DefinedTest& defined) {
  NameSet line_ids;
  for (const auto& line : hunk.lines) {
    std::string_view l = line;
    // Only a real marker is dropped here, so a line without one keeps its first character.
    if (!l.empty() && (l.front() == '+' || l.front() == '-')) l.remove_prefix(1);
    for (auto& id : identifiers(l)) line_ids.insert(std::move(id));
  }
  const NameSet symbols(hunk.symbols.begin(), hunk.symbols.end());
  const std::string_view file_name = after_last(hunk.path, '/');
  // Cut at the first dot: "links.test.cpp" has the stem "links".
  const std::string_view stem = file_name.substr(0, file_name.find('.'));
  const bool source = is_source_file(file_name);

  struct Ranked {
    CaseLink link;
    int rank;
  };
  std::vector<Ranked> found;
  for (const auto& s : sentences) {
    std::optional<Ranked> best;
    const auto offer = [&](const std::string& m, Via via) {
      const int rank = rank_of(via, m);
      // The strict comparison lets the earlier mention win when two have the same rank.
      if (!best || rank < best->rank) best = Ranked{CaseLink{s.section, s.text, m, via}, rank};
    };
    const auto symbol_stage = [&](const std::string& m) {
      if (symbols.contains(m)) offer(m, Via::Symbol);
    };
    const auto stem_stage = [&](const std::string& m) {
      if (m == stem && !generic_stem(stem)) offer(m, Via::File);
    };
    const auto identifier_stage = [&](const std::string& m) {
      std::size_t i = 0;
      const bool capital = !m.empty() && is_upper(util::next_code_point(m, i));
      // The name must be on the hunk's lines, look like a name, and be defined at the revision;
      // the last test drops names that come from elsewhere.
      if (line_ids.contains(m) && (is_code_like(m) || capital) && source && defined(m)) offer(m, Via::Identifier);
    };
    const auto package_stage = [&](const std::string& m) {
      // A true result tells the caller to skip the other stages. The link counts as an identifier
      // but needs neither a source file nor a definition, since manifests are not in the source
      // list.
      if (!adds_package(hunk, m)) return false;
      offer(m, Via::Identifier);
      return true;
    };
    for (const auto& mention : s.mentions) {
      const std::string& m = mention.text;
      switch (mention.kind) {
        case MentionKind::File: {
          const std::string_view t = strip_prefixes(m);
          if (t.empty() || m.ends_with("/") || t.find('.') == std::string_view::npos) break;
          const std::string_view path = hunk.path;
          // The match must begin at a folder border: for "src/git/runner.cpp", "git/runner.cpp"
          // fits and "unner.cpp" does not. The size test comes first because it keeps the index
          // from wrapping below zero.
          const bool suffix = path.size() > t.size() && path.ends_with(t) && path[path.size() - t.size() - 1] == '/';
          if (path == t || suffix || (t.find('/') == std::string_view::npos && file_name == t)) offer(m, Via::File);
          break;
        }
        case MentionKind::CodeName:
          if (package_stage(m)) break;
          symbol_stage(m);
          stem_stage(m);
          identifier_stage(m);
          break;
        case MentionKind::Package:
          package_stage(m);
          break;
        case MentionKind::CodeWord:
          symbol_stage(m);
          stem_stage(m);
          break;
        case MentionKind::Word:
          // A word of prose is tried only when it is four or more ASCII capitals: "HTTP" is, "API"
          // is not.
          if (m.size() > 3 && all_ascii_capitals(m)) {
            symbol_stage(m);
            stem_stage(m);
          }
          break;
      }
    }
    if (best) found.push_back(std::move(*best));
  }
  // Stability keeps links of equal rank in the order of their sentences.
  std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
  std::vector<CaseLink> out;
  out.reserve(found.size());
  for (auto& r : found) out.push_back(std::move(r.link));
  return out;
}

std::vector<HunkLinks> case_links_by(const CaseText& c, const std::optional<std::string>& slice,
                                     const std::vector<HunkInput>& hunks, const DefinedTest& defined) {
  const auto sentences = sentences_of(c);
  std::vector<HunkLinks> out;
  out.reserve(hunks.size());
  // A hunk without links still gets its entry, so the result lines up with `hunks` one to one.
  for (const auto& h : hunks) out.push_back(HunkLinks{h.path, h.hunk, slice, links_for(sentences, h, defined)});
  return out;
}

std::expected<std::shared_ptr<const NameSet>, std::string> defined_at(const std::string& repo_path,
                                                                      const std::string& commit,
                                                                      const DefinedLoader& load) {
  const std::filesystem::path repo(repo_path);
  {
    std::lock_guard lock(defined_mutex);
    for (const auto& e : defined_entries) {
      // A hit does not move the entry forward, so the one dropped later is the one computed
      // longest ago, not the one least recently used.
      if (e.repo == repo && e.commit == commit) return e.names;
    }
  }
  // Listing the names may index the whole revision: never under the lock.
  auto names = load(repo_path, commit);
  // A failed load is not stored; the next call tries again.
  if (!names) return std::unexpected(names.error());
  std::lock_guard lock(defined_mutex);
  // Another thread may have stored the same commit while the loader ran, so the old entry goes
  // first and the list holds no duplicates.
  defined_entries.remove_if([&](const DefinedEntry& e) { return e.repo == repo && e.commit == commit; });
  defined_entries.push_front(DefinedEntry{repo, commit, *names});
  while (defined_entries.size() > kDefinedEntries) defined_entries.pop_back();
  return *names;
}

void clear_defined_for_tests() {
  std::lock_guard lock(defined_mutex);
  defined_entries.clear();
}

Result<std::vector<HunkLinks>> link_changes(const std::string& repo_path, const std::string& rev,
                                            const std::vector<SliceCase>& slices, const DefinedLoader& load) {
  const auto no_commit = [&] { return StoreError::other("`" + rev + "` names no commit in this repo"); };
  // A revision that reads as an option never reaches git.
  if (git::option_like(rev)) return std::unexpected(no_commit());
  // "^{commit}" peels an annotated tag to its commit and fails for an object that leads to none.
  // The cache is keyed by the resolved id, so a branch that moves does not get the names of its
  // earlier commit.
  auto commit = git::git_indexed(repo_path, {"rev-parse", "--verify", "--quiet", rev + "^{commit}"});
  if (!commit || commit->empty()) return std::unexpected(no_commit());
  auto names = defined_at(repo_path, *commit, load);
  if (!names) return std::unexpected(StoreError::other("repo index: " + names.error()));
  const std::shared_ptr<const NameSet> set = *names;
  // The test holds its own shared pointer, so the set outlives its removal from the cache by
  // another thread.
  const DefinedTest defined = [set](const std::string& n) { return set->contains(n); };
  std::vector<HunkLinks> out;
  for (const auto& s : slices) {
    auto part = case_links_by(s.case_text, s.slice, s.hunks, defined);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

}  // namespace calvorine_machine::case_links
