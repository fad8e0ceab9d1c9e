// The GitHub backend behind the tracker interface, against a scripted gh: an issue read with its
// comments, a patch written as one edit and then the close, an empty patch that runs nothing, keys
// that are no issue numbers, and one reconcile pass of a task moved to done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_gh.h"
#include "registry/tracker.h"
#include "tracker_github/github_tracker.h"
#include "tracker/sync.h"

namespace calvorine_test {
namespace {

namespace trk = calvorine_lib::tracker;
using Words = std::vector<std::string>;

// Field names left blank: no issue-field catalogue is asked for, so the calls are only the issue's.
trk::fields::FieldMapping no_issue_fields() {
  trk::fields::FieldMapping f;
  f.priority_field = "";
  f.due_date_field = "";
  return f;
}

// An open issue that still carries the "in progress" label, with one comment. The reconcile test
// depends on both: the label and the open state are what a finished task has to change.
constexpr const char* kIssue7 =
    R"({"number":7,"title":"Crash on start","body":"It crashes.","url":"https://github.com/acme/app/issues/7",)"
    R"("state":"OPEN","labels":[{"name":"bug"},{"name":"in progress"}],"assignees":[{"login":"alice"}],)"
    R"("updatedAt":"2024-05-06T07:08:09Z","comments":[{"id":"IC_1","url":"https://github.com/acme/app/issues/7#issuecomment-11",)"
    R"("author":{"login":"zed"},"body":"me too","createdAt":"2024-05-05T00:00:00Z"}]})";

// Every test drives a real GithubTracker whose gh is the script, then checks both the result and
// the logged calls. The script keeps no state, so issue 7 reads as open with both labels even
// after an edit or a close.
class GithubBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("gh-backend-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    fake_.emplace(dir_);
    fake_->canned("issue7.json", kIssue7);
    // Standard input is drained first, so a client that writes a body does not meet a closed pipe.
    // Commands without a branch, such as edit, close and reopen, print nothing and succeed. A view
    // of any issue but 7 fails with gh's text on standard error.
    fake_->script(
        "cat > /dev/null\n"
        "case \"$1 $2\" in\n"
        "  'issue view') if [ \"$3\" = 7 ]; then cat \"$D/issue7.json\"; else echo 'GraphQL: Could not resolve to an "
        "issue or pull request with the number of '$3'. (repository.issue)' >&2; exit 1; fi;;\n"
        "  'pr view') echo '{\"url\":\"https://github.com/acme/app/pull/3\",\"state\":\"MERGED\",\"reviewDecision\":"
        "\"APPROVED\",\"statusCheckRollup\":[]}';;\n"
        "esac\n");
    auto tracker = trk::GithubTracker::create(*trk::TrackerRef::parse("github:acme/app"), no_issue_fields());
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests may
    // dereference tracker_ without checking it.
    ASSERT_TRUE(tracker) << tracker.error();
    tracker_.emplace(std::move(*tracker));
  }
  void TearDown() override {
    fake_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::optional<FakeGh> fake_;
  std::optional<trk::GithubTracker> tracker_;
};

TEST_F(GithubBackend, FetchAnIssueWithItsComments) {
  // The blanks around the key are trimmed before it is used, and the issue comes back under the
  // plain key.
  auto issue = tracker_->fetch(" 7 ");
  ASSERT_TRUE(issue) << issue.error();
  EXPECT_EQ(issue->key, "7");
  EXPECT_TRUE(issue->open);
  EXPECT_EQ(issue->labels, (Words{"bug", "in progress"}));
  ASSERT_EQ(issue->comments.size(), 1u);
  EXPECT_EQ(issue->comments[0].id, "IC_1");
  EXPECT_EQ(issue->comments[0].url, "https://github.com/acme/app/issues/7#issuecomment-11");
  // Midnight UTC of 2024-05-05 in milliseconds: 19848 days after 1970-01-01, times 86400000.
  EXPECT_EQ(issue->comments[0].created_at, 1714867200000);
  // The blank field names of the mapping leave the priority absent, which is different from a
  // priority read as empty.
  EXPECT_TRUE(issue->fields.priority.is_absent());

  auto missing = tracker_->fetch("8");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Could not resolve to an issue"), std::string::npos) << missing.error();

  // The bad keys must be refused before gh is started, so the number of calls may not move. "0" is
  // refused although it is a digit, and "7; rm" although it begins with a valid number.
  const auto before = fake_->calls().size();
  for (const std::string key : {"", "abc", "-3", "7; rm", "0"}) {
    auto bad = tracker_->fetch(key);
    ASSERT_FALSE(bad) << key;
    EXPECT_EQ(bad.error(), "`" + key + "` is not a GitHub issue number");
  }
  EXPECT_EQ(fake_->calls().size(), before);
}

TEST_F(GithubBackend, APatchIsOneEditThenTheClose) {
  ASSERT_TRUE(tracker_->apply("7", trk::IssuePatch{}));
  EXPECT_TRUE(fake_->calls().empty());

  // Three changes in one patch become two commands, because gh opens and closes issues through
  // commands of their own. Title and label share the edit, and the close follows it. Members left
  // unset, such as the body, add no flag.
  trk::IssuePatch patch;
  patch.title = "Crash at launch";
  patch.remove_labels = {"in progress"};
  patch.open = false;
  ASSERT_TRUE(tracker_->apply("7", patch));
  EXPECT_EQ(fake_->calls(), (std::vector<Words>{
                                {"issue", "edit", "7", "--repo=acme/app", "--title=Crash at launch",
                                 "--remove-label=\"in progress\""},
                                {"issue", "close", "7", "--repo=acme/app"},
                            }));

  // Only the open flag: no edit at all.
  trk::IssuePatch reopen;
  reopen.open = true;
  ASSERT_TRUE(tracker_->apply("7", reopen));
  EXPECT_EQ(fake_->calls().back(), (Words{"issue", "reopen", "7", "--repo=acme/app"}));
  // Two calls from the full patch plus this reopen make three, which shows that no empty edit ran
  // beside it.
  EXPECT_EQ(fake_->calls().size(), 3u);
}

TEST_F(GithubBackend, PullRequestsAttachmentsAndOpening) {
  auto pr = tracker_->pull_request("3");
  ASSERT_TRUE(pr) << pr.error();
  // There are two layers to check: the outer result tells whether the call worked, the inner value
  // whether there is a pull request.
  ASSERT_TRUE(*pr);
  EXPECT_EQ((*pr)->state, calvorine_core::domain::PrState::Merged);
  EXPECT_EQ((*pr)->url, "https://github.com/acme/app/pull/3");
  auto att = tracker_->attachment("7", trk::RemoteAttachment{"a", "shot.png", "image/png"});
  // Attachments are an error here, not an empty file, and the text names both the tracker and the
  // file asked for.
  ASSERT_FALSE(att);
  EXPECT_EQ(att.error(), "GitHub \u00b7 acme/app has no attachments to fetch (shot.png)");

  calvorine_lib::store::tracker::TrackerSettings settings;
  // A reference of an unknown kind gives an error that quotes it, so the caller gets a reason
  // instead of a null tracker.
  settings.tracker_ref = "gitlab:acme/app";
  auto none = trk::tracker_for(settings);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "`gitlab:acme/app` is not a tracker this version can reach");
  settings.tracker_ref = "github:acme/app";
  auto opened = trk::tracker_for(settings);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->tracker_ref().text(), "github:acme/app");
  EXPECT_TRUE((*opened)->capabilities().push_fields);
}

