// The live Review session registry (listing by subject, probes, turns), the binding a Review
// session's reader tools read, its hook posts, and the reader's view in words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "lib/process.h"
#include "mcp/review_context.h"
#include "domain/payloads/plans_reviews.h"
#include "json/value.h"
#include "json/write.h"
#include "tool_server/review_sessions.h"
#include "mcp_fixture.h"
#include "review_session/hook.h"
#include "review_session/services.h"
#include "review_session/start.h"
#include "agent/read_only.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace review_rv = calvorine_lib::mcp::review;
namespace mr = calvorine_machine::mcp::review;
using calvorine_core::domain::ChangesSubject;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Task and Initiative are separate alternatives inside ChangesSubject, so the same id wrapped by
// this helper and by the next one gives two different subjects.
ChangesSubject task_subject(const std::string& id) { return ChangesSubject{ChangesSubject::Task{id}}; }
ChangesSubject initiative_subject(const std::string& id) { return ChangesSubject{ChangesSubject::Initiative{id}}; }

// Builds the least a registry entry needs: a binding naming subject, project and repos, plus the
// start time that listings sort by. Conversation, context, probes and turns stay at their
// defaults, so whatever a test later finds in them was put there by the call it makes.
review_rv::ReviewEntry entry_on(const std::string& project, const ChangesSubject& subject, std::int64_t started_at,
                         std::vector<mr::BoundRepo> repos = {}) {
  auto binding = std::make_shared<mr::ReviewBinding>();
  binding->subject = subject;
  binding->project = project;
  binding->title = "the Changes";
  binding->repos = std::move(repos);
  review_rv::ReviewEntry e;
  e.binding = binding;
  e.started_at = started_at;
  return e;
}

// Fills only key and name; the remaining probe fields keep their defaults, and tests that need a
// line or places set them afterwards.
mr::ContextProbe probe(const std::string& key, const std::string& name) {
  mr::ContextProbe p;
  p.key = key;
  p.name = name;
  return p;
}

// Folds both outcomes of a tool call into one string, so a test can compare a refusal or an answer
// with a plain EXPECT_EQ. The prefix keeps the two apart. A successful reply must hold at least
// one content item with a text, since the first one is read without a check.
std::string session_text_of(const std::expected<json::Value, calvorine_core::store::StoreError>& r) {
  if (!r) return "refused: " + r.error().display();
  return r->find("content")->as_array()[0].find("text")->as_string();
}

TEST(ReviewSessionRegistry, ListsTheSessionsOfExactlyTheSubjectOldestFirstTiesById) {
  review_rv::ReviewSessions reg;
  // The two sessions that started at 5 go in as s-b, then s-a, so insertion order alone would give
  // the wrong listing. Sorting by start time puts s-c (3) first, and the tie at 5 falls to the id:
  // s-c, s-a, s-b.
  reg.insert("s-b", entry_on("p1", task_subject("T"), 5));
  reg.insert("s-a", entry_on("p1", task_subject("T"), 5));
  reg.insert("s-c", entry_on("p1", task_subject("T"), 3));
  reg.insert("s-d", entry_on("p1", initiative_subject("T"), 1));  // same id, other kind
  reg.insert("s-e", entry_on("p2", task_subject("T"), 1));        // other project
  EXPECT_EQ(reg.on_subject("p1", task_subject("T")), (std::vector<std::string>{"s-c", "s-a", "s-b"}));
  EXPECT_EQ(reg.on_subject("p1", initiative_subject("T")), std::vector<std::string>{"s-d"});
  EXPECT_TRUE(reg.on_subject("p1", task_subject("U")).empty());

  // Taking a session removes it and hands it back, so a second take of the same id finds nothing,
  // and both lookup by id and the subject listing stop seeing it.
  ASSERT_TRUE(reg.take("s-a"));
  EXPECT_FALSE(reg.take("s-a"));
  EXPECT_FALSE(reg.get("s-a"));
  EXPECT_EQ(reg.on_subject("p1", task_subject("T")), (std::vector<std::string>{"s-c", "s-b"}));
  // Five went in and one was taken; ids() spans every project and subject, so the four left
  // include the initiative's session and the one in p2.
  EXPECT_EQ(reg.ids().size(), 4u);
}

