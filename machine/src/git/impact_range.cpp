#include "git/impact_range.h"
#include "git/impact_between.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <tuple>

#include "facade/index.h"
#include "git/runner.h"
#include "contract/delta.h"
#include "facade/repo_graph.h"
#include "impact/queries.h"
#include "json/record.h"
#include "json/write.h"

namespace calvorine_core::json {
using calvorine_machine::git::RepoImpact;
template <>
constexpr auto record<RepoImpact> = record_def("RepoImpact", field("repo", &RepoImpact::repo),
                                               field("impact", &RepoImpact::impact), field("error", &RepoImpact::error));
using calvorine_machine::git::RepoContract;
template <>
constexpr auto record<RepoContract> = record_def("RepoContract", field("repo", &RepoContract::repo),
                                                 field("contract", &RepoContract::contract),
                                                 field("error", &RepoContract::error));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(RepoImpact)
CALVORINE_JSON_RECORD_IMPL(RepoContract)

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

// One view's memo: the newest stored first, guarded by its mutex.
template <class V>
struct Memo {
  std::mutex mutex;
  std::list<std::pair<Key, V>> entries;
};
Memo<calvorine_index::impact::Impact> impacts;
Memo<ImpactText> contracts;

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
  {
    std::lock_guard lock(impacts.mutex);
    impacts.entries.clear();
  }
  std::lock_guard lock(contracts.mutex);
  contracts.entries.clear();
}

namespace {

// Resolves both ends, answers from the memo or computes with the index opened for this one
// computation (without the lock), and stores a copy of the answer; trouble comes back as its text.
template <class V>
std::expected<V, std::string> through_memo(
    Memo<V>& memo, const std::string& dir, const std::string& from, const std::string& to,
    const std::function<std::expected<V, std::string>(const calvorine_index::Index&, const std::string&,
                                                      const std::string&)>& compute) {
  std::string ids[2];
  const std::string* revs[2] = {&from, &to};
  for (int i = 0; i < 2; ++i) {
    // rev_parse stops an option-like text before git sees it.
    auto id = rev_parse(dir, *revs[i]);
    if (!id) return std::unexpected("`" + *revs[i] + "` names no commit in this repo");
    ids[i] = *id;
  }
  auto path = key_path(dir);
  if (!path) return std::unexpected(calvorine_index::default_cache_path(dir).error().display());
  Key key{*path, ids[0], ids[1]};
  {
    std::lock_guard lock(memo.mutex);
    for (const auto& [k, v] : memo.entries) {
      if (k == key) return v;
    }
  }
  auto index = calvorine_index::Index::open(dir);
  if (!index) return std::unexpected(index.error().display());
  auto answer = compute(*index, ids[0], ids[1]);
  if (!answer) return std::unexpected(answer.error());
  // The cache folder exists now that the index was opened: store under its canonical form, so the
  // next lookup of this range finds the entry.
  if (auto now = key_path(dir)) key.repo = *now;
  std::lock_guard lock(memo.mutex);
  memo.entries.remove_if([&](const auto& e) { return e.first == key; });
  memo.entries.emplace_front(key, *answer);
  while (memo.entries.size() > kImpactMemo) memo.entries.pop_back();
  return answer;
}

}  // namespace

ImpactBetween ImpactBetween::between(const std::string& dir, const std::string& repo, const Result<std::string>& from,
                                     const std::string& to) {
  ImpactBetween out;
  out.repo = repo;
  if (!from) {
    out.error = from.error().display();
    return out;
  }
  auto got = through_memo<calvorine_index::impact::Impact>(
      impacts, dir, *from, to,
      [](const calvorine_index::Index& index, const std::string& base,
         const std::string& head) -> std::expected<calvorine_index::impact::Impact, std::string> {
        auto a = calvorine_index::impact::impact(index, base, head, calvorine_index::impact::ImpactOptions{});
        if (!a) return std::unexpected(a.error().display());
        return std::move(*a);
      });
  if (got) out.impact = std::move(*got);
  else out.error = std::move(got.error());
  return out;
}

RepoImpact impact_range(const std::string& dir, const std::string& repo, const std::string& from, const std::string& to) {
  ImpactBetween got = ImpactBetween::between(dir, repo, from, to);
  RepoImpact out;
  out.repo = std::move(got.repo);
  if (got.impact) out.impact = ImpactText{calvorine_index::impact::to_json(*got.impact)};
  out.error = std::move(got.error);
  return out;
}

RepoContract contract_range(const std::string& dir, const std::string& repo, const std::string& from,
                            const std::string& to) {
  RepoContract out;
  out.repo = repo;
  auto got = through_memo<ImpactText>(contracts, dir, from, to,
                                      [](const calvorine_index::Index& index, const std::string& base,
                                         const std::string& head) -> std::expected<ImpactText, std::string> {
                                        auto d = calvorine_index::contract::contract_delta(index, base, head);
                                        if (!d) return std::unexpected(d.error().display());
                                        return ImpactText{calvorine_index::contract::to_json(*d)};
                                      });
  if (got) out.contract = std::move(*got);
  else out.error = std::move(got.error());
  return out;
}

}  // namespace calvorine_machine::git
