// copy_attachment (inside the workspace only, never through a link), request_start, and the tool
// notes of session prompts.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "domain/payloads/coordination.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "task_tools/task_tools.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::TaskState;

// Checks copying a stored attachment into a session's workspace and asking for another task to be
// started, both through the same call entry that sessions use. FilesTest builds what a copy needs:
// a task, a session event naming the workspace, an attachment event, and the bytes at the path
// DataDir gives. StartTest puts tasks into chosen states and sets the host's answer. Its cases
// then compare the reply with the questions the host was asked and with what was recorded on the
// tasks.
class FilesTest : public TaskToolsTest {
 protected:
  // A task with a workspace and one attachment stored on disk.
  void SetUp() override {
    // The base set-up goes first, since everything after it uses members inherited from it.
    TaskToolsTest::SetUp();
    own = make("Own");
    workspace = dir_ / "workspace";
    std::filesystem::create_directories(workspace);
    // The tool learns the workspace from this event, not from the directory's existence. A task
    // without it is told that it has no active session/workspace.
    payload::SessionStarted started;
    started.session_id = "s1";
    started.workspace = workspace.string();
    append(own.id, started);
    attachment.id = calvorine_core::domain::Event::new_id();
    attachment.filename = "log.txt";
    attachment.content_type = "text/plain";
    // Matches the five bytes of "hello" written below and the "5 bytes" expected in the listing.
    attachment.size = 5;
    append(own.id, payload::FileAttached{attachment});
    // The path is built from the project, task and attachment ids; the file name plays no part in
    // it.
    auto stored = calvorine_core::store::paths::DataDir(host.data).attachment("proj-1", own.id, attachment.id);
    ASSERT_TRUE(stored);
    std::filesystem::create_directories(stored->parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written before a
    // test reads them.
    std::ofstream(*stored) << "hello";
    stored_path = *stored;
  }
  // The destination is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  // It is sent even when empty, which is not the same as leaving it out: "" is refused, while an
  // absent one falls back to the file name.
  std::string copy(std::string_view destination) {
    return call(scope(own.id), "copy_attachment",
                R"({"attachment_id":")" + attachment.id + R"(","destination":")" + std::string(destination) + R"("})");
  }
  // A file that can't be opened reads as "", so comparing with non-empty text also proves that the
  // file exists.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Task own;
  std::filesystem::path workspace;
  std::filesystem::path stored_path;
  calvorine_core::domain::Attachment attachment;
};

TEST_F(FilesTest, ListsAndCopiesIntoTheWorkspace) {
  EXPECT_EQ(call(scope(own.id), "copy_attachment"),
            "Attachments:\n- log.txt (id: " + attachment.id + ", type: text/plain, 5 bytes)");
  // None of the three directories exists beforehand; the copy creates them.
  EXPECT_EQ(copy("in/new/dir/copy.txt"),
            "Copied 'log.txt' to '" + (workspace / "in/new/dir/copy.txt").string() + "'.");
  EXPECT_EQ(slurp(workspace / "in/new/dir/copy.txt"), "hello");
  // rfind with position 0 is a prefix test, which leaves open how the "./" appears in the printed
  // path.
  EXPECT_EQ(copy("./dot.txt").rfind("Copied 'log.txt'", 0), 0U);
  // No destination: the file name.
  EXPECT_EQ(call(scope(own.id), "copy_attachment", R"({"attachment_id":")" + attachment.id + R"("})"),
            "Copied 'log.txt' to '" + (workspace / "log.txt").string() + "'.");
  EXPECT_EQ(call(scope(own.id), "copy_attachment", R"({"attachment_id":"nope"})"),
            "ERR: attachment 'nope' not found on this task");
  const Task empty = make("Empty");
  EXPECT_EQ(call(scope(empty.id), "copy_attachment"), "No attachments on this task.");
}

TEST_F(FilesTest, RefusesPathsOutsideTheWorkspace) {
  // The last one starts inside but climbs out: a/../../b comes down to ../b. Looking only at the
  // first component would miss it.
  for (std::string_view bad : {"../escape.txt", "/tmp/abs.txt", "", "a/../../b"}) {
    EXPECT_EQ(copy(bad), "ERR: '" + std::string(bad) + "' is not a path inside the workspace") << bad;
  }
  // Where the first path would have landed, as the workspace sits directly under dir_.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escape.txt"));
}

TEST_F(FilesTest, NeverWritesThroughALink) {
  const auto outside = dir_ / "outside";
  std::filesystem::create_directories(outside);
  // The text "linked/x.txt" has no ".." and is relative, so only a look at the file system can
  // tell that it leaves the workspace.
  std::filesystem::create_directory_symlink(outside, workspace / "linked");
  EXPECT_EQ(copy("linked/x.txt"), "ERR: 'linked/x.txt' leads through a symlink, so nothing was copied");
  // A link as the last component, even one whose target exists.
  std::ofstream(outside / "target.txt") << "keep";
  std::filesystem::create_symlink(outside / "target.txt", workspace / "file-link");
  EXPECT_EQ(copy("file-link"), "ERR: 'file-link' leads through a symlink, so nothing was copied");
  // The refusal must come before the destination is opened for writing, as opening it would
  // already have truncated the target.
  EXPECT_EQ(slurp(outside / "target.txt"), "keep");
  EXPECT_FALSE(std::filesystem::exists(outside / "x.txt"));
}

TEST_F(FilesTest, MissingStoredFileOrWorkspace) {
  // The attachment event stays while its file goes, so the id is still found and the error is
  // about the disk.
  std::filesystem::remove(stored_path);
  EXPECT_EQ(copy("a.txt"), "ERR: attachment file not found on disk: " + stored_path.string());
  const Task bare = make("Bare");
  calvorine_core::domain::Attachment a = attachment;
  append(bare.id, payload::FileAttached{a});
  // The same attachment id on another task has another stored path, so it needs its own file. With
  // that in place, the missing session is what is left to fail.
  auto stored = calvorine_core::store::paths::DataDir(host.data).attachment("proj-1", bare.id, a.id);
  std::filesystem::create_directories(stored->parent_path());
  std::ofstream(*stored) << "x";
  EXPECT_EQ(call(scope(bare.id), "copy_attachment", R"({"attachment_id":")" + a.id + R"("})"),
            "ERR: task has no active session/workspace");
}

class StartTest : public TaskToolsTest {
 protected:
  // Reads the task again after the event, because the copy returned by make does not have the new
  // state.
  Task with_state(const std::string& title, TaskState s) {
    const Task t = make(title);
    append(t.id, payload::StateChanged{s, std::nullopt});
    return read(t.id);
  }
};

TEST_F(StartTest, WorkingAgentsDeferUntilMergeAndRecordTheOrder) {
  const Task own = with_state("Own", TaskState::InProgress);
  const Task next = with_state("Next", TaskState::Todo);
  // Without `when` the request means after_merge, and the InProgress session's work is not merged
  // yet, so the host is not asked.
  const std::string reply = call(scope(own.id), "request_start", R"({"task_id":")" + next.id + R"(","reason":"r"})");
  EXPECT_EQ(reply, "Recorded as the suggested next task. The user is not asked now, because task " +
                       std::to_string(next.number) +
                       " ('Next') would be started from a base branch that does not yet have this task's work in it — "
                       "the prompt fires automatically once this work is merged, and they accept or reject it then. "
                       "The graph now records that it waits on this task. Nothing else is needed from you; say what "
                       "you learned that matters for it with `add_comment` if you have not already.");
  EXPECT_TRUE(host.start_asks.empty());
  EXPECT_EQ(read(own.id).start_suggestions.size(), 1U);
  // The edge runs from the suggested task to the asking one: Next waits on Own.
  EXPECT_EQ(read(next.id).depends_on, std::vector<std::string>{own.id});
  const std::size_t n = event_count(own.id);
  // Asking again for the same task appends nothing. The reply refers to the earlier reason, though
  // this call gives none.
  EXPECT_EQ(call(scope(own.id), "request_start", R"({"task_id":")" + next.id + R"("})").rfind(
                "Already recorded (with your earlier reason): task " + std::to_string(next.number) + " ('Next')", 0),
            0U);
  EXPECT_EQ(event_count(own.id), n);
}

TEST_F(StartTest, AsksNowByAnswerAndRefusesBadInput) {
  const Task own = with_state("Own", TaskState::InProgress);
  const Task next = with_state("Next", TaskState::Backlog);
  // Surrounding spaces and case in `when` are ignored: "  NOW " works as "now".
  const std::string args_now = R"({"task_id":")" + next.id + R"(","when":"  NOW "})";
  struct Case {
    mcp::StartAnswer answer;
    std::string reply;
  };
  const std::string named = "task " + std::to_string(next.number) + " ('Next')";
  for (const Case& c : std::vector<Case>{
           {mcp::StartAnswer::Accepted, "User accepted: " + named + " is being started."},
           {mcp::StartAnswer::Rejected, "User rejected: " + named + " will not be started."},
           {mcp::StartAnswer::TimedOut, "Request timed out — the user did not respond. The task was not started."}}) {
    host.start_answer = c.answer;
    EXPECT_EQ(call(scope(own.id), "request_start", args_now), c.reply);
  }
  // Asking now is not deduplicated as a recorded suggestion is; the same task was put to the user
  // three times.
  EXPECT_EQ(host.start_asks.size(), 3U);
  // Nobody to ask and no own task: nothing written.
  host.start_answer = mcp::StartAnswer::NobodyToAsk;
  EXPECT_EQ(call(scope("chat", SessionKind::Chat), "request_start", R"({"task_id":")" + next.id + R"("})"),
            "ERR: tool 'request_start' is not available to a Chat session");
  // "free" is no task's id, so the suggestion has nowhere to go once nobody can be asked.
  EXPECT_EQ(call(scope("free", SessionKind::Full), "request_start", R"({"task_id":")" + next.id + R"("})"),
            "There is nobody at this machine to ask whether to start " + named +
                ", and this session has no task of its own to record the suggestion on. It was not started.");
  // The error quotes the value after lower-casing, so "Later" comes back as 'later'.
  EXPECT_EQ(call(scope(own.id), "request_start", R"({"task_id":")" + next.id + R"(","when":"Later"})"),
            "ERR: `when` must be \"after_merge\" (the default — ask once this task's work is merged) or \"now\" (ask "
            "immediately, for work that does not depend on this task's changes), not 'later'");
  const Task busy = with_state("Busy", TaskState::InReview);
  EXPECT_EQ(call(scope(own.id), "request_start", R"({"task_id":")" + busy.id + R"("})"),
            "ERR: task " + std::to_string(busy.number) + " is in state 'in_review' and cannot be started (must be "
            "Backlog or Todo)");
}

TEST_F(StartTest, FinishedWorkAsksAtOnceAndSupervisedWorkIsNotAskedAtAll) {
  const Task done = with_state("Done", TaskState::Done);
  const Task next = with_state("Next", TaskState::Todo);
  host.start_answer = mcp::StartAnswer::Accepted;
  // Own work that is Done leaves no merge to wait for, so the default leads straight to the
  // question.
  EXPECT_EQ(call(scope(done.id), "request_start", R"({"task_id":")" + next.id + R"("})"),
            "User accepted: task " + std::to_string(next.number) + " ('Next') is being started.");
  EXPECT_EQ(host.start_asks, std::vector<std::string>{next.id});

  tools::Neighbours n;
  // Answers true for whatever task it is given, which forces the supervised path. It is installed
  // after the first request so that the first one still reaches the user.
  n.scheduled_by_a_supervisor = [](mcp::ToolHost&, calvorine_core::store::sqlite::Connection&, const TaskScope&,
                                   const Task&) { return true; };
  tools::set_neighbours(n);
  const std::string reply = call(scope(done.id), "request_start", R"({"task_id":")" + next.id + R"("})");
  EXPECT_NE(reply.find("Nobody is asked at all: task " + std::to_string(next.number) +
                       " ('Next') is a sub-task of a task that is working its sub-tasks unattended"),
            std::string::npos)
      << reply;
  // Still the one question from before; the host's Accepted answer was not used again.
  EXPECT_EQ(host.start_asks.size(), 1U);
  EXPECT_EQ(call(scope("free", SessionKind::Full), "request_start", R"({"task_id":")" + next.id + R"("})"),
            "Task " + std::to_string(next.number) + " ('Next') is a sub-task of a task that is working its sub-tasks "
            "unattended, so it is started automatically once the work it waits on lands. Nobody needs to be asked, "
            "and nothing is needed from you.");
}

TEST_F(StartTest, ACycleIsLoggedAndTheSuggestionStays) {
  const Task own = with_state("Own", TaskState::InProgress);
  const Task next = with_state("Next", TaskState::Todo);
  // Own already waits on Next, so making Next wait on Own would close the loop Own, Next, Own.
  append(own.id, payload::DependencyAdded{next.id});
  const std::string reply = call(scope(own.id), "request_start", R"({"task_id":")" + next.id + R"("})");
  // The reply must not claim an edge that was not added, but the suggestion itself is still
  // recorded.
  EXPECT_EQ(reply.find("The graph now records"), std::string::npos) << reply;
  EXPECT_EQ(read(own.id).start_suggestions.size(), 1U);
}


}  // namespace
}  // namespace calvorine_test