TEST(ReviewSessionRegistry, RemembersEachProbeOnceMostRecentLast) {
  review_rv::ReviewSessions reg;
  reg.insert("s", entry_on("p", task_subject("T"), 1));
  mr::ReviewContext with_k1;
  with_k1.probe = probe("k1", "Cache");
  ASSERT_TRUE(reg.set_context("s", with_k1));
  // Asking adds to the same probe list that set_context feeds, so at this point the list is k1,
  // k2.
  reg.ask("s", probe("k2", "Retry"));
  // Only the name changes while the key stays k1. The key decides identity, so the old k1 must
  // give way and the new one go to the end: k1, k2 becomes k2, k1, not a list of three.
  with_k1.probe->name = "Cache, again";
  ASSERT_TRUE(reg.set_context("s", with_k1));
  auto e = reg.get("s");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->probes.size(), 2u);
  EXPECT_EQ(e->probes[0].key, "k2");
  // Compares the whole probe, which proves that the later name replaced the stored one and that
  // the old entry was not merely moved.
  EXPECT_EQ(e->probes[1], *with_k1.probe);

  // A context without a probe replaces the view and leaves the probes.
  mr::ReviewContext plain;
  plain.file = "a.cpp";
  ASSERT_TRUE(reg.set_context("s", plain));
  e = reg.get("s");
  EXPECT_EQ(e->context, plain);
  EXPECT_EQ(e->probes.size(), 2u);

  // An unknown session is reported by the return value here, while ask returns nothing to check.
  // The lookup after both calls shows that neither of them created an entry for the id.
  EXPECT_FALSE(reg.set_context("gone", plain));
  reg.ask("gone", probe("k3", "x"));  // nothing to remember it with
  EXPECT_FALSE(reg.get("gone"));
}

TEST(ReviewSessionRegistry, EachTurnKeepsTheViewOfItsOwnPrompt) {
  review_rv::ReviewSessions reg;
  reg.insert("s", entry_on("p", task_subject("T"), 1));
  mr::ReviewContext a;
  a.file = "a.cpp";
  mr::ReviewContext b;
  b.scope = "since";
  // The order matters: each begin_turn has to pick up the view set just before it. The results are
  // compared only after the second view is in place, so a turn that followed the current view
  // instead of keeping its own would show b twice.
  reg.set_context("s", a);
  auto first = reg.begin_turn("s", 10);
  reg.set_context("s", b);
  auto second = reg.begin_turn("s", 20);
  // begin_turn yields nothing for an unknown session, so both results are checked before they are
  // dereferenced. The second member of each is the view the turn was started with.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->second, a);
  EXPECT_EQ(second->second, b);
  const auto e = reg.get("s");
  ASSERT_EQ(e->turns.size(), 2u);
  EXPECT_EQ(e->turns[0], (review_rv::ReviewTurn{a, 10}));
  EXPECT_EQ(e->turns[1], (review_rv::ReviewTurn{b, 20}));
  EXPECT_FALSE(reg.begin_turn("gone", 30));
}

