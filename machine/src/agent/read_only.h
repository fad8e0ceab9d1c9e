// The enforcement of read-only repositories outside agents' tool calls: the shared folder of
// refusing git hooks, the include lines that point a repository at it, the sandbox deny list and
// the fence that starts a program unable to write there; plus the path resolution every comparison
// goes through. No in-memory state; any thread (the fence's trial start blocks the caller).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"

namespace calvorine_machine::agent::read_only {

// `path` with the symbolic links of what exists of it followed and the missing rest appended, so a
// path through a link and its target compare equal; unchanged when no ancestor can be resolved.
std::filesystem::path resolve(const std::filesystem::path& path);

// Creates (or refreshes) "read-only-hooks" in `guard_dir` with the seven refusing hooks, mode 0755;
// none when any step fails.
std::optional<std::filesystem::path> hooks_dir(const std::filesystem::path& guard_dir);

// The four git configuration lines (each ended by a line feed) that take hooks from `folder`.
std::string include_lines(const std::filesystem::path& folder);

// The other checkouts of the repository whose shared git folder is `git_folder`, as its records
// name them; none when it is not one.
std::vector<std::filesystem::path> linked_worktrees(const std::filesystem::path& git_folder);

// The places a sandboxed session may not write, resolved and without duplicates: each checkout, its
// shared git directory, and with a workspace the task's worktree of it.
std::vector<std::string> deny_writes(const std::vector<std::string>& read_only_paths,
                                     const std::optional<std::filesystem::path>& workspace);

// The sandbox profile that lets a session do anything but write below `paths` (each resolved again).
std::string seatbelt_profile(const std::vector<std::string>& paths);

// "/usr/bin/sandbox-exec" when it exists; otherwise the text that stops the session from starting.
std::expected<std::filesystem::path, calvorine_core::store::StoreError> sandbox_exec();

// Linux has no sandbox-exec; bubblewrap at a fixed path fences writes the same way, so the agent's
// PATH cannot choose what fences it.
inline constexpr std::string_view kBubblewrap = "/usr/bin/bwrap";

// What a fence keeps beside the denied paths: the program's own folder read-only with the places
// below it an agent works in writable again, and the git records of the session's worktrees, which
// the program's own git reads after the session, read-only.
struct Sealed {
  std::vector<std::string> folders;   // read-only (the data folder: registry, ledgers, settings, tokens)
  std::vector<std::string> reopened;  // below them, writable again (task worktrees, the agent's own places)
  // Checkouts whose ".git" file and whose records folder's "commondir", "gitdir" and
  // "config.worktree" are bound read-only, as they are at the start.
  std::vector<std::string> worktrees;
  // The git configuration files the program's own git reads (`git_config_files`), bound read-only;
  // one missing is made empty first, so that the session cannot write one.
  std::vector<std::string> git_configs;
  // Shared git folders of the repositories the program's own git works in: each one's "config",
  // "info" and "hooks" are bound read-only (the two folders made first when missing), while its
  // objects, refs, logs and records stay as writable as they are.
  std::vector<std::string> git_folders{};
  // More of the person's files and folders bound read-only where they exist (the shell's start-up
  // files); none is made.
  std::vector<std::string> pinned{};
  // Folders bound read-only whole, each made empty first when missing (git's own configuration
  // folder).
  std::vector<std::string> pinned_folders{};
};

// The files git reads its system and global configuration from in this program's environment
// (GIT_CONFIG_NOSYSTEM, GIT_CONFIG_SYSTEM, GIT_CONFIG_GLOBAL, XDG_CONFIG_HOME, HOME), there or not.
// A session that could write one could name a program (a filter, a monitor) that the program's
// own git would then run outside the fence.
std::vector<std::filesystem::path> git_config_files();

// Git's own configuration folder ($XDG_CONFIG_HOME/git, else ~/.config/git), which holds the
// attributes file git reads by default; none without either variable.
std::optional<std::filesystem::path> git_own_folder();

// The start-up files that exist of the login shells named (and of bash and zsh whatever is named),
// the person's and the system's: a line planted in one runs at the program's next discovery and
// at the person's next login, outside any fence.
std::vector<std::filesystem::path> shell_start_files(const std::vector<std::string>& shells);

// bubblewrap's arguments, ending with "--": no capabilities and a process table of the session's
// own, the file system bound as it is, then each place bound by depth, shallow first, so a deeper
// place keeps its own mode inside a shallower one (read-only wins at one place): every path of
// `denied` (resolved) and of `sealed.folders` read-only, every path of `writable` and of
// `sealed.reopened` writable, then the records files and the pinned places that exist read-only
// (the git configuration files, what they include or name as attributes file, each git folder's
// configuration, info and hooks, and `sealed.pinned`), each at its target. A pinned name reached
// through a link has the folder that holds the link made read-only, its entries bound back as
// they were, so the link cannot be swapped for another.
// A denied path not there yet cannot be bound, so its nearest existing folder is made read-only
// and that folder's entries are bound back writable (none inside a sealed folder but not
// reopened): nothing new can appear in it, the path included. "/" itself is never fenced, and
// "/proc", "/dev" and "/sys" never bound back.
std::vector<std::string> bubblewrap_args(const std::vector<std::string>& denied,
                                         const std::vector<std::string>& writable, const Sealed& sealed = {});

// The program and the first arguments that start an agent program (appended after them) unable to
// write below `denied` and `sealed.folders`, `writable` and `sealed.reopened` excepted: bubblewrap on
// Linux after a trial start under the same binds, sandbox-exec on macOS. The git configuration
// files of `sealed.git_configs` that are missing are made empty first, where this program can.
// When the fence cannot be had, the text that stops the session names `program`, the program that
// could not start.
std::expected<std::vector<std::string>, calvorine_core::store::StoreError> write_fence(
    const std::vector<std::string>& denied, const std::vector<std::string>& writable,
    const std::filesystem::path& program = kBubblewrap, const Sealed& sealed = {});

}  // namespace calvorine_machine::agent::read_only
