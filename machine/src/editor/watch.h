// The editor's file watcher: the roots of one editor window watched under a watch id, their changes
// gathered into short batches and sent as "editor://changed" through the host. Any thread may
// start and stop watches; each watch runs its own thread ("editor-watch-<id>"), joined when it stops.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/roots.h"
#include "host/services.h"

namespace calvorine_machine::editor::watch {

// One root as the batching sees it: the root's name, the forms of its folder (as given, then
// canonical), and the forms of its git directory when that lies outside the folder.
struct Watched {
  std::string name;
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> git_dirs;
};

// A live watch: inotify descriptors on every folder of its roots (new folders are added as they
// appear), one thread reading and batching. Destroying it stops the thread promptly and joins it;
// a batch still open then is not sent.
class Watcher {
 public:
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  struct State;

 private:
  friend Result<std::unique_ptr<Watcher>> watch(const std::string& id, const std::vector<Root>& roots,
                                                std::shared_ptr<host::Host> host);
  explicit Watcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// At most this many watches live at once; a start under a new id beyond it is refused.
inline constexpr std::size_t kMaxWatches = 32;

// Sets the watch up and keeps it under `id`, replacing (and so ending) an earlier watch with that id.
// On failure an earlier watch under the id keeps running.
Result<void> start(const std::string& id, const std::vector<Root>& roots, std::shared_ptr<host::Host> host);
// Ends the watch under `id`; an unknown id is no error.
void stop(const std::string& id);
// The watch itself, not kept anywhere: "could not watch the files: {}" when a folder cannot be watched.
Result<std::unique_ptr<Watcher>> watch(const std::string& id, const std::vector<Root>& roots,
                                       std::shared_ptr<host::Host> host);

// The path, then its canonical form when that differs and can be found.
std::vector<std::filesystem::path> resolved(const std::filesystem::path& path);
// One of git's five state files the git panel follows ("index", "HEAD", "ORIG_HEAD", "MERGE_HEAD",
// "REBASE_HEAD"), as a single plain component.
bool is_signal(const std::filesystem::path& rel);
// The components joined with "/", ill-formed UTF-8 replaced.
std::string slash_path(const std::filesystem::path& rel);
// `paths` (relative to `root`) without those git ignores there, in one git process; all of them
// when git cannot tell.
std::vector<std::string> drop_ignored(const std::filesystem::path& root, const std::vector<std::string>& paths);

}  // namespace calvorine_machine::editor::watch
