/*
 * Finds the framework series that no analyzer pack covers and remembers, per project and key,
 * which were taken up or dismissed. `pending` drops from `gaps` whatever has a row in
 * `analyzer_offers`. Taking one up runs `claim`, then `create`, then `record_task`, with `release`
 * undoing the claim if no task came of it. The rows go through the registry connection and the
 * task through the ledger connection, so the caller has to keep these steps in order.
 */
#include "tracker/analyzer_offer.h"

#include <filesystem>
#include <set>

#include "task_templates/missing_analyzer.h"
#include "facade/index.h"
#include "frameworks/frameworks.h"
#include "json/record.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {
using calvorine_lib::analyzer_offer::Offer;
// These names are the JSON keys of an offer, so renaming one changes what readers of the JSON
// receive. The specialization has to come before the codec below that uses it.
template <>
constexpr auto record<Offer> = record_def(
    "Offer", field("key", &Offer::key), field("ecosystem", &Offer::ecosystem), field("package", &Offer::package),
    field("series", &Offer::series), field("name", &Offer::name), field("written", &Offer::written),
    field("manifest", &Offer::manifest), field("packs", &Offer::packs), field("repo", &Offer::repo));
}  // namespace calvorine_core::json

namespace calvorine_lib::analyzer_offer {

CALVORINE_JSON_RECORD_IMPL(Offer)

namespace events = calvorine_core::store::events;

std::vector<Offer> gaps(const std::vector<std::string>& repo_paths) {
  std::vector<Offer> out;
  std::set<std::string> seen;
  for (const auto& repo : repo_paths) {
    std::string folder = std::filesystem::path(repo).filename().string();
    // A trailing slash leaves the file name empty: "/src/app/" gives "" and its parent "/src/app"
    // gives "app". The root "/" is empty both times and ends up as "repo".
    if (folder.empty()) folder = std::filesystem::path(repo).parent_path().filename().string();
    if (folder.empty()) folder = "repo";
    // The index knows the packs in force here, the repository's own among them; a repository it
    // cannot open or read offers nothing rather than failing the whole list.
    auto index = calvorine_index::Index::open(repo);
    if (!index) continue;
    auto uses = index->frameworks("HEAD");
    if (!uses) continue;
    for (auto& g : calvorine_index::frameworks::gaps(*uses)) {
      // `seen` spans all the repositories, so a key found in two of them keeps the manifest and
      // folder of the first in `repo_paths`.
      if (!seen.insert(g.key).second) continue;
      out.push_back(Offer{std::move(g.key), std::move(g.ecosystem), std::move(g.package), std::move(g.series),
                          std::move(g.name), std::move(g.written), std::move(g.manifest), std::move(g.packs), folder});
    }
  }
  return out;
}

CmdResult<bool> recorded(sqlite::Connection& registry, const std::string& project_id, const std::string& key) {
  auto st = CV_TRY(registry.prepare("SELECT 1 FROM analyzer_offers WHERE project_id = ?1 AND key = ?2"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  // A row was found if the step yields one. The state is not looked at, so a dismissed key counts
  // just as a created one does.
  return CV_TRY(st.step());
}

CmdResult<std::vector<Offer>> pending(sqlite::Connection& registry, const std::string& project_id,
                                      const std::vector<std::string>& repo_paths) {
  std::vector<Offer> out;
  for (auto& o : gaps(repo_paths)) {
    // The key is read before the offer is moved from. A failed lookup ends the call with its
    // error, not with a partial list.
    if (!CV_TRY(recorded(registry, project_id, o.key))) out.push_back(std::move(o));
  }
  return out;
}

CmdResult<bool> claim(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                      std::int64_t at) {
  // The insert is itself the test for an existing row, so two callers cannot both find the key
  // free and both take it. OR IGNORE relies on project and key being unique in the table.
  auto st = CV_TRY(registry.prepare(
      "INSERT OR IGNORE INTO analyzer_offers (project_id, key, state, task_id, at) VALUES (?1, ?2, 'created', NULL, ?3)"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY_VOID(st.bind(3, at));
  CV_TRY(st.step());
  // `changes()` reports on the connection's latest insert, update or delete, so no other write may
  // come between on this connection. It gives 1 for a new row and 0 for an ignored one.
  auto changed = CV_TRY(registry.prepare("SELECT changes()"));
  CV_TRY(changed.step());
  return CV_TRY(changed.column_i64(0)) == 1;
}

CmdResult<void> record_task(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                            const std::string& task_id, std::int64_t at) {
  // Replaces the claim's row whole, so `at` becomes the time given here. It also writes the row
  // when no claim came before, and overwrites a dismissed one.
  auto st = CV_TRY(registry.prepare(
      "INSERT OR REPLACE INTO analyzer_offers (project_id, key, state, task_id, at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY_VOID(st.bind(3, std::string_view("created")));
  CV_TRY_VOID(st.bind(4, task_id));
  CV_TRY_VOID(st.bind(5, at));
  CV_TRY(st.step());
  return {};
}

CmdResult<void> release(sqlite::Connection& registry, const std::string& project_id, const std::string& key) {
  // The state and task conditions keep a late release from deleting a dismissal or a row that
  // already has its task. Matching no row is still a success.
  auto st = CV_TRY(registry.prepare(
      "DELETE FROM analyzer_offers WHERE project_id = ?1 AND key = ?2 AND state = 'created' AND task_id IS NULL"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY(st.step());
  return {};
}

CmdResult<commands::Task> create(sqlite::Connection& ledger, const Offer& offer, bool cloud, std::int64_t now) {
  const auto arguments = commands::missing_analyzer_arguments(offer.name, offer.package, offer.ecosystem, offer.series,
                                                              offer.written, offer.manifest);
  // The template carries no code references, so no repository list is needed to filter them.
  const std::string id = CV_TRY(commands::create_task_from(ledger, commands::missing_analyzer_template(), arguments,
                                                           std::nullopt, std::nullopt, cloud, now));
  return events::get_task(ledger, id);
}

CmdResult<void> dismiss(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                        std::int64_t at) {
  // An existing row stays as it is, so dismissing a key already taken up keeps its state and task,
  // and the caller still gets success.
  auto st = CV_TRY(registry.prepare(
      "INSERT OR IGNORE INTO analyzer_offers (project_id, key, state, task_id, at) VALUES (?1, ?2, 'dismissed', NULL, ?3)"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY_VOID(st.bind(3, at));
  CV_TRY(st.step());
  return {};
}

}  // namespace calvorine_lib::analyzer_offer