TEST_F(McpFixture, ReaderToolsAnswerForALiveSessionAndRefuseOnceItEnded) {
  calvorine_lib::review_session::install_review_services(state_);
  const std::string project = add_project();
  const std::string task = add_task(project);
  const std::string slice = add_task(project, "A slice");
  calvorine_core::domain::payload::ReviewCommentAdded c;
  c.comment_id = "c-slice";
  c.body = "Cache it.";
  // The finding is recorded on the slice's task and not on the initiative, so get_findings can
  // only reach it through the slices listed in the binding.
  append(project, slice, c);

  // An initiative's Changes read the findings of their Slices' tasks.
  mr::BoundRepo repo;
  repo.repo = "api";
  repo.slices = {{slice, "m1", "f1"}, {task, "m2", "f2"}};
  mr::BoundRepo other = repo;
  other.repo = "web";
  // The slice's task now appears under both repos, with different second and third values.
  other.slices = {{slice, "m3", "f3"}};
  auto entry = entry_on(project, initiative_subject("ini-1"), 1, {repo, other});
  // Three slice entries give two tasks: repeats collapse by task id and the first appearance sets
  // the order. The single finding expected below also depends on the shared task being read once.
  EXPECT_EQ(entry.binding->slice_tasks(), (std::vector<std::string>{slice, task}));
  review_rv::sessions_of(state_)->insert("s1", entry);

  const json::Value call = *json::parse(R"({"name":"get_findings","arguments":{}})");
  // The second field ties a call to its session: "review:" followed by the id under which the
  // entry was inserted.
  const TaskScope live{project, "review:s1", std::nullopt, SessionKind::Review};
  const auto listed = json::parse(session_text_of(state_->call(live, call)));
  ASSERT_TRUE(listed) << session_text_of(state_->call(live, call));
  ASSERT_EQ(listed->find("findings")->as_array().size(), 1u);
  EXPECT_EQ(listed->find("findings")->as_array()[0].find("commentId")->as_string(), "c-slice");

  // The escaped bytes are an em dash in UTF-8, and "refused: " comes from session_text_of, so the
  // comparison covers the complete message.
  const std::string ended =
      "refused: this Review Session has ended \xE2\x80\x94 its Changes are no longer bound to it";
  // A scope with nothing after the prefix gets the same refusal, even while s1 is still live.
  const TaskScope nameless{project, "review:", std::nullopt, SessionKind::Review};
  EXPECT_EQ(session_text_of(state_->call(nameless, call)), ended);
  // Scope and call stay exactly as they were when they succeeded; only the registry entry is gone.
  // The tool therefore has to look the session up on each call.
  ASSERT_TRUE(review_rv::sessions_of(state_)->take("s1"));
  EXPECT_EQ(session_text_of(state_->call(live, call)), ended);
}

TEST_F(McpFixture, AReviewSessionsHookNamesItsConversationAndTellsWhereTheReaderLooks) {
  calvorine_lib::review_session::install_review_services(state_);
  const std::string project = add_project();
  const std::string task = add_task(project, "Fix the login page");
  review_rv::sessions_of(state_)->insert("s1", entry_on(project, task_subject(task), 1));
  const TaskScope scope{project, "review:s1", std::nullopt, SessionKind::Review};
  auto post = [&](const std::string& body) { return state_->hook(scope, body); };

  // SessionStart gets no reply, but its session_id is stored as the conversation. The second post
  // carries an empty id, which must not overwrite conv-1.
  EXPECT_FALSE(post(R"({"hook_event_name":"SessionStart","session_id":"conv-1"})"));
  EXPECT_FALSE(post(R"({"hook_event_name":"SessionStart","session_id":""})"));
  EXPECT_EQ(review_rv::sessions_of(state_)->get("s1")->conversation, "conv-1");

  // Returns marker texts in place of failing, so a missing reply shows up in the caller's
  // comparison. The check inside is an EXPECT because gtest's ASSERT macros only work in functions
  // returning void.
  auto context_of = [](const std::optional<json::Value>& reply) -> std::string {
    if (!reply) return "<no reply>";
    const auto* out = reply->find("hookSpecificOutput");
    if (out == nullptr) return "<no output>";
    EXPECT_EQ(out->find("hookEventName")->as_string(), "UserPromptSubmit");
    return out->find("additionalContext")->as_string();
  };
  const std::string prompt = R"({"hook_event_name":"UserPromptSubmit","prompt":"why?"})";
  // No view has been set yet, so the default context has to read as the Whole Scope and not as an
  // empty sentence.
  EXPECT_EQ(context_of(post(prompt)), "[Review page] The reader is looking at the Whole Scope (what will land).");
  mr::ReviewContext view;
  view.scope = "task";
  view.slice_task_id = task;
  view.file = "login.ts";
  review_rv::sessions_of(state_)->set_context("s1", view);
  // The same prompt now gives other words because the view is read when the prompt arrives. The
  // stored slice task id is turned into the task's label and title.
  EXPECT_EQ(context_of(post(prompt)),
            "[Review page] The reader is looking at the Task Scope, on VOQ-1 \"Fix the login page\"'s Slice; in "
            "`login.ts`.");
  // Each of the two prompts began a turn; the SessionStart posts before them did not count.
  EXPECT_EQ(review_rv::sessions_of(state_)->get("s1")->turns.size(), 2u);

  // The tool name carries the server's own prefix, which is enough to get it allowed. A permission
  // request for Bash gets no reply from this hook.
  const std::string own_tool = R"({"hook_event_name":"PermissionRequest","tool_name":"mcp__calvorine__get_findings"})";
  const std::string shell = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})";
  EXPECT_EQ(post(own_tool), calvorine_lib::mcp::allow_response(std::nullopt));
  EXPECT_FALSE(post(shell));

  // Ended: no more context, and the session's own tools are still allowed without a lookup.
  ASSERT_TRUE(review_rv::sessions_of(state_)->take("s1"));
  EXPECT_FALSE(post(prompt));
  EXPECT_EQ(post(own_tool), calvorine_lib::mcp::allow_response(std::nullopt));
}

