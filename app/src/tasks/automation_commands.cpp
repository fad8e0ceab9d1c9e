/*
 * Joins the automation screens to the check runner, the secret store, the transcript archive and
 * the ledger. Most commands pass straight through; the budget readout first copies the task and
 * its events out of the ledger and does its sums after that pass has ended. The folder listing
 * uses no application state and works from the path and the home folder alone.
 */
#include "tasks/automation_commands.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/app.h"
#include "lib/replica.h"
#include "runner/spend.h"
#include "runner/steps.h"
#include "secrets/secret_store.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"
#include "store/paths.h"
#include "registry/registry_settings.h"
#include "util/utf8.h"

namespace calvorine_lib::commands {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

namespace {

// Steps from one UTF-8 sequence to the next; a length of 0 marks bytes that form none. A two-byte
// character moves i from 0 to 2, and a valid step is at least one byte, so the loop ends.
bool well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = calvorine_core::util::utf8_sequence_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

CmdResult<bool> stop_task_checks(App&, std::string task_id) {
  return calvorine_machine::circuit::steps::stop_checks(task_id);
}

CmdResult<std::uint64_t> stored_transcript_bytes(App&) {
  auto dir = store::registry::data_dir();
  if (!dir) return std::uint64_t{0};
  return calvorine_machine::session_store::transcripts::stored_bytes(calvorine_core::store::paths::DataDir(*dir));
}

CmdResult<std::string> get_linear_api_key(App& app, std::string project_id) {
  // Opened before the registry is entered, so a secret store that cannot be opened ends the
  // command without taking the lock.
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(StoreError::other(secrets.error().display()));
  auto key = CV_TRY(app.state().with_registry([&](store::Registry& r) {
    return store::registry::get_linear_api_key(r.connection(), **secrets, project_id);
  }));
  return key.value_or(std::string());
}

CmdResult<void> set_linear_api_key(App& app, std::string project_id, std::string api_key) {
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(StoreError::other(secrets.error().display()));
  return app.state().with_registry([&](store::Registry& r) {
    return store::registry::set_linear_api_key(r.connection(), **secrets, project_id, api_key);
  });
}

std::vector<std::string> list_directory(const std::string& path) {
  fs::path folder(path);
  // Only a bare "~" or a leading "~/" is expanded: "~/src" loses two characters and becomes "src"
  // under HOME. A form such as "~name" is taken literally.
  if (path == "~" || path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return {};
    folder = path == "~" ? fs::path(home) : fs::path(home) / path.substr(2);
  }
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
  std::vector<std::string> out;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !well_formed(name)) continue;
    std::error_code kind_ec;
    const fs::file_status status = entry.status(kind_ec);
    // An entry whose kind cannot be read is dropped and the listing goes on. The status follows
    // symbolic links, so a link to a folder gets the slash too.
    if (kind_ec) continue;
    out.push_back(fs::is_directory(status) ? name + "/" : name);
  }
  // Sorting comes after the slashes are added, and they take part in it: "lib-x" stands ahead of
  // "lib/", because "-" is the lower byte.
  std::sort(out.begin(), out.end());
  return out;
}

CmdResult<std::vector<std::string>> list_directory_command(App&, std::string path) { return list_directory(path); }

CmdResult<json::Value> circuit_budget_spend(App& app, std::string project_id, std::string task_id) {
  // Task and events come from one pass, so the spending is worked out from the log that belongs to
  // this run.
  auto read = CV_TRY(with_checked_ledger(
      app.state(), project_id,
      [&](calvorine_core::store::sqlite::Connection& conn)
          -> CmdResult<std::pair<Task, std::vector<calvorine_core::domain::Event>>> {
        auto task = CV_TRY(calvorine_core::store::events::get_task(conn, task_id));
        auto events = CV_TRY(calvorine_core::store::events::list_events(conn, task_id));
        return std::pair{std::move(task), std::move(events)};
      }));
  json::Array out;
  if (read.first.run) {
    auto replica = replica::of(app);
    // Without a replica the answer is the same empty array as for a task without a run.
    if (replica) {
      for (const auto& spend :
           calvorine_machine::circuit::spend::readout(*replica, project_id, read.second, *read.first.run)) {
        out.push_back(spend.to_json());
      }
    }
  }
  return json::Value(std::move(out));
}

}  // namespace calvorine_lib::commands
