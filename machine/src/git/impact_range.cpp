/*
 * Computes the code impact and the contract delta between two revisions and hands them out as JSON
 * text inside a record. Each request goes through a memo that lives as long as the process and is
 * given a function to compute a missing answer; that function opens the code index, asks it and
 * turns any failure into text. The worktree and range forms of the impact view share one path
 * through ImpactBetween::between, while the contract view calls its memo directly. Failures end up
 * in the record's error field, so callers check that field and not a return status.
 */
#include "git/impact_range.h"
#include "git/impact_between.h"
#include "git/range_memo.h"
#include "git/diff.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <tuple>

#include "facade/index.h"
#include "git/diff.h"
#include "git/runner.h"
#include "contract/delta.h"
#include "facade/repo_graph.h"
#include "impact/queries.h"
#include "json/record.h"
#include "json/write.h"

namespace calvorine_core::json {
using calvorine_machine::git::RepoImpact;
// The quoted names are the JSON keys. The specialization has to come before the first use that
// would instantiate it.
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
  // Text that does not parse becomes a default Value, since this function has no way to report an
  // error.
  auto value = calvorine_core::json::from_text<calvorine_core::json::Value>(v.json);
  return value ? std::move(*value) : calvorine_core::json::Value();
}

calvorine_core::json::Result<void> read_json(calvorine_core::json::Source& src, ImpactText& out) {
  // The JSON is parsed and written out again, so the stored text is normalized and may differ in
  // spacing from the input. When reading fails, `out` is left untouched.
  calvorine_core::json::Value v;
  if (auto ok = calvorine_core::json::read_json(src, v); !ok) return ok;
  out.json = calvorine_core::json::to_string(v);
  return {};
}

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

namespace memo = range_memo;
// Two memos, because both views are asked with the same folder and revisions and a shared one
// would mix up their answers. This one keeps the structured impact, which callers turn into JSON
// each time; the other keeps finished text.
memo::Memo<calvorine_index::impact::Impact> impacts;
memo::Memo<ImpactText> contracts;

}  // namespace

void clear_impact_memo_for_tests() {
  impacts.clear();
  contracts.clear();
}

ImpactBetween ImpactBetween::between(const std::string& dir, const std::string& repo, const Result<std::string>& from,
                                     const std::string& to) {
  ImpactBetween out;
  out.repo = repo;
  // Trouble found earlier ends the call before the memo or the index is touched.
  if (!from) {
    out.error = from.error().display();
    return out;
  }
  auto got = memo::through<calvorine_index::impact::Impact>(
      impacts, dir, *from, to,
      [&dir](const std::string& base, const std::string& head) -> std::expected<calvorine_index::impact::Impact, std::string> {
        // Opened for this one computation and closed after it.
        auto index = calvorine_index::Index::open(dir);
        if (!index) return std::unexpected(index.error().display());
        auto a = calvorine_index::impact::impact(*index, base, head, calvorine_index::impact::ImpactOptions{});
        if (!a) return std::unexpected(a.error().display());
        return std::move(*a);
      });
  // Exactly one of impact and error is set from here on.
  if (got) out.impact = std::move(*got);
  else out.error = std::move(got.error());
  return out;
}

RepoImpact impact_range(const std::string& dir, const std::string& repo, const std::string& from, const std::string& to) {
  // The plain string converts to a successful Result, so between goes straight on to resolving it.
  ImpactBetween got = ImpactBetween::between(dir, repo, from, to);
  RepoImpact out;
  out.repo = std::move(got.repo);
  // Serialized on each call, a memo hit included.
  if (got.impact) out.impact = ImpactText{calvorine_index::impact::to_json(*got.impact)};
  out.error = std::move(got.error);
  return out;
}

RepoImpact impact_worktree(const std::string& worktree, const std::string& repo, const std::string& base) {
  // The range ends at the commit HEAD names, so uncommitted changes in the worktree are not
  // counted.
  ImpactBetween got = ImpactBetween::between(worktree, repo, diff_point(worktree, base), "HEAD");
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
  auto got = memo::through<ImpactText>(contracts, dir, from, to,
                                       [&dir](const std::string& base,
                                              const std::string& head) -> std::expected<ImpactText, std::string> {
                                        auto index = calvorine_index::Index::open(dir);
                                        if (!index) return std::unexpected(index.error().display());
                                        auto d = calvorine_index::contract::contract_delta(*index, base, head);
                                        if (!d) return std::unexpected(d.error().display());
                                        // Serialized inside the computation, so a memo hit returns
                                        // ready text.
                                        return ImpactText{calvorine_index::contract::to_json(*d)};
                                      });
  if (got) out.contract = std::move(*got);
  else out.error = std::move(got.error());
  return out;
}

}  // namespace calvorine_machine::git