// The agent of a Review session reads someone else's work: whatever its prompt says, the hook
// refuses its edits, its shell writes into the Changes and every writing git command in their
// repository, the coding agent's worktree included, and lets reading and running things through.
TEST_F(McpFixture, AReviewSessionsHookRefusesEveryWriteOfItsAgent) {
  namespace fs = std::filesystem;
  calvorine_lib::review_session::install_review_services(state_);
  const std::string project = add_project();
  const std::string task = add_task(project, "Fix the login page");
  const fs::path repo = dir_ / "repo";
  fs::create_directories(repo);
  git_in(repo, {"init", "--quiet", "--initial-branch=main"});
  // The empty commit gives main something to point at; without it the worktree commands below
  // could not check it out.
  git_in(repo, {"commit", "--quiet", "--allow-empty", "-m", "first"});
  const fs::path coding = dir_ / "coding";
  const fs::path own = dir_ / "review" / "repo";
  git_in(repo, {"worktree", "add", "--quiet", "-b", "task", coding.string()});
  // Detached because main is already checked out in the repository itself, and git refuses to
  // check out one branch in two worktrees.
  git_in(repo, {"worktree", "add", "--quiet", "--detach", own.string(), "main"});
  mr::BoundRepo bound;
  bound.repo = "repo";
  // Only the session's own worktree is bound. Nothing in the entry names the coding agent's
  // worktree, yet a commit there must be refused as well.
  bound.worktree = own.string();
  review_rv::sessions_of(state_)->insert("s1", entry_on(project, task_subject(task), 1, {bound}));
  const TaskScope scope{project, "review:s1", std::nullopt, SessionKind::Review};

  // Goes through the JSON writer so that quotes and paths in a command arrive properly escaped.
  // Each tool gets a single input key: command for Bash, file_path for the file tools.
  auto tool_post = [](const std::string& tool, const std::string& key, const std::string& value, const fs::path& cwd) {
    return json::to_string(json::Value::object({{"hook_event_name", json::Value("PreToolUse")},
                                                {"tool_name", json::Value(tool)},
                                                {"tool_input", json::Value::object({{key, json::Value(value)}})},
                                                {"cwd", json::Value(cwd.string())}}));
  };
  auto shell = [&](const std::string& command, const fs::path& cwd) { return tool_post("Bash", "command", command, cwd); };
  // The file is never created and no command is run; the hook judges the posted request alone.
  const std::string file = (own / "a.ts").string();
  // Neighbouring cases mark the boundaries. Write is refused even for a path in /tmp, while a
  // shell redirect to /tmp passes. The 2>&1 in the test run must not be taken for a redirect into
  // a file. Two refused commands are posted from dir_, outside every checkout, so the path inside
  // the command has to decide them.
  struct Case {
    const char* name;
    std::string post;
    bool refused;
  } cases[] = {
      {"an edit in its worktree", tool_post("Edit", "file_path", file, own), true},
      {"a new file anywhere", tool_post("Write", "file_path", "/tmp/x.md", own), true},
      {"a commit in its worktree", shell("git add -A && git commit -m fix", own), true},
      {"a commit in the coding agent's worktree", shell("git -C " + coding.string() + " commit -m x", dir_), true},
      {"a push", shell("git push origin HEAD", own), true},
      {"a redirect into its worktree", shell("echo fixed > notes.txt", own), true},
      {"a sed in place", shell("sed -i s/a/b/ " + file, dir_), true},
      {"reading history", shell("git log --oneline -5 && git diff main~1..main", own), false},
      {"running the tests", shell("npm test 2>&1 | tail -20", own), false},
      {"a scratch file outside the Changes", shell("echo probe > /tmp/probe.txt", own), false},
      {"reading a file", tool_post("Read", "file_path", file, own), false},
  };
  for (const auto& c : cases) {
    // Passing means no reply at all, not an explicit allow.
    const auto reply = state_->hook(scope, c.post);
    if (!c.refused) {
      EXPECT_FALSE(reply) << c.name << ": " << (reply ? json::to_string(*reply) : "");
      continue;
    }
    ASSERT_TRUE(reply) << c.name;
    // Every refused case gets the same text, whichever tool or command caused it.
    EXPECT_EQ(*reply, calvorine_lib::mcp::pre_tool_refusal(std::string(review_rv::kWriteRefusal))) << c.name;
  }
}