// The stored snapshot is taken from the same issue the pass will fetch, so the remote side shows
// no change. The task side does: it is done, while the issue is open and labelled "in progress".
// The pass therefore only pushes.
TEST_F(GithubBackend, OneReconcileOfATaskMovedToDone) {
  trk::sync::SyncContext ctx;
  ctx.tracker = tracker_->tracker_ref();
  ctx.mapping = trk::mapping::TrackerMapping::defaults();
  ctx.comments = true;
  ctx.push_fields = true;
  calvorine_core::domain::Task task;
  task.title = "Crash on start";
  task.description = "It crashes.";
  task.state = calvorine_core::domain::TaskState::Done;
  task.labels = {"bug"};
  task.assignee = "alice";
  auto issue = tracker_->fetch("7");
  ASSERT_TRUE(issue);
  trk::snapshot::Snapshot stored = trk::snapshot::Snapshot::of(*issue, nullptr);
  // Matches the assignee of the task, so the assignee does not count as changed locally.
  stored.local_assignee = "alice";
  // The issue's only comment is recorded as seen. Comments are switched on in the context, and
  // still nothing may be pulled.
  stored.seen_comments = {"IC_1"};
  std::vector<trk::sync::PulledChange> appended;
  // Stands in for the store: it keeps the changes it is handed for the check below and returns the
  // task as it was.
  auto append = [&](const std::vector<trk::sync::PulledChange>& changes) -> trk::TrackerResult<calvorine_core::domain::Task> {
    appended = changes;
    return task;
  };
  auto next = trk::sync::reconcile(ctx, *tracker_, task, "7", stored, append, nullptr);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(appended.empty());
  const auto calls = fake_->calls();
  ASSERT_EQ(calls.size(), 4u);  // the fetch above, the fetch of the pass, the edit and the close
  EXPECT_EQ(calls[2], (Words{"issue", "edit", "7", "--repo=acme/app", "--remove-label=\"in progress\""}));
  EXPECT_EQ(calls[3], (Words{"issue", "close", "7", "--repo=acme/app"}));
  // The new snapshot holds the state after the push. The script would still answer with an open
  // issue and two labels, so these values cannot come from reading it again.
  EXPECT_FALSE(next->open);
  EXPECT_EQ(next->labels, (Words{"bug"}));
}

}  // namespace
}  // namespace calvorine_test
