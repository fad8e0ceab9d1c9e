// Where this machine keeps things: the data directory and the name of every folder and file below
// it, the user's home folder and "~" expansion. Pure functions over the environment, creating
// nothing; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"
#include "store/paths.h"

namespace calvorine_machine::store::paths {

namespace fs = std::filesystem;
using calvorine_core::store::Result;

// HOME when set and not empty, else the password database's; none when neither knows one.
std::optional<std::string> home_dir();
// "~" or a leading "~/" replaced by the home folder; anything else, or no known home, unchanged.
std::string expand_tilde(const std::string& path);
// The application's data directory: CALVORINE_DATA_DIR as given whenever it is set (even empty, and
// with no "~" expansion), else ".calvorine" in the home folder; the data-directory error when
// neither is known. Read afresh at every call.
Result<fs::path> data_dir();
// data_dir() as its text, without parsing it into a path: for a caller on every request that only
// compares it with the folder it joined names under last time.
Result<std::string> data_dir_text();
// The core's handle on data_dir(), for the ledger and attachment paths it joins itself.
Result<calvorine_core::store::paths::DataDir> core_data_dir();

// True when `id` can be one segment of a path: not empty, no "/", "\\", NUL and no "..".
bool is_path_segment(std::string_view id);

// Every name below the data directory, in two forms: under a root the caller resolved itself (the
// application's own data directory, a test's folder), and under data_dir(), failing only when
// data_dir() does. Ids are joined as given: callers that take them from outside check them first.

// root / "registry.db"
fs::path registry_db_path(const fs::path& root);
Result<fs::path> registry_db_path();
// root / "projects"
fs::path projects_root(const fs::path& root);
Result<fs::path> projects_root();
// projects_root / project
fs::path project_dir(const fs::path& root, std::string_view project_id);
Result<fs::path> project_dir(std::string_view project_id);
// project_dir / "chat": the Chat panel's sessions of the project.
fs::path chat_dir(const fs::path& root, std::string_view project_id);
Result<fs::path> chat_dir(std::string_view project_id);
// chat_dir / "sessions.json"
fs::path chat_index_path(const fs::path& root, std::string_view project_id);
Result<fs::path> chat_index_path(std::string_view project_id);
// chat_dir / "{session}-messages.json"
fs::path chat_messages_path(const fs::path& root, std::string_view project_id, std::string_view session_id);
Result<fs::path> chat_messages_path(std::string_view project_id, std::string_view session_id);
// project_dir / "transcripts": the gzip copies of agent sessions' transcripts.
fs::path transcripts_dir(const fs::path& root, std::string_view project_id);
Result<fs::path> transcripts_dir(std::string_view project_id);
// transcripts_dir / "{session}.jsonl.gz"
fs::path transcript_archive_path(const fs::path& root, std::string_view project_id, std::string_view session_id);
Result<fs::path> transcript_archive_path(std::string_view project_id, std::string_view session_id);
// project_dir / "usage": each agent session's token usage.
fs::path session_usage_dir(const fs::path& root, std::string_view project_id);
Result<fs::path> session_usage_dir(std::string_view project_id);
// session_usage_dir / "{session}.json"
fs::path session_usage_path(const fs::path& root, std::string_view project_id, std::string_view session_id);
Result<fs::path> session_usage_path(std::string_view project_id, std::string_view session_id);
// session_usage_dir / "steps" / "{step run}.json": what each circuit step run spent.
fs::path step_spend_path(const fs::path& root, std::string_view project_id, std::string_view step_run_id);
Result<fs::path> step_spend_path(std::string_view project_id, std::string_view step_run_id);
// session_usage_dir / "inherited" / "{session}.json": what a forked session took over from its parent.
fs::path inherited_usage_path(const fs::path& root, std::string_view project_id, std::string_view forked_session_id);
Result<fs::path> inherited_usage_path(std::string_view project_id, std::string_view forked_session_id);
// root / "workspaces": every task's (and initiative's) checkouts.
fs::path workspaces_root(const fs::path& root);
// workspaces_root / key: a task's (or an initiative's) checkouts.
fs::path workspace_dir(const fs::path& root, std::string_view key);
Result<fs::path> workspace_dir(std::string_view key);
// root / "action-worktrees" / key
fs::path action_worktree_dir(const fs::path& root, std::string_view key);
Result<fs::path> action_worktree_dir(std::string_view key);
// root / "action-logs" / "{run}.log"
fs::path action_log_path(const fs::path& root, std::string_view run_id);
Result<fs::path> action_log_path(std::string_view run_id);
// root / "circuit-chats": the design chats of circuits.
fs::path circuit_chat_dir(const fs::path& root);
Result<fs::path> circuit_chat_dir();
// circuit_chat_dir / "{key}.json", each character of the key (a Unicode scalar; an ill-formed UTF-8
// sequence counts as one) other than an ASCII letter, digit or "-" written as one "_", so that any
// key is one plain file name.
fs::path circuit_chat_path(const fs::path& root, std::string_view key);
Result<fs::path> circuit_chat_path(std::string_view key);
// root / "rebase-scratch" / key: scratch checkouts of rebases run away from a task's own.
fs::path rebase_scratch_dir(const fs::path& root, std::string_view key);
Result<fs::path> rebase_scratch_dir(std::string_view key);
// root / "merges-under-way": one record of each merge this program is making, so a merge cut off
// by a crash is found and settled on the next start.
fs::path merges_under_way_dir(const fs::path& root);
Result<fs::path> merges_under_way_dir();

}  // namespace calvorine_machine::store::paths
