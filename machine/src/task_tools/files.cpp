// copy_attachment, run_check and request_start: the tools that reach files, checks and other tasks' starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "domain/event.h"
#include "domain/payloads/coordination.h"
#include "data_dir/data_paths.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "task_tools/refusal.h"
#include "task_tools/targets.h"
#include "task_tools/task_tools.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::TaskState;

namespace {

// Lets an agent copy a stored attachment into its task's workspace, run the project's checks, and
// ask for another task to be started. Arguments and task state are checked first, and a refusal
// goes back as text the agent reads. The copy walks the destination one directory descriptor at a
// time, so the path that was checked is the path written. A start request either puts the question
// to the user at once or records a suggestion on the session's own task, and it falls back to the
// suggestion when nobody is there to answer.
StoreError io_error(int err) { return StoreError::io(std::error_code(err, std::generic_category())); }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  // Takes ownership of a raw descriptor. A negative value, as a failed open returns, is accepted
  // and means there is nothing to close, so callers test ok() before using get().
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swapping hands the old descriptor to the moved-from object, whose destructor closes it. In the
  // directory walks this means the parent is closed when `next` leaves scope at the end of the
  // iteration.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Looks at the entry itself and not at what it points to, relative to an open directory. A missing
// entry, or one that cannot be examined, counts as not a link, so a false answer does not prove
// the entry exists.
bool is_link_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Copies `source` to `destination` below `workspace`, one component at a time with openat and
// O_NOFOLLOW, so that a symbolic link put in place after a check cannot lead the copy outside.
std::expected<void, StoreError> copy_below(const std::filesystem::path& workspace,
                                           const std::vector<std::string>& parts, const std::filesystem::path& source,
                                           const std::string& shown) {
  // Built up front because three separate places return it: the check pass, the directory walk and
  // the final open.
  const StoreError through_link = refuse("'" + shown + "' leads through a symlink, so nothing was copied");
  // Every component that exists must not be a link before anything is created.
  {
    // First pass, which creates nothing. For parts {"a", "b", "c.png"} it tests a, opens it, tests
    // b inside a, opens it, then tests c.png inside b. The final part is tested but not opened,
    // since it names the file and not a directory.
    Fd dir(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return std::unexpected(io_error(errno));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (is_link_at(dir.get(), parts[i])) return std::unexpected(through_link);
      if (i + 1 == parts.size()) break;
      Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.ok()) break;  // not there yet: nothing below it can be a link
      dir = std::move(next);
    }
  }
  Fd dir(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return std::unexpected(io_error(errno));
  // Second pass, from the workspace down again, now creating what is missing. It stops before the
  // last part: "a/b.png" makes directory a and leaves b.png to the open further down.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    (void)::mkdirat(dir.get(), parts[i].c_str(), 0777);
    // The result of mkdirat is ignored because an existing directory is the normal case. If
    // creation failed for another reason, this open fails too and reports it. O_NOFOLLOW is
    // repeated here because the entry may have changed since the first pass.
    Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) {
      // errno is saved first, since is_link_at makes another system call that may overwrite it.
      // The extra link test is needed because opening a link with both O_DIRECTORY and O_NOFOLLOW
      // can report ENOTDIR instead of ELOOP.
      const int err = errno;
      if (err == ELOOP || is_link_at(dir.get(), parts[i])) return std::unexpected(through_link);
      return std::unexpected(io_error(err));
    }
    dir = std::move(next);
  }
  // The source is opened before the destination, so a source that cannot be read does not leave an
  // existing destination file truncated.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return std::unexpected(io_error(errno));
  // An existing file of that name is overwritten. O_NOFOLLOW guards the last component, which the
  // directory walk did not open, and the 0666 mode is narrowed by the process's umask.
  Fd out(::openat(dir.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.ok()) {
    const int err = errno;
    if (err == ELOOP) return std::unexpected(through_link);
    return std::unexpected(io_error(err));
  }
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    // write may take fewer bytes than offered, so the loop continues from `done`. With 65536 bytes
    // read and 40000 accepted, the next call offers the remaining 25536. An interrupted call
    // leaves `done` unchanged and is retried.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno));
      }
      done += w;
    }
  }
  return {};
}

}  // namespace

