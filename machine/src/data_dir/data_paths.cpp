/*
 * Resolves the data directory from the environment and builds the paths below it by plain joining,
 * without touching the disk. Each rooted function holds the layout of one name, mostly by
 * extending the function for its parent folder, so a change to a parent moves everything beneath
 * it. The forms without a root go through at_data_dir(), which resolves the directory and then
 * calls the rooted form, so the two cannot drift apart.
 */
#include "data_dir/data_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "util/text.h"

namespace calvorine_machine::store::paths {

namespace fs = std::filesystem;

namespace {

// A name's rooted form, under the data directory as it resolves now.
template <class... Args>
Result<fs::path> at_data_dir(fs::path (*join)(const fs::path&, Args...), Args... args) {
  // Args is deduced both from the function and from the values passed, so the two must agree
  // exactly; a rooted form that took a const std::string& would not fit here.
  auto root = data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  return join(*root, args...);
}

// Appends to the text rather than replacing an extension, so an id with a dot stays whole: "a.b"
// and ".json" give "a.b.json".
std::string with_suffix(std::string_view stem, std::string_view suffix) {
  std::string name(stem);
  name += suffix;
  return name;
}

// Takes a whole code point, so an accented letter fails every range; whatever passes is ASCII and
// therefore a single byte.
bool kept_in_circuit_chat_name(std::int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool is_path_segment(std::string_view id) {
  if (id.empty()) return false;
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos) return false;
  if (id.find('\0') != std::string_view::npos) return false;
  // Refuses two dots anywhere, not just as the whole id: "a..b" fails while "a.b" passes.
  return id.find("..") == std::string_view::npos;
}

std::optional<std::string> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  // Services started without HOME still have one in the password database.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    // Copied at once, because getpwuid() returns storage that a later call may overwrite.
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

std::string expand_tilde(const std::string& path) {
  // Only the user's own home is expanded; a form such as "~name/x" comes back unchanged.
  if (path != "~" && !path.starts_with("~/")) return path;
  auto home = home_dir();
  if (!home) return path;
  // Drops just the "~" and keeps the slash: with the home /home/u, "~/x" becomes /home/u/x and "~"
  // becomes /home/u.
  return *home + path.substr(1);
}

Result<std::string> data_dir_text() {
  // Tested for null only, unlike HOME: a variable set to nothing still wins over the home folder.
  if (const char* dir = std::getenv("CALVORINE_DATA_DIR"); dir != nullptr) return std::string(dir);
  auto home = home_dir();
  if (!home) return std::unexpected(calvorine_core::store::StoreError::no_data_dir());
  // As a path's "/" joins: a separator only where the home folder does not end with one.
  if (!home->ends_with('/')) *home += '/';
  *home += ".calvorine";
  // The move is spelled out because *home is the optional's content, not a local that a return
  // would move by itself.
  return std::move(*home);
}

Result<fs::path> data_dir() {
  auto text = data_dir_text();
  if (!text) return std::unexpected(std::move(text).error());
  return fs::path(std::move(*text));
}

Result<calvorine_core::store::paths::DataDir> core_data_dir() {
  auto root = data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  return calvorine_core::store::paths::DataDir(std::move(*root));
}

fs::path registry_db_path(const fs::path& root) { return root / "registry.db"; }
// The name stands for both overloads; the parameter type of at_data_dir() picks the one that takes
// a root and returns a plain path. The same holds for each pair below.
Result<fs::path> registry_db_path() { return at_data_dir(&registry_db_path); }

// The ledger's own layout names the projects' folders; every name here joins below them.
fs::path projects_root(const fs::path& root) { return calvorine_core::store::paths::DataDir(root).projects_dir(); }
Result<fs::path> projects_root() { return at_data_dir(&projects_root); }

fs::path project_dir(const fs::path& root, std::string_view project_id) {
  // The folder's name comes from the core's DataDir, so the ledger and the files kept here share
  // one project folder.
  return calvorine_core::store::paths::DataDir(root).project_dir(project_id);
}
Result<fs::path> project_dir(std::string_view project_id) { return at_data_dir(&project_dir, project_id); }

fs::path chat_dir(const fs::path& root, std::string_view project_id) { return project_dir(root, project_id) / "chat"; }
Result<fs::path> chat_dir(std::string_view project_id) { return at_data_dir(&chat_dir, project_id); }

fs::path chat_index_path(const fs::path& root, std::string_view project_id) {
  return chat_dir(root, project_id) / "sessions.json";
}
Result<fs::path> chat_index_path(std::string_view project_id) { return at_data_dir(&chat_index_path, project_id); }

fs::path chat_messages_path(const fs::path& root, std::string_view project_id, std::string_view session_id) {
  // The suffix keeps these files apart from the index in the same folder: even a session called
  // "sessions" gives "sessions-messages.json", not "sessions.json".
  return chat_dir(root, project_id) / with_suffix(session_id, "-messages.json");
}
Result<fs::path> chat_messages_path(std::string_view project_id, std::string_view session_id) {
  return at_data_dir(&chat_messages_path, project_id, session_id);
}

fs::path transcripts_dir(const fs::path& root, std::string_view project_id) {
  return project_dir(root, project_id) / "transcripts";
}
Result<fs::path> transcripts_dir(std::string_view project_id) { return at_data_dir(&transcripts_dir, project_id); }

fs::path transcript_archive_path(const fs::path& root, std::string_view project_id, std::string_view session_id) {
  return transcripts_dir(root, project_id) / with_suffix(session_id, ".jsonl.gz");
}
Result<fs::path> transcript_archive_path(std::string_view project_id, std::string_view session_id) {
  return at_data_dir(&transcript_archive_path, project_id, session_id);
}

fs::path session_usage_dir(const fs::path& root, std::string_view project_id) {
  return project_dir(root, project_id) / "usage";
}
Result<fs::path> session_usage_dir(std::string_view project_id) { return at_data_dir(&session_usage_dir, project_id); }

fs::path session_usage_path(const fs::path& root, std::string_view project_id, std::string_view session_id) {
  return session_usage_dir(root, project_id) / with_suffix(session_id, ".json");
}
Result<fs::path> session_usage_path(std::string_view project_id, std::string_view session_id) {
  return at_data_dir(&session_usage_path, project_id, session_id);
}

fs::path step_spend_path(const fs::path& root, std::string_view project_id, std::string_view step_run_id) {
  // The extra folder keeps ids of different kinds apart: for the id "a", the session is
  // usage/a.json, the step run usage/steps/a.json and the inherited usage usage/inherited/a.json.
  return session_usage_dir(root, project_id) / "steps" / with_suffix(step_run_id, ".json");
}
Result<fs::path> step_spend_path(std::string_view project_id, std::string_view step_run_id) {
  return at_data_dir(&step_spend_path, project_id, step_run_id);
}

fs::path inherited_usage_path(const fs::path& root, std::string_view project_id, std::string_view forked_session_id) {
  return session_usage_dir(root, project_id) / "inherited" / with_suffix(forked_session_id, ".json");
}
Result<fs::path> inherited_usage_path(std::string_view project_id, std::string_view forked_session_id) {
  return at_data_dir(&inherited_usage_path, project_id, forked_session_id);
}

fs::path workspaces_root(const fs::path& root) { return root / "workspaces"; }
// The key must be a single segment, as is_path_segment() tests: joining an absolute path discards
// everything to its left, so "/x" would give just /x. The other names that join a bare key follow
// the same rule.
fs::path workspace_dir(const fs::path& root, std::string_view key) { return workspaces_root(root) / key; }
Result<fs::path> workspace_dir(std::string_view key) { return at_data_dir(&workspace_dir, key); }

fs::path action_worktree_dir(const fs::path& root, std::string_view key) { return root / "action-worktrees" / key; }
Result<fs::path> action_worktree_dir(std::string_view key) { return at_data_dir(&action_worktree_dir, key); }

fs::path action_log_path(const fs::path& root, std::string_view run_id) {
  return root / "action-logs" / with_suffix(run_id, ".log");
}
Result<fs::path> action_log_path(std::string_view run_id) { return at_data_dir(&action_log_path, run_id); }

fs::path circuit_chat_dir(const fs::path& root) { return root / "circuit-chats"; }
Result<fs::path> circuit_chat_dir() { return at_data_dir(&circuit_chat_dir); }

// Replaces characters instead of refusing the key, so slashes and dots cannot shape the path:
// "../x" becomes "___x.json". Different keys can share a file, as "a b" and "a/b" both give
// "a_b.json".
fs::path circuit_chat_path(const fs::path& root, std::string_view key) {
  std::string name;
  // The five extra bytes are for ".json"; a replaced character never takes more bytes than it had.
  name.reserve(key.size() + 5);
  for (std::size_t i = 0; i < key.size();) {
    // next_code_point() moves i past the character, and the loop has no other increment, so the
    // start is remembered here. A two-byte "é" is read in one turn and gives one "_".
    const std::size_t at = i;
    const std::int32_t c = calvorine_core::util::next_code_point(key, i);
    if (kept_in_circuit_chat_name(c)) {
      // One byte is the whole character here, since only ASCII is kept.
      name += key[at];
    } else {
      name += '_';
    }
  }
  name += ".json";
  return circuit_chat_dir(root) / name;
}
Result<fs::path> circuit_chat_path(std::string_view key) { return at_data_dir(&circuit_chat_path, key); }

fs::path rebase_scratch_dir(const fs::path& root, std::string_view key) { return root / "rebase-scratch" / key; }
Result<fs::path> rebase_scratch_dir(std::string_view key) { return at_data_dir(&rebase_scratch_dir, key); }

// Lies directly under the root and not in a project's folder, so one folder serves all projects.
fs::path merges_under_way_dir(const fs::path& root) { return root / "merges-under-way"; }
Result<fs::path> merges_under_way_dir() { return at_data_dir(&merges_under_way_dir); }

}  // namespace calvorine_machine::store::paths