// What a Review session's program is started unable to write below: the project's checkouts, their
// shared git folder and the worktrees of the tasks under review (cut or not), never its own worktree,
// whose records in that shared folder stay writable so it can check out another commit.
TEST_F(McpFixture, AReviewSessionIsFencedOutOfTheProjectAndTheCodingWorktreesButNotItsOwn) {
  namespace fs = std::filesystem;
  namespace read_only = calvorine_machine::agent::read_only;
  const fs::path repo = dir_ / "repo";
  const fs::path other = dir_ / "other";
  for (const auto& r : {repo, other}) {
    fs::create_directories(r);
    git_in(r, {"init", "--quiet", "--initial-branch=main"});
    git_in(r, {"commit", "--quiet", "--allow-empty", "-m", "first"});
  }
  const fs::path workspaces = dir_ / "data" / "workspaces";
  // Of the four task and repo combinations checked below, only this one exists on disk. The other
  // three must be denied all the same, so that a worktree cut later is already covered.
  const fs::path coding = workspaces / "task-a" / "repo";
  git_in(repo, {"worktree", "add", "--quiet", "-b", "task-a", coding.string()});
  const fs::path own = dir_ / "data" / "review-worktrees" / "s1" / "repo";
  git_in(repo, {"worktree", "add", "--quiet", "--detach", own.string(), "main"});
  mr::BoundRepo bound;
  bound.repo = "repo";
  bound.worktree = own.string();

  const auto fence =
      calvorine_lib::review_session::review_fence({repo.string(), other.string()}, {"task-a", "task-b"}, {bound});
  // The fence reports resolved paths, so the expected ones go through the same function; otherwise
  // a symlink in the temporary folder's path would make equal places compare as different strings.
  const auto resolved = [](const fs::path& p) { return read_only::resolve(p).string(); };
  // Order is part of the check: first each checkout followed by its .git folder (2 x 2), then for
  // each task one path per repo (2 x 2), eight in all. The task paths end in the folder name of
  // the repo.
  EXPECT_EQ(fence.denied, (std::vector<std::string>{
                              resolved(repo), resolved(repo / ".git"), resolved(other), resolved(other / ".git"),
                              resolved(coding), resolved(workspaces / "task-a" / "other"),
                              resolved(workspaces / "task-b" / "repo"), resolved(workspaces / "task-b" / "other")}));
  ASSERT_EQ(fence.writable.size(), 1u);
  // Git keeps one record folder per linked worktree here. Both worktrees have a folder named repo,
  // so git has to give one of the records a different name, and the test checks the parent instead
  // of guessing which.
  EXPECT_EQ(fs::path(fence.writable[0]).parent_path(), read_only::resolve(repo / ".git" / "worktrees"));
  // The records of this very worktree, not of the coding agent's.
  std::ifstream records(fs::path(fence.writable[0]) / "gitdir");
  std::string names;
  std::getline(records, names);
  EXPECT_EQ(read_only::resolve(names), read_only::resolve(own / ".git"));
  // rfind with position 0 matches only at the start, so this fails if a denied path is the
  // session's own worktree or lies inside it.
  for (const auto& d : fence.denied) EXPECT_NE(d.rfind(resolved(own), 0), 0u) << d;
}

