#include "git/impact_range.h"

#include <filesystem>
#include <list>
#include <mutex>
#include <tuple>

#include "facade/index.h"
#include "git/runner.h"
#include "impact/queries.h"
#include "json/record.h"
#include "json/write.h"

namespace calvorine_core::json {
using calvorine_machine::git::RepoImpact;
template <>
constexpr auto record<RepoImpact> = record_def("RepoImpact", field("repo", &RepoImpact::repo),
                                               field("impact", &RepoImpact::impact), field("error", &RepoImpact::error));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(RepoImpact)

void write_json(std::string& out, const ImpactText& v) { out += v.json; }

calvorine_core::json::Value to_value(const ImpactText& v) {
  auto value = calvorine_core::json::from_text<calvorine_core::json::Value>(v.json);
  return value ? std::move(*value) : calvorine_core::json::Value();
}

calvorine_core::json::Result<void> read_json(calvorine_core::json::Source& src, ImpactText& out) {
  calvorine_core::json::Value v;
  if (auto ok = calvorine_core::json::read_json(src, v); !ok) return ok;
  out.json = calvorine_core::json::to_string(v);
  return {};
}

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

struct Key {
  fs::path repo;
  std::string from, to;
  bool operator==(const Key&) const = default;
};

std::mutex impact_mutex;
std::list<std::pair<Key, ImpactText>> impact_entries;  // guarded by impact_mutex, newest stored first

// The folder of the repository's parse cache, so every worktree of one repository shares entries.
std::optional<fs::path> key_path(const std::string& dir) {
  auto cache = calvorine_index::default_cache_path(dir);
  if (!cache) return std::nullopt;
  std::error_code ec;
  auto folder = fs::canonical(fs::path(*cache).parent_path(), ec);
  if (ec) return fs::path(*cache);
  return folder;
}

}  // namespace

void clear_impact_memo_for_tests() {
  std::lock_guard lock(impact_mutex);
  impact_entries.clear();
}

RepoImpact impact_range(const std::string& dir, const std::string& repo, const std::string& from, const std::string& to) {
  RepoImpact out;
  out.repo = repo;
  std::string ids[2];
  const std::string* revs[2] = {&from, &to};
  for (int i = 0; i < 2; ++i) {
    // rev_parse stops an option-like text before git sees it.
    auto id = rev_parse(dir, *revs[i]);
    if (!id) {
      out.error = "`" + *revs[i] + "` names no commit in this repo";
      return out;
    }
    ids[i] = *id;
  }
  auto path = key_path(dir);
  if (!path) {
    out.error = calvorine_index::default_cache_path(dir).error().display();
    return out;
  }
  Key key{*path, ids[0], ids[1]};
  {
    std::lock_guard lock(impact_mutex);
    for (const auto& [k, v] : impact_entries) {
      if (k == key) {
        out.impact = v;
        return out;
      }
    }
  }
  // The index is opened for this one computation, without the memo's lock.
  auto index = calvorine_index::Index::open(dir);
  if (!index) {
    out.error = index.error().display();
    return out;
  }
  auto answer = calvorine_index::impact::impact(*index, ids[0], ids[1], calvorine_index::impact::ImpactOptions{});
  if (!answer) {
    out.error = answer.error().display();
    return out;
  }
  ImpactText text{calvorine_index::impact::to_json(*answer)};
  // The cache folder exists now that the index was opened: store under its canonical form, so the
  // next lookup of this range finds the entry.
  if (auto now = key_path(dir)) key.repo = *now;
  std::lock_guard lock(impact_mutex);
  impact_entries.remove_if([&](const auto& e) { return e.first == key; });
  impact_entries.emplace_front(key, text);
  while (impact_entries.size() > kImpactMemo) impact_entries.pop_back();
  out.impact = std::move(text);
  return out;
}

}  // namespace calvorine_machine::git