// Without a string `attachment_id` this only lists the task's attachments with their ids, which is
// how the agent learns what to pass. With one, it copies that attachment into the session's
// workspace, which therefore needs a session on the task; listing does not.
ToolResult copy_attachment(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  auto task = CV_TRY(events::get_task(conn, scope.task_id));
  auto wanted = opt_str(arguments, "attachment_id");
  if (!wanted) {
    if (task.attachments.empty()) return std::string("No attachments on this task.");
    std::string out = "Attachments:";
    for (const auto& a : task.attachments) {
      out += "\n- " + a.filename + " (id: " + a.id + ", type: " + a.content_type + ", " + std::to_string(a.size) +
             " bytes)";
    }
    return out;
  }
  // The search covers this task's own attachments, so an id belonging to another task is refused
  // as not found.
  auto it = std::ranges::find_if(task.attachments, [&](const auto& a) { return a.id == *wanted; });
  if (it == task.attachments.end()) return std::unexpected(refuse("attachment '" + *wanted + "' not found on this task"));
  auto root = CV_TRY(calvorine_machine::store::paths::data_dir());
  auto stored = CV_TRY(calvorine_core::store::paths::DataDir(root).attachment(scope.project_id, scope.task_id, it->id));
  std::error_code ec;
  // The error_code overload makes a failed lookup answer false instead of throwing, so it ends in
  // the refusal below.
  if (!std::filesystem::is_regular_file(stored, ec)) {
    return std::unexpected(refuse("attachment file not found on disk: " + stored.string()));
  }
  if (!task.session) return std::unexpected(refuse("task has no active session/workspace"));

  // The attachment's stored filename is the default, and it passes through the same path checks as
  // a destination given by the agent.
  const std::string destination = opt_str(arguments, "destination").value_or(it->filename);
  const StoreError outside = refuse("'" + destination + "' is not a path inside the workspace");
  const std::filesystem::path dest(destination);
  // Absolute paths are refused here because joining one to the workspace with `/` would discard
  // the workspace part.
  if (destination.empty() || dest.has_root_path()) return std::unexpected(outside);
  std::vector<std::string> parts;
  // Reduces the path to plain names for copy_below: "docs/./img/a.png" becomes {"docs", "img",
  // "a.png"}. Any ".." is refused, even in "a/../b" which would stay inside, so no component has
  // to be resolved. An empty part comes from a trailing slash and is dropped.
  for (const auto& part : dest) {
    const std::string p = part.string();
    if (p == "..") return std::unexpected(outside);
    if (p == "." || p.empty()) continue;
    parts.push_back(p);
  }
  // A destination such as "." leaves no parts. copy_below takes parts.back() as the file name, so
  // it must not be called with an empty list.
  if (parts.empty()) return std::unexpected(outside);
  const std::filesystem::path workspace(task.session->workspace);
  CV_TRY_VOID(copy_below(workspace, parts, stored, destination));
  return "Copied '" + it->filename + "' to '" + (workspace / dest).string() + "'.";
}

// Passes at most one name to the installed runner. A missing or blank name leaves the list empty,
// which asks for all of the declared checks. A failing check is still a normal reply, with its
// output tail added, and not a tool error.
ToolResult run_check(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  std::vector<std::string> names;
  if (auto name = opt_str(arguments, "name")) {
    if (std::string wanted(calvorine_core::util::trim(*name)); !wanted.empty()) names.push_back(std::move(wanted));
  }
  auto runner = neighbours().run_checks;
  if (!host.replica() || !runner) return std::unexpected(refuse("the app is not ready to run checks"));
  auto ran = CV_TRY(runner(host, scope, names));
  // An empty result means the project declares no checks, which is different from checks that ran
  // and failed, so the agent is told where they are set up.
  if (!ran) {
    return "This project declares no checks, so there is nothing to run. They are declared per repo in Project "
           "settings, and the user can ask the chat panel to set them up.";
  }
  std::string reply = ran->summary;
  for (const auto& f : ran->failed) reply += "\n\n--- " + f.name + " (" + f.repo + ") output tail ---\n" + f.output_tail;
  return reply + "\n\nEach result was recorded on the task's timeline, tied to the commit it ran against.";
}

// ---- request_start ------------------------------------------------------------------------------

namespace {

// Why the user is not being asked now. It selects the wording of the reply; the suggestion and the
// dependency are recorded the same way for all three.
enum class Deferral : std::uint8_t { AfterMerge, Supervised, NobodyHere };

// Records on `own` that `requested` should start next, adds a dependency of `requested` on `own`,
// and returns the reply for the agent. A repeated call finds the earlier suggestion and writes
// nothing.
ToolResult defer_start_suggestion(ToolHost& host, const TaskScope& scope, Connection& conn, const Task& own,
                                  const Task& requested, Deferral mode, const std::string& reason) {
  const std::string named = "task " + std::to_string(requested.number) + " ('" + requested.title + "')";
  for (const auto& s : own.start_suggestions) {
    // A suggestion with `accepted` set, or for another task, does not count as a repeat, so a new
    // one can still be recorded.
    if (s.accepted || s.target_task_id != requested.id) continue;
    return "Already recorded" + std::string(s.reason.empty() ? "" : " (with your earlier reason)") + ": " + named +
           " is suggested as the next one to start, and " +
           (mode == Deferral::Supervised
                ? "its parent, which is working its sub-tasks unattended, starts it once the work it waits on lands"
                : "the user will be asked once this task's work is merged") +
           ".";
  }
  payload::StartSuggested suggested{calvorine_core::domain::Event::new_id(), requested.id, reason};
  CV_TRY_VOID(events::append_event(conn, own.id, agent_actor(scope), suggested, now_millis()));
  std::string graph;
  // The first id is the task that waits and the second is the one it waits for. The suggestion is
  // already stored by now, so a failure here is logged and the reply still reports success,
  // without the sentence about the graph.
  auto added = calvorine_core::store::dependencies::add(conn, agent_actor(scope), requested.id, own.id, now_millis());
  if (!added) {
    std::cerr << "request_start: could not record that task " << requested.number << " waits on task " << own.number
              << " (" << added.error().display() << ")\n";
  } else if (!*added) {
    graph = " The graph now records that it waits on this task.";
  }
  // Both tasks are announced: the suggestion is on one, and the dependency concerns the other.
  host.task_updated(scope.project_id, own.id);
  host.task_updated(scope.project_id, requested.id);
  std::string mode_sentence;
  switch (mode) {
    case Deferral::AfterMerge:
      mode_sentence = "The user is not asked now, because " + named +
                      " would be started from a base branch that does not yet have this task's work in it — the "
                      "prompt fires automatically once this work is merged, and they accept or reject it then.";
      break;
    case Deferral::Supervised:
      mode_sentence = "Nobody is asked at all: " + named +
                      " is a sub-task of a task that is working its sub-tasks unattended, so it is started "
                      "automatically once the work it waits on lands.";
      break;
    case Deferral::NobodyHere:
      mode_sentence = "Nobody is at this machine to ask now, so " + named +
                      " is not started from here — the suggestion is on this task for the user, and the prompt fires "
                      "once this work is merged.";
      break;
  }
  return "Recorded as the suggested next task. " + mode_sentence + graph +
         " Nothing else is needed from you; say what you learned that matters for it with `add_comment` if you have "
         "not already.";
}

}  // namespace

