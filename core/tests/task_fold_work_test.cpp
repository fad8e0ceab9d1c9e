// The task fold's arms of notes, agent sessions, progress, work records and run starts.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "task_fold_stream.h"
#include "task_stream/fold.h"

namespace calvorine_core::domain {
namespace {

// ---- Comments and receipts ----------------------------------------------------------------------

TEST(TaskFoldNotes, CommentsAreAppendedAsWritten) {
  Stream s;
  Event& e = s.add(payload::CommentAdded{"c1", "first", CommentKind::Question});
  // add hands back a reference to the stored event, so edits made here are what the fold later
  // sees. With the user id reset, the expected comment has no author_user_id.
  e.actor = Actor::agent("review:s1");
  e.author_user_id.reset();
  s.add(payload::CommentAdded{"c1", "again", std::nullopt});
  const Task t = s.fold();
  ASSERT_EQ(t.comments.size(), 2u);
  Comment expected;
  expected.id = "c1";
  expected.body = "first";
  expected.author = Actor::agent("review:s1");
  // add stamps the nth event of the stream 1000 + 10n, so the first one is at 1010. Events placed
  // with add_at count towards n too, so inserting an event shifts the expected times after it.
  expected.created_at = 1010;
  expected.kind = CommentKind::Question;
  EXPECT_EQ(t.comments[0], expected);
  // The second comment reuses the id c1 and is still appended: adding does not deduplicate by id,
  // which is why the later events need a rule for which one they mean.
  EXPECT_EQ(t.comments[1].body, "again");
  EXPECT_EQ(t.comments[1].author_user_id, "u1");
  EXPECT_FALSE(t.comments[1].kind);
}

TEST(TaskFoldNotes, DeleteAndFlagMarkTheFirstCommentOnce) {
  Stream s;
  s.add(payload::CommentAdded{"c1", "a", std::nullopt});
  s.add(payload::CommentAdded{"c1", "b", std::nullopt});
  s.add(payload::CommentDeleted{"c1"});  // 1030
  s.add(payload::CommentFlagged{"c1"});  // 1040
  s.add(payload::CommentDeleted{"c1"});
  s.add(payload::CommentFlagged{"c1"});
  Task t = s.fold();
  // The repeats at 1050 and 1060 leave the first times standing. They do not move on to the second
  // c1 either, although that one is still unmarked.
  EXPECT_EQ(t.comments[0].deleted_at, 1030);
  EXPECT_EQ(t.comments[0].flagged_at, 1040);
  EXPECT_FALSE(t.comments[1].deleted_at);
  EXPECT_FALSE(t.comments[1].flagged_at);

  // The copy lets the whole task be compared after two events that match no comment, not just the
  // comment fields.
  const Task before = t;
  t.apply(s.add(payload::CommentDeleted{"unknown"}));
  t.apply(s.add(payload::CommentFlagged{"unknown"}));
  EXPECT_EQ(t.updated_at, 1080);
  // Events with an unknown id still advance updated_at, here to the eighth event's 1080. Putting
  // the old value back before the comparison shows that nothing else changed.
  t.updated_at = before.updated_at;
  EXPECT_EQ(t, before);
}

TEST(TaskFoldNotes, ReadReceipts) {
  Stream s;
  s.add(payload::CommentAdded{"a", "x", std::nullopt});
  s.add(payload::CommentAdded{"b", "y", std::nullopt});
  // The list names a twice and includes an id with no comment; both are harmless. The flag after
  // it says whether the description was read as well.
  s.add_at(5000, payload::ReadReceipt{{"a", "a", "zzz"}, true});
  Task t = s.fold();
  // A receipt does not count as an update: the time stays at the second comment's 1020 although
  // the receipt is at 5000.
  EXPECT_EQ(t.updated_at, 1020);
  EXPECT_EQ(t.comments[0].seen_at, 5000);
  EXPECT_FALSE(t.comments[1].seen_at);
  EXPECT_EQ(t.description_seen_at, 5000);

  // Seen stays seen; the description's time only moves forward.
  s.add_at(3000, payload::ReadReceipt{{"a", "b"}, true});
  t = s.fold();
  EXPECT_EQ(t.comments[0].seen_at, 5000);
  // This receipt comes later in the stream but carries an earlier time. Comment b had no time yet
  // and takes 3000, while a keeps 5000, and the description keeps the larger of 5000 and 3000.
  EXPECT_EQ(t.comments[1].seen_at, 3000);
  EXPECT_EQ(t.description_seen_at, 5000);
  // With the flag false even a later time, 6000, leaves the description's time alone. The next
  // receipt, with the flag true and no comments listed, moves it to 7000.
  s.add_at(6000, payload::ReadReceipt{{}, false});
  EXPECT_EQ(s.fold().description_seen_at, 5000);
  s.add_at(7000, payload::ReadReceipt{{}, true});
  EXPECT_EQ(s.fold().description_seen_at, 7000);
  EXPECT_EQ(s.fold().updated_at, 1020);
}

TEST(TaskFoldNotes, CodeRefsByRepoPathAndSymbol) {
  auto code_ref = [](std::optional<std::string> symbol, std::optional<std::uint32_t> line = std::nullopt) {
    return CodeRef{"repo", "src/a.rs", std::move(symbol), std::nullopt, line};
  };
  Stream s;
  s.add(payload::CodeRefAdded{code_ref(std::nullopt, 4)});
  s.add(payload::CodeRefAdded{code_ref(std::nullopt, 9)});  // same place: kept once
  s.add(payload::CodeRefAdded{code_ref("run")});
  // Symbols are compared with case, so run and Run are two references.
  s.add(payload::CodeRefAdded{code_ref("Run")});
  s.add(payload::CodeRefAdded{CodeRef{"repo", "src/b.rs", std::nullopt, "abc", 1}});
  Task t = s.fold();
  ASSERT_EQ(t.code_refs.size(), 4u);
  // The line hint is not part of the identity: the second add with hint 9 is dropped and the first
  // one's 4 stays.
  EXPECT_EQ(t.code_refs[0].line_hint, 4u);
  EXPECT_EQ(t.code_refs[3].authored_sha, "abc");

  // A removal without a symbol takes out just the reference that has none. It is not a wildcard
  // for the path, so run and Run in the same file remain.
  s.add(payload::CodeRefRemoved{"repo", "src/a.rs", std::nullopt});
  t = s.fold();
  ASSERT_EQ(t.code_refs.size(), 3u);
  EXPECT_EQ(t.code_refs[0].symbol, "run");
  s.add(payload::CodeRefRemoved{"repo", "src/a.rs", "run"});
  // The path matches a stored reference but the repo does not, so nothing is removed. Of the three
  // references left, the two removals take away one.
  s.add(payload::CodeRefRemoved{"other", "src/b.rs", std::nullopt});
  t = s.fold();
  ASSERT_EQ(t.code_refs.size(), 2u);
  EXPECT_EQ(t.code_refs[0].symbol, "Run");
  EXPECT_EQ(t.code_refs[1].path, "src/b.rs");
}

// ---- Sessions ------------------------------------------------------------------------------------

TEST(TaskFoldSessions, StartReplacesTheSessionAndReadsTheDescription) {
  Stream s;
  // The receipt at 9000 comes first so that the session start at 1020 has a later time to compete
  // with.
  s.add_at(9000, payload::ReadReceipt{{}, true});
  Event& e = s.add(payload::SessionStarted{"s1", "/ws", "cursor", "claude"});
  e.replica_id = "m1";
  Task t = s.fold();
  // The third argument of the start, cursor, has no counterpart in the expected session; harness
  // comes from the fourth.
  SessionInfo expected;
  expected.session_id = "s1";
  expected.workspace = "/ws";
  expected.harness = "claude";
  expected.replica_id = "m1";
  expected.user_id = "u1";
  expected.running = true;
  EXPECT_EQ(t.session, expected);
  EXPECT_EQ(t.description_seen_at, 9000);  // 1020 is earlier

  s.add_at(9500, payload::SessionStarted{"s2", "/ws2", std::nullopt, std::nullopt});
  t = s.fold();
  EXPECT_EQ(t.session->session_id, "s2");
  // The new session is built afresh: the harness claude of s1 is not carried over when s2 names
  // none.
  EXPECT_FALSE(t.session->harness);
  EXPECT_EQ(t.description_seen_at, 9500);
}

TEST(TaskFoldSessions, StopPauseAndResumeOfTheCurrentSession) {
  Stream s;
  s.add(payload::SessionStarted{"s1", "/ws", std::nullopt, std::nullopt});
  // This exact reason text is what sets resume_lost; the stop at 1050 with a capital C does not.
  s.add(payload::SessionStopped{"s1", "conversation not found", std::nullopt});
  Task t = s.fold();
  EXPECT_FALSE(t.session->running);
  EXPECT_TRUE(t.session->resume_lost);

  s.add(payload::SessionResumed{"s1", std::nullopt});
  t = s.fold();
  EXPECT_TRUE(t.session->running);
  EXPECT_FALSE(t.session->resume_lost);

  s.add(payload::SessionStopped{"s1", "Conversation not found", std::nullopt});
  EXPECT_FALSE(s.fold().session->resume_lost);
  // The flag is set again first, so that the pause after it has something to clear.
  s.add(payload::SessionStopped{"s1", "conversation not found", std::nullopt});
  s.add(payload::SessionPaused{"s1", std::nullopt});
  t = s.fold();
  EXPECT_FALSE(t.session->running);
  EXPECT_FALSE(t.session->resume_lost);

  // Another session's events leave this one alone.
  s.add(payload::SessionResumed{"s9", std::nullopt});
  EXPECT_FALSE(s.fold().session->running);
}

TEST(TaskFoldSessions, SessionIdAssigned) {
  Stream s;
  s.add(payload::SessionIdAssigned{"x"});
  // An id that arrives before any session is dropped; it neither creates a session nor waits for
  // one.
  EXPECT_FALSE(s.fold().session);
  s.add(payload::SessionStarted{"pending", "/ws", std::nullopt, std::nullopt});
  // The event carries just the new id, so it renames whatever session is current without checking
  // the old id.
  s.add(payload::SessionIdAssigned{"real"});
  EXPECT_EQ(s.fold().session->session_id, "real");
}

TEST(TaskFoldSessions, PlanningSession) {
  Stream s;
  s.add(payload::PlanningSessionStarted{"p1"}).replica_id = "m1";
  Event& e = s.add(payload::PlanningSessionStarted{"p2"});
  e.replica_id = "m2";
  e.author_user_id.reset();
  // The second start replaces the first whole, so its missing user id stays missing and u1 from p1
  // is not kept.
  EXPECT_EQ(s.fold().planning, (PlanningInfo{"p2", "m2", std::nullopt}));
}

TEST(TaskFoldSessions, SessionRequestsHonouredWhilePending) {
  struct Case {
    const char* name;
    SessionRequestAction action;
    std::int64_t expires_at;
    bool cancel;
    EventPayload event;  // at time 2000
    bool honoured;
  };
  const payload::SessionStarted start{"s2", "/ws", std::nullopt, std::nullopt};
  // Each row pairs a pending request with one event at 2000. The event must come strictly before
  // expiry: 2001 honours, 2000 does not. Starts and resumes answer a Resume request, stops and
  // pauses answer a Pause. The session id plays no part here, so an event for s9 honours the
  // request although it leaves the state of s1 alone.
  const std::vector<Case> cases = {
      {"start honours resume", SessionRequestAction::Resume, 2001, false, start, true},
      {"resume honours resume", SessionRequestAction::Resume, 2001, false, payload::SessionResumed{"s1", {}}, true},
      {"resume of another session still honours", SessionRequestAction::Resume, 2001, false,
       payload::SessionResumed{"s9", {}}, true},
      {"expiry equal to the event's time", SessionRequestAction::Resume, 2000, false, start, false},
      {"canceled", SessionRequestAction::Resume, 9000, true, start, false},
      {"start does not pause", SessionRequestAction::Pause, 9000, false, start, false},
      {"stop honours pause", SessionRequestAction::Pause, 9000, false, payload::SessionStopped{"s1", "done", {}}, true},
      {"stop of another session still honours", SessionRequestAction::Pause, 9000, false,
       payload::SessionStopped{"s9", "done", {}}, true},
      {"pause honours pause", SessionRequestAction::Pause, 9000, false, payload::SessionPaused{"s1", {}}, true},
      {"pause does not resume", SessionRequestAction::Resume, 9000, false, payload::SessionPaused{"s1", {}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.add(payload::SessionStarted{"s1", "/ws", std::nullopt, std::nullopt});
    s.add(payload::SessionRequested{"q1", c.action, 1000, c.expires_at});
    if (c.cancel) s.add(payload::SessionRequestCanceled{"q1"});
    // The time is set by hand, since add would give 1030 or 1040 depending on the cancel and the
    // expiry rows need a fixed 2000.
    s.add_at(2000, c.event);
    const Task t = s.fold();
    // The request stays in the task even when it was canceled or has expired, so honored_at is
    // what tells the cases apart.
    ASSERT_TRUE(t.session_request);
    EXPECT_EQ(t.session_request->honored_at, c.honoured ? std::optional<std::int64_t>(2000) : std::nullopt);
  }

  // The first honouring stays.
  Stream s;
  s.add(payload::SessionRequested{"q1", SessionRequestAction::Pause, 1000, 9000});
  s.add_at(2000, payload::SessionPaused{"s1", {}});
  s.add_at(3000, payload::SessionPaused{"s1", {}});
  // Both pauses fall before the expiry of 9000, but the second does not overwrite the time of the
  // first.
  EXPECT_EQ(s.fold().session_request->honored_at, 2000);
}

// ---- Progress ------------------------------------------------------------------------------------

std::vector<ProgressStage> stages(std::vector<std::pair<std::string, StageStatus>> list) {
  std::vector<ProgressStage> out;
  for (auto& [name, status] : list) out.push_back(ProgressStage{name, status});
  return out;
}

constexpr auto kDone = StageStatus::Done;
constexpr auto kActive = StageStatus::Active;
constexpr auto kPending = StageStatus::Pending;

TEST(TaskFoldProgress, StagesFollowTheCurrentStage) {
  Stream s;
  s.add(payload::ProgressReported{std::nullopt, "build", std::vector<std::string>{"Plan", "Build", "Test"}});
  Task t = s.fold();
  ASSERT_TRUE(t.progress);
  // Statuses are derived from the position of the current stage: those before it are Done, it is
  // Active, those after it are Pending.
  EXPECT_EQ(t.progress->stages, stages({{"Plan", kDone}, {"Build", kActive}, {"Test", kPending}}));
  // The report said build; the match ignores case and the spelling from the stage list wins.
  EXPECT_EQ(t.progress->current, "Build");
  EXPECT_FALSE(t.progress->percent);
  EXPECT_EQ(t.progress->at, 1010);

  s.add(payload::ProgressReported{100, std::nullopt, std::nullopt});
  t = s.fold();
  EXPECT_EQ(t.progress->stages, stages({{"Plan", kDone}, {"Build", kDone}, {"Test", kDone}}));
  // Reaching 100 marks the stages Done but does not move current, which stays at Build.
  EXPECT_EQ(t.progress->current, "Build");
  EXPECT_EQ(t.progress->percent, 100);

  s.add(payload::ProgressReported{std::nullopt, "Ship", std::nullopt});
  t = s.fold();
  // A stage missing from the list is appended and becomes the Active one, which leaves those
  // before it Done.
  EXPECT_EQ(t.progress->stages, stages({{"Plan", kDone}, {"Build", kDone}, {"Test", kDone}, {"Ship", kActive}}));
  EXPECT_EQ(t.progress->current, "Ship");
  // Naming a stage without a percent drops an earlier 100, which would otherwise mark the new
  // stage Done. A lower value such as 40 is kept, as the table below shows.
  EXPECT_FALSE(t.progress->percent);
  EXPECT_EQ(t.progress->at, 1030);
}

TEST(TaskFoldProgress, Cases) {
  struct Case {
    const char* name;
    std::vector<payload::ProgressReported> reports;
    std::vector<ProgressStage> stages;
    std::optional<std::string> current;
    std::optional<std::uint8_t> percent;
  };
  using List = std::vector<std::string>;
  // Reports in a row are folded in order and only the end state is checked. When a new list
  // arrives without a stage, the old current is looked up in it: b finds B and takes that
  // spelling, while a list of x and y has no match, so current is cleared and both are Pending.
  // Case folding stops at ASCII, so ÉTAPE does not match étape and is appended.
  const std::vector<Case> cases = {
      {"new names without the current one",
       {{std::nullopt, "b", List{"a", "b"}}, {std::nullopt, std::nullopt, List{"x", "y"}}},
       stages({{"x", kPending}, {"y", kPending}}),
       std::nullopt,
       std::nullopt},
      {"percent kept when no stage is named",
       {{40, "b", List{"a", "b"}}, {std::nullopt, std::nullopt, List{"a", "B", "c"}}},
       stages({{"a", kDone}, {"B", kActive}, {"c", kPending}}),
       "B",
       40},
      {"percent kept when a stage is named below 100",
       {{40, "a", List{"a", "b"}}, {std::nullopt, "b", std::nullopt}},
       stages({{"a", kDone}, {"b", kActive}}),
       "b",
       40},
      {"stage alone on no progress",
       {{std::nullopt, "Only", std::nullopt}},
       stages({{"Only", kActive}}),
       "Only",
       std::nullopt},
      {"percent alone on no progress", {{5, std::nullopt, std::nullopt}}, {}, std::nullopt, 5},
      {"case-insensitive only for A to Z",
       {{std::nullopt, "ÉTAPE", List{"étape"}}},
       stages({{"étape", kDone}, {"ÉTAPE", kActive}}),
       "ÉTAPE",
       std::nullopt},
      {"first of equal names",
       {{std::nullopt, "x", List{"X", "x"}}},
       stages({{"X", kActive}, {"x", kPending}}),
       "X",
       std::nullopt},
      {"100 with a named stage marks all done",
       {{100, "b", List{"a", "b", "c"}}},
       stages({{"a", kDone}, {"b", kDone}, {"c", kDone}}),
       "b",
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    for (const auto& r : c.reports) s.add(r);
    const Task t = s.fold();
    ASSERT_TRUE(t.progress);
    EXPECT_EQ(t.progress->stages, c.stages);
    EXPECT_EQ(t.progress->current, c.current);
    EXPECT_EQ(t.progress->percent, c.percent);
  }
}

// ---- Work records --------------------------------------------------------------------------------

payload::CommitRecorded commit(std::string repo, std::string sha, std::string message) {
  // The other fields are fixed, so two commits from this helper differ in nothing but repo, sha
  // and message.
  return {std::move(repo), std::move(sha), "short", std::move(message), "ann", {"a.rs"}, 55};
}

TEST(TaskFoldWorkRecords, CommitsByRepoAndSha) {
  Stream s;
  s.add(commit("r", "abc", "first"));
  s.add(commit("r", "abc", "replayed"));
  s.add(commit("other", "abc", "second"));
  const Task t = s.fold();
  ASSERT_EQ(t.commits.size(), 2u);
  // The replay with the same repo and sha is ignored, not merged: the message is still first. The
  // same sha in another repo is a separate commit.
  EXPECT_EQ(t.commits[0], (CommitRecord{"r", "abc", "short", "first", "ann", {"a.rs"}, 55}));
  EXPECT_EQ(t.commits[1].repo, "other");
}

TEST(TaskFoldWorkRecords, PullRequests) {
  Stream s;
  s.add(payload::PrCreated{"r", "https://x/1", 1});
  // Pull requests are identified by URL alone, so the different repo and number do not make a
  // second entry.
  s.add(payload::PrCreated{"r2", "https://x/1", 9});
  s.add(payload::PrCreated{"r", "https://x/2", 2});
  // A status for an unknown URL creates no entry.
  s.add(payload::PrStatusChanged{"https://x/unknown", PrState::Closed, std::nullopt, std::nullopt});
  Task t = s.fold();
  ASSERT_EQ(t.pull_requests.size(), 2u);
  EXPECT_EQ(t.pull_requests[0], (PullRequest{"r", "https://x/1", 1, std::nullopt}));
  EXPECT_FALSE(t.pull_requests[1].status);

  s.add(payload::PrStatusChanged{"https://x/2", PrState::Open, "approved", "passing"});
  s.add(payload::PrStatusChanged{"https://x/2", PrState::Merged, std::nullopt, "passing"});
  t = s.fold();
  // Each status change replaces the previous one whole, so the approved of the event at 1050 is
  // gone rather than carried over.
  EXPECT_EQ(t.pull_requests[1].status, (PrStatus{PrState::Merged, std::nullopt, "passing", 1060}));
  EXPECT_FALSE(t.pull_requests[0].status);
}

TEST(TaskFoldWorkRecords, TrackerLink) {
  Stream s;
  s.add(payload::TrackerLinked{"linear", "ENG-1", "https://l/1", false});
  s.add(payload::TrackerLinked{"linear", "ENG-2", "https://l/2", true});
  EXPECT_EQ(s.fold().tracker, (TrackerLink{"linear", "ENG-2", "https://l/2", 1020, true}));
  // Neither unlink takes effect: the first has the right tracker but the replaced issue, the
  // second the right issue but another tracker. Both must match the current link.
  s.add(payload::TrackerUnlinked{"linear", "ENG-1"});
  s.add(payload::TrackerUnlinked{"jira", "ENG-2"});
  EXPECT_TRUE(s.fold().tracker);
  s.add(payload::TrackerUnlinked{"linear", "ENG-2"});
  EXPECT_FALSE(s.fold().tracker);
}

TEST(TaskFoldWorkRecords, MergesReplaceAndUndo) {
  const MergeRecord a{"r", "a", "a", true, std::nullopt, std::nullopt};
  const MergeRecord b{"r", "b", "b", false, "main", "dev"};
  MergeRecord b_elsewhere = b;
  b_elsewhere.repo = "other";
  // Same repo and sha as b but other details, to show that an undo finds its record by repo and
  // sha alone.
  MergeRecord b_other_fields = b;
  b_other_fields.short_sha = "zz";
  b_other_fields.fast_forward = true;

  Stream s;
  s.add(payload::Merged{"s", {a, b}, std::nullopt});
  EXPECT_EQ(s.fold().merge_commits, (std::vector<MergeRecord>{a, b}));
  s.add(payload::MergeUndone{"s", {b_elsewhere}});
  // An undo with an empty list removes nothing; it does not mean undo everything.
  s.add(payload::MergeUndone{"s", {}});
  EXPECT_EQ(s.fold().merge_commits, (std::vector<MergeRecord>{a, b}));
  s.add(payload::MergeUndone{"s", {b_other_fields}});
  EXPECT_EQ(s.fold().merge_commits, (std::vector<MergeRecord>{a}));
  // A merge replaces the list instead of adding to it, so an empty one clears the remaining a.
  s.add(payload::Merged{"s", {}, std::nullopt});
  EXPECT_TRUE(s.fold().merge_commits.empty());
}

payload::CheckRecorded check(std::string name, std::string repo, std::optional<std::int32_t> exit_code) {
  payload::CheckRecorded k;
  k.name = std::move(name);
  k.repo = std::move(repo);
  k.command = "make test";
  k.exit_code = exit_code;
  k.duration_ms = 12;
  k.commit = "abc";
  k.dirty = true;
  k.output_tail = "ok";
  return k;
}

TEST(TaskFoldWorkRecords, ChecksKeepTheLatestResultInPlace) {
  Stream s;
  s.add(check("test", "r", 1));
  s.add(check("lint", "r", 0));
  s.add(check("test", "r", 0));
  s.add(check("test", "other", std::nullopt));
  const Task t = s.fold();
  ASSERT_EQ(t.checks.size(), 3u);
  // Checks are identified by name and repo. The rerun at 1030 overwrites the entry from 1010 where
  // it stood, so test remains ahead of lint.
  EXPECT_EQ(t.checks[0], (CheckRecord{"test", "r", "make test", 0, false, 12, "abc", true, "ok", 1030}));
  EXPECT_EQ(t.checks[1].name, "lint");
  EXPECT_EQ(t.checks[2].repo, "other");
  // A missing exit code is stored as missing, not turned into 0, which would read as a pass.
  EXPECT_FALSE(t.checks[2].exit_code);
}

TEST(TaskFoldWorkRecords, ToolCallCountersSaturate) {
  Stream s;
  s.add(payload::ToolCallResolved{"bash", ToolCallDecision::Denied});
  s.add(payload::ToolCallResolved{"bash", ToolCallDecision::AutoAccepted});
  s.add(payload::ToolCallResolved{"edit", ToolCallDecision::AutoAccepted});
  Task t = s.fold();
  // The counters are auto-accepted, user-accepted and denied, in that order. They run across
  // tools: the 2 is one bash call and one edit call.
  EXPECT_EQ(t.tool_call_stats, (ToolCallStats{2, 0, 1}));

  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The counter is set directly because reaching the limit through events would take over four
  // billion of them. One more must leave it at the maximum, not wrap to 0.
  t.tool_call_stats.user_accepted = kMax;
  t.apply(s.add(payload::ToolCallResolved{"x", ToolCallDecision::UserAccepted}));
  EXPECT_EQ(t.tool_call_stats, (ToolCallStats{2, kMax, 1}));
}

TEST(TaskFoldWorkRecords, AttachmentsAndCircuitSelection) {
  const Attachment a{"a1", "shot.png", "image/png", 10, 5};
  Attachment a_again = a;
  a_again.filename = "renamed.png";
  const Attachment b{"a2", "log.txt", "text/plain", 3, 6};
  Stream s;
  s.add(payload::FileAttached{a});
  // Attaching an id again is ignored, so the first filename stays and the list holds a, not
  // a_again.
  s.add(payload::FileAttached{a_again});
  s.add(payload::FileAttached{b});
  EXPECT_EQ(s.fold().attachments, (std::vector<Attachment>{a, b}));
  s.add(payload::FileDetached{"a1"});
  s.add(payload::FileDetached{"nope"});
  EXPECT_EQ(s.fold().attachments, (std::vector<Attachment>{b}));

  s.add(payload::CircuitSelected{"c1"});
  EXPECT_EQ(s.fold().circuit_id, "c1");
  // Selecting no circuit clears the earlier choice.
  s.add(payload::CircuitSelected{std::nullopt});
  EXPECT_FALSE(s.fold().circuit_id);
}

// The whole-stream fold finds records through its own lookups; applying one event at a time scans
// the lists. Both must find the same comment and the same commit.
TEST(TaskFoldWorkRecords, ApplyingEventByEventMatchesTheFold) {
  const std::vector<EventPayload> later = {
      payload::CommentAdded{"c1", "a", std::nullopt},
      payload::CommentAdded{"c2", "b", std::nullopt},
      payload::CommentAdded{"c1", "c", std::nullopt},
      payload::ReadReceipt{{"c1", "c2", "c9"}, false},
      payload::CommentDeleted{"c1"},
      payload::CommentFlagged{"c2"},
      payload::CommentFlagged{"c9"},
      commit("r", "a", "one"),
      commit("r", "a", "again"),
      commit("r2", "a", "two"),
  };
  Stream s;
  Task incremental = s.fold();
  for (const EventPayload& p : later) {
    // The same stored event goes to both sides: add puts it in the stream for the next fold and
    // apply takes it directly. Comparing after each event points to the first one where the two
    // ways part.
    incremental.apply(s.add(p));
    EXPECT_EQ(incremental, s.fold()) << s.events.back().payload.type_name();
  }
  // The delete is the fifth event, hence 1050. It must hit the first of the two c1 comments, at
  // index 0, and not the later one at index 2.
  EXPECT_EQ(incremental.comments[0].deleted_at, 1050);
  EXPECT_FALSE(incremental.comments[2].deleted_at);
  EXPECT_EQ(incremental.commits.size(), 2u);
}

// ---- Run starts honour start requests -------------------------------------------------------------

payload::RunStarted run(std::string id) {
  payload::RunStarted k;
  k.run_id = std::move(id);
  k.circuit.circuit.id = "c";
  return k;
}

TEST(TaskFoldStartRuns, StartRequestsHonouredBeforeExpiry) {
  struct Case {
    const char* name;
    std::int64_t run_at;
    bool cancel;
    bool fail_cloud;
    bool start_honoured;
    bool cloud_honoured;
  };
  // The expiry is 5000 for both requests, so 4999 honours and 5000 does not. The runs at 100 are
  // stamped earlier than the requests themselves, yet one is honoured: the order in the stream
  // counts, and the time is compared with the expiry alone.
  const std::vector<Case> cases = {
      {"before expiry honours both", 4999, false, false, true, true},
      {"at expiry honours neither", 5000, false, false, false, false},
      {"canceled", 100, true, false, false, false},
      {"failed cloud start", 100, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.add(payload::StartRequested{"s1", 1000, 5000, false});
    s.add(payload::CloudStartRequested{"c1", 1000, 5000, std::nullopt, false});
    if (c.cancel) {
      s.add(payload::StartRequestCanceled{"s1"});
      s.add(payload::CloudStartRequestCanceled{"c1"});
    }
    // The failure closes just the cloud request; the plain start request is still honoured by the
    // same run.
    if (c.fail_cloud) s.add(payload::CloudStartFailed{"c1", "no capacity"});
    s.add_at(c.run_at, run("R1"));
    const Task t = s.fold();
    EXPECT_EQ(t.start_request->honored_run_id, c.start_honoured ? std::optional<std::string>("R1") : std::nullopt);
    EXPECT_EQ(t.cloud_start_request->honored_run_id,
              c.cloud_honoured ? std::optional<std::string>("R1") : std::nullopt);
  }

  Stream s;
  s.add(payload::StartRequested{"s1", 1000, 5000, false});
  s.add_at(2000, run("R1"));
  s.add_at(3000, run("R2"));
  const Task t = s.fold();
  // A later run becomes the task's current run but does not take over a request that R1 already
  // honoured.
  EXPECT_EQ(t.start_request->honored_run_id, "R1");
  EXPECT_EQ(t.run->run_id, "R2");
}

}  // namespace
}  // namespace calvorine_core::domain