mr::ContextVisit visit(std::string path, std::string via, std::uint32_t seconds,
                       std::optional<std::string> name = std::nullopt, std::optional<std::uint32_t> line = std::nullopt) {
  mr::ContextVisit v;
  v.path = std::move(path);
  v.via = std::move(via);
  v.seconds = seconds;
  v.name = std::move(name);
  v.line = line;
  return v;
}

TEST(ReviewContextWords, SayWhereTheReaderLooks) {
  // Wraps the id visibly, so the expected words show where the labeller was used and where a raw
  // id would have slipped through.
  const mr::TaskLabeller label = [](const std::string& id) { return "L(" + id + ")"; };
  const std::string head = "[Review page] The reader is looking at ";
  struct Case {
    const char* what;
    mr::ReviewContext context;
    std::string words;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing set", {}, "the Whole Scope (what will land)."});
  {
    mr::ReviewContext c;
    c.scope = "commit";
    // Only the first ten characters of the commit appear in the words.
    c.commit = "0123456789abcdef0123456789abcdef01234567";
    c.repo = "api";
    c.ranges = {{"a.cpp", 7, 7}};
    cases.push_back({"one commit, a range of one line", c,
                     "the Commit Scope, on commit 0123456789; repo `api`; selected `a.cpp` line 7."});
  }
  {
    mr::ReviewContext c;
    c.scope = "task";
    c.slice_task_id = "T1";
    c.file = "ignored.cpp";  // ranges win over the file
    c.ranges = {{"a", 3, 9}, {"b", 4, std::nullopt}};
    // The literal is split after the en dash's last byte because a hex escape takes in every hex
    // digit that follows, and the 9 would become part of it. A range without an end, like the one
    // in b, reads as a single line.
    cases.push_back(
        {"a slice and two ranges", c, "the Task Scope, on L(T1)'s Slice; selected `a` lines 3\xE2\x80\x93" "9, `b` line 4."});
  }
  {
    mr::ReviewContext c;
    // An unknown scope falls back to the Whole Scope.
    c.scope = "nonsense";
    // Both an evidence index and a section are set; the index wins and is printed unchanged, hence
    // the "(0-based)" in the words.
    c.claim = mr::ContextClaim{"T2", "r1", 2, calvorine_core::domain::CaseSection::Need, "   "};
    cases.push_back({"evidence wins over the section; blank text is left out", c,
                     "the Whole Scope (what will land); following L(T2)'s Case, Evidence 2 (0-based)."});
  }
  {
    mr::ReviewContext c;
    c.scope = "since";
    // The claim's text is trimmed before it is quoted, so " fast " comes out as "fast".
    c.claim = mr::ContextClaim{"T2", "r1", std::nullopt, calvorine_core::domain::CaseSection::Approach, " fast "};
    cases.push_back({"a section with text", c,
                     "the Since review Scope (what changed since the last hand-back); following L(T2)'s Case, its "
                     "approach: \"fast\"."});
  }
  {
    mr::ReviewContext c;
    c.scope = "commit";
    // With neither an evidence index nor a section the claim is simply called "it", and its empty
    // text adds no quote. The commit scope likewise works without a commit.
    c.claim = mr::ContextClaim{"T2", "r1", std::nullopt, std::nullopt, ""};
    c.probe = probe("k", "Cache");
    c.probe->line = " hits ";
    c.probe->places = {mr::ContextPlace{1, "a", "n", "", "", std::nullopt, std::nullopt, std::nullopt}};
    cases.push_back({"a claim of neither kind and a probe of one place", c,
                     "the Commit Scope; following L(T2)'s Case, it; the Cache Probe open on the Code Map (\"hits\"), "
                     "numbering 1 place \xE2\x80\x94 `get_review_context` lists them."});
  }
  {
    mr::ReviewContext c;
    // With no line on the probe the bracketed quote disappears, and a count of zero takes the
    // plural.
    c.probe = probe("k", "Empty");
    cases.push_back({"a probe of no places", c,
                     "the Whole Scope (what will land); the Empty Probe open on the Code Map, numbering 0 places "
                     "\xE2\x80\x94 `get_review_context` lists them."});
  }
  // Follows every trail, whatever its length, so the trail cases share it.
  const std::string tail =
      ". Read a question against this trail: \"this\", \"here\" and \"why does it\" mean the place it ends at unless "
      "the question says otherwise, and what they read on the way is what they already know.";
  {
    mr::ReviewContext c;
    // The last visit is where the reader is now, so its 60 seconds are not shown. The earlier ones
    // run backwards: b, then a. Below a minute the time stays in seconds (59s); from there it
    // rounds to the nearest minute, so 90 becomes 2m.
    c.trail = {visit("a", "map", 90), visit("b", "back", 59, "f", 3), visit("c", "evidence", 60)};
    cases.push_back({"a trail of three, newest first before the end", c,
                     "the Whole Scope (what will land). Their reading trail ends at `c` (following a claim of the "
                     "Case); before that, most recent first: `f` in `b` line 3 (went back to it), 59s \xE2\x86\x90 `a` "
                     "(picked on the Code Map), 2m" + tail});
  }
  {
    mr::ReviewContext c;
    // The other side of the rounding: 89 seconds is nearer to one minute than to two. An
    // unrecognised way of arriving drops the bracket but keeps the visit.
    c.trail = {visit("a", "elsewhere", 89), visit("b", "definition", 0)};
    cases.push_back({"89 seconds round to one minute; an unknown way says nothing", c,
                     "the Whole Scope (what will land). Their reading trail ends at `b` (went to its definition from "
                     "the place before); before that, most recent first: `a`, 1m" + tail});
  }
  {
    mr::ReviewContext c;
    c.trail = {visit("only", "", 0)};
    cases.push_back({"a trail of one has no before", c,
                     "the Whole Scope (what will land). Their reading trail ends at `only`" + tail});
  }
  for (const auto& c : cases) EXPECT_EQ(mr::looking_at(c.context, label), head + c.words) << c.what;
}

TEST(ReviewContextJson, ReadsWhatThePageSendsAndWritesEveryKeyItReads) {
  auto read = [](const std::string& text) { return json::from_text<mr::ReviewContext>(text); };
  auto empty = read("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, mr::ReviewContext{});
  // Unset fields are written as explicit nulls and ranges as an empty list, while an empty trail
  // and an absent probe are left out altogether.
  EXPECT_EQ(json::to_text(*empty),
            R"({"scope":null,"repo":null,"sliceTaskId":null,"commit":null,"file":null,"ranges":[],"claim":null})");

  // Gives only the required keys of each nested object, so the checks below see the defaults. The
  // unknown key must be ignored, and the line is the largest value 32 unsigned bits can hold.
  auto full = read(R"({"scope":"task","unknown":1,"trail":[{"path":"a"}],"probe":{"key":"k","name":"n"},
                       "claim":{"taskId":"t","caseRevision":"r"},"ranges":[{"file":"f","line":4294967295}]})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->ranges[0].line, 4294967295u);
  EXPECT_EQ(full->trail[0].seconds, 0u);
  EXPECT_EQ(full->claim->text, "");
  const std::string written = json::to_text(*full);
  // Searches for each nested object separately, so the order of the top-level keys is left open
  // while the keys within each object are fixed.
  EXPECT_NE(written.find(R"("trail":[{"path":"a","repo":null,"name":null,"line":null,"via":"","seconds":0}])"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("claim":{"taskId":"t","caseRevision":"r","evidenceIndex":null,"section":null,"text":""})"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("probe":{"key":"k","name":"n","line":"","checked":"","reading":"","places":[]})"),
            std::string::npos)
      << written;

  struct Refused {
    const char* text;
    const char* says;
  };
  const Refused refused[] = {
      {R"({"claim":{"caseRevision":"r"}})", "missing field `taskId`"},
      {R"({"ranges":[{"file":"f","line":4294967297}]})", "4294967297"},
      {R"({"probe":{"key":"k"}})", "missing field `name`"},
      {R"({"trail":[{"path":"a","seconds":-1}]})", "-1"},
  };
  for (const auto& r : refused) {
    auto got = read(r.text);
    ASSERT_FALSE(got) << r.text;
    EXPECT_NE(got.error().message().find(r.says), std::string::npos) << r.text << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace calvorine_test