// Checks that the requested task can be started, then chooses between asking the user now and
// deferring to a recorded suggestion. A supervising parent or initiative is considered first, then
// `when` together with the state of the session's own task.
ToolResult request_start(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto task_id = CV_TRY(arg_str(arguments, "task_id"));
  const std::string reason = opt_str(arguments, "reason").value_or("");
  // Trimmed and lower-cased before comparing, so " After_Merge " is accepted. A blank value
  // behaves like "after_merge".
  std::string when = calvorine_core::util::trim(opt_str(arguments, "when").value_or(""));
  for (char& c : when) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!when.empty() && when != "after_merge" && when != "now") {
    return std::unexpected(refuse("`when` must be \"after_merge\" (the default — ask once this task's work is "
                                  "merged) or \"now\" (ask immediately, for work that does not depend on this task's "
                                  "changes), not '" + when + "'"));
  }
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  auto requested = CV_TRY(events::get_task(conn, task_id));
  if (requested.state != TaskState::Backlog && requested.state != TaskState::Todo) {
    return std::unexpected(refuse("task " + std::to_string(requested.number) + " is in state '" +
                                  std::string(calvorine_core::domain::to_string(requested.state)) +
                                  "' and cannot be started (must be Backlog or Todo)"));
  }
  // A failed lookup is not an error here. It leaves `own` empty, meaning the session has no task
  // to record a suggestion on.
  std::optional<Task> own;
  if (auto t = events::get_task(conn, scope.task_id)) own = std::move(*t);
  const std::string named = "task " + std::to_string(requested.number) + " ('" + requested.title + "')";

  // Tested before `when` is used, so "now" does not make the user answer for a task that a
  // supervisor will start.
  auto supervised = neighbours().scheduled_by_a_supervisor;
  if (supervised && supervised(host, conn, scope, requested)) {
    if (!own) {
      return "Task " + std::to_string(requested.number) + " ('" + requested.title +
             "') is a sub-task of a task that is working its sub-tasks unattended, so it is started automatically "
             "once the work it waits on lands. Nobody needs to be asked, and nothing is needed from you.";
    }
    return defer_start_suggestion(host, scope, conn, *own, requested, Deferral::Supervised, reason);
  }
  // Waiting for a merge makes sense only if one is still to come. A missing own task, one that is
  // Done, or one that already has merge commits leads to asking at once.
  bool ask_now = when == "now" || !own || own->state == TaskState::Done || !own->merge_commits.empty();
  if (own && !ask_now) {
    const bool working = own->state == TaskState::InProgress || own->state == TaskState::InReview ||
                         own->state == TaskState::ChangesRequested || own->state == TaskState::NeedsAttention;
    if (!working && !own->session) ask_now = true;
  }
  // `own` is set whenever this branch is taken, because a missing own task made `ask_now` true
  // above.
  if (!ask_now) return defer_start_suggestion(host, scope, conn, *own, requested, Deferral::AfterMerge, reason);

  switch (host.ask_to_start(scope, requested.id, requested.title, reason)) {
    case StartAnswer::Accepted:
      return "User accepted: " + named + " is being started.";
    case StartAnswer::Rejected:
      return "User rejected: " + named + " will not be started.";
    case StartAnswer::TimedOut:
      return std::string("Request timed out — the user did not respond. The task was not started.");
    // Leaves the switch instead of returning, so the request can still be kept as a suggestion if
    // the session has a task of its own.
    case StartAnswer::NobodyToAsk:
      break;
  }
  if (own) return defer_start_suggestion(host, scope, conn, *own, requested, Deferral::NobodyHere, reason);
  return "There is nobody at this machine to ask whether to start " + named +
         ", and this session has no task of its own to record the suggestion on. It was not started.";
}

}  // namespace calvorine_machine::mcp::tools
