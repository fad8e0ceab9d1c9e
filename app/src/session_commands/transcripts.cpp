#include "session_commands/transcripts.h"

#include "session_commands/cloud.h"
#include "session_commands/session_work.h"
#include "session_store/transcript_archive.h"
#include "session_store/usage.h"
#include "store/paths.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"

#include <iostream>

namespace calvorine_lib::session_commands {

Result<void> set_store_transcripts(calvorine_lib::commands::AppState& state, bool enabled) {
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::set_store_transcripts(reg.connection(), enabled); });
}

Result<std::uint64_t> delete_stored_transcripts(calvorine_lib::commands::AppState& state) {
  auto projects = state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg.connection()); });
  if (!projects) return std::unexpected(std::move(projects).error());
  auto dir = store::registry::data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  const calvorine_core::store::paths::DataDir data(*dir);
  for (const auto& p : *projects) {
    // Usage totals must outlive the transcripts they were counted from; a project that cannot be
    // read is passed over.
    (void)state.with_ledger(p.id, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_machine::session_store::usage::record_all(c, data, p.id);
    });
  }
  return calvorine_machine::session_store::transcripts::delete_stored(data);
}

Result<std::vector<calvorine_machine::store::transcripts::TranscriptMessage>> transcript_slice(
    calvorine_lib::commands::AppState& state, const std::string& project_id, const std::string& task_id,
    const std::string& session_id, const std::optional<std::string>& from, const std::optional<std::string>& to) {
  namespace session_store = calvorine_machine::session_store;
  const auto& harness = span_harness(state, project_id, task_id, session_id);
  auto dir = store::registry::data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  const calvorine_core::store::paths::DataDir data(*dir);
  // A cloud session's transcript is fetched once; from then on it is an archive like any other.
  if (!session_store::transcripts::has_copy(harness, data, project_id, session_id) &&
      session_ran_in_the_cloud(state, project_id, task_id, session_id)) {
    auto fetched = fetch_cloud_transcript(state, project_id, session_id);
    if (!fetched) {
      // Not reaching the cloud is no answer of its own: what is at hand here is read instead.
      std::cerr << "transcript of cloud session " << session_id << ": " << fetched.error() << "\n";
    } else {
      // Bytes that came but are no transcript are the answer: reading on would hide them.
      CV_TRY_VOID(session_store::transcripts::adopt_archive(harness, data, project_id, session_id, *fetched));
    }
  }
  return session_store::transcripts::slice(harness, data, project_id, session_id, from, to);
}

}  // namespace calvorine_lib::session_commands
