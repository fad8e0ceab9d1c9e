// The background tracker poll against a scripted gh first on PATH: which projects and connections a
// pass touches, when "tracker://offers" is announced, the "task://updated" events and sync wake of a
// sweep, silence on failure, and a loop that waits its period and stops at once when asked.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "tracker/tracker_offers.h"
#include "json/write.h"
#include "registry/tracker.h"
#include "fake_gh.h"
#include "task_commands_fixture.h"
#include "tracker/poll.h"

namespace calvorine_test {
namespace {

namespace cmd = calvorine_lib::commands;
using namespace std::chrono_literals;

class TrackerPoll : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    gh_.emplace(dir_ / "bin");
    bin_ = gh_->dir();
    write_gh();
  }
  void TearDown() override {
    gh_.reset();
    TaskCommandsTest::TearDown();
  }

  // A gh that fails for a repository with a "fail_owner_name" file, lists "list_owner_name.json"
  // and views "view_N.json".
  void write_gh() {
    gh_->script(
        "repo=\n"
        "for a in \"$@\"; do case \"$a\" in --repo=*) repo=$(printf '%s' \"${a#--repo=}\" | tr / _) ;; esac; done\n"
        "if [ -n \"$repo\" ] && [ -f \"$D/fail_$repo\" ]; then echo 'HTTP 502: Bad gateway' >&2; exit 1; fi\n"
        // Held while the test keeps its "slow" file (a minute at most).
        "i=0; while [ -f \"$D/slow\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
        "case \"$1 $2\" in\n"
        "  'issue list') cat \"$D/list_$repo.json\" ;;\n"
        "  'issue view') cat \"$D/view_$3.json\" ;;\n"
        "  'api user') echo octo ;;\n"
        "  *) echo \"unexpected $1 $2\" >&2; exit 3 ;;\n"
        "esac\n");
  }
  void canned(const std::string& name, const std::string& text) { gh_->canned(name, text); }
  void fail_repo(const std::string& file_repo, bool fail) {
    if (fail) canned("fail_" + file_repo, "");
    else std::filesystem::remove(bin_ / ("fail_" + file_repo));
  }
  static std::string issue_json(int n, const std::string& title, const std::string& state = "OPEN") {
    return "{\"number\":" + std::to_string(n) + ",\"title\":" + q(title) + ",\"body\":\"Body " + std::to_string(n) +
           "\",\"url\":\"https://github.com/owner/name/issues/" + std::to_string(n) + "\",\"state\":\"" + state +
           "\",\"labels\":[],\"assignees\":[],\"author\":{\"login\":\"ann\"},\"createdAt\":\"2024-01-02T03:04:05Z\","
           "\"updatedAt\":\"2024-01-03T00:00:00Z\"}";
  }
  static std::string list_of(const std::vector<std::pair<int, std::string>>& issues) {
    std::string out = "[";
    for (const auto& [n, title] : issues) out += (out.size() > 1 ? "," : "") + issue_json(n, title);
    return out + "]";
  }
  std::size_t gh_call_count() { return gh_->calls().size(); }
  void connect(const std::string& project, const std::string& ref, bool auto_sync = true) {
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for(ref);
    s.auto_sync = auto_sync;
    auto r = calvorine_lib::store::tracker::set_settings(reg_->connection(), project, s);
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string new_project(const std::string& name, const std::string& key) {
    auto p = calvorine_lib::store::registry::create_project(reg_->connection(), name, key, {}, 2);
    EXPECT_TRUE(p) << p.error().display();
    return p ? p->id : std::string();
  }

  // The events of one name sent since the test began, each as compact JSON text.
  std::vector<std::string> sent(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted()) {
      if (e.event != event) continue;
      EXPECT_EQ(e.label, "*");
      std::string text;
      json::write_value(text, e.payload);
      out.push_back(std::move(text));
    }
    return out;
  }
  std::vector<calvorine_lib::shell::RecordingShell::Emitted> offers_events() {
    std::vector<calvorine_lib::shell::RecordingShell::Emitted> out;
    for (auto& e : shell_.emitted()) {
      if (e.event == "tracker://offers") out.push_back(std::move(e));
    }
    return out;
  }
  static std::vector<std::string> titles_of(const json::Value& payload) {
    std::vector<std::string> out;
    for (const auto& o : payload.find("offers")->as_array()) out.push_back(o.find("title")->as_string());
    return out;
  }

  void pass() { cmd::poll_once(*app_, memory_); }

  std::optional<FakeGh> gh_;
  std::filesystem::path bin_;
  cmd::OffersMemory memory_;
};

TEST_F(TrackerPoll, OffersAreAnnouncedTheFirstTimeEvenEmptyThenOnlyWhenTheListChanges) {
  connect(project_, "github:owner/name");
  connect(project_, "github:owner/empty");
  canned("list_owner_name.json", list_of({{1, "One"}, {2, "Two"}}));
  canned("list_owner_empty.json", "[]");

  pass();
  auto events = offers_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.find("projectId")->as_string(), project_);
  EXPECT_EQ(events[0].payload.find("tracker")->as_string(), "github:owner/name");
  EXPECT_EQ(titles_of(events[0].payload), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(events[0].payload.find("offers")->as_array()[1].find("key")->as_string(), "2");
  EXPECT_EQ(events[0].payload.as_object().size(), 3u);
  // Sent as written: the payload's members, and each offer's, in the order the page reads them.
  const std::string& text = events[0].text;
  EXPECT_TRUE(text.starts_with(R"({"projectId":)" + q(project_) + R"(,"tracker":"github:owner/name","offers":[)"
                               R"({"tracker":"github:owner/name","key":"1","url":"https://github.com/owner/name/issues/1",)"
                               R"("title":"One","summary":)"))
      << text;
  EXPECT_NE(text.find(R"(,"labels":[],"assignees":[],"updatedAt":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(,"author":"ann","createdAt":)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"(,"viewerAssigned":false,"otherAssignees":[],"viewerMentioned":true}]})")) << text;
  EXPECT_EQ(events[1].payload.find("tracker")->as_string(), "github:owner/empty");
  EXPECT_TRUE(events[1].payload.find("offers")->as_array().empty());
  EXPECT_EQ(memory_.size(), 2u);
  EXPECT_TRUE(memory_.contains(project_ + std::string(1, '\0') + "github:owner/name"));

  // The same rows in the same order: nothing.
  pass();
  EXPECT_EQ(offers_events().size(), 2u);

  // One edited title, a reordering, and the list going empty each announce the whole new list,
  // for that connection only.
  const std::vector<std::pair<std::string, std::vector<std::string>>> changes{
      {list_of({{1, "One"}, {2, "Two, edited"}}), {"One", "Two, edited"}},
      {list_of({{2, "Two, edited"}, {1, "One"}}), {"Two, edited", "One"}},
      {"[]", {}},
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& [list, want] = changes[i];
    canned("list_owner_name.json", list);
    pass();
    events = offers_events();
    ASSERT_EQ(events.size(), 3u + i) << list;
    EXPECT_EQ(events.back().payload.find("tracker")->as_string(), "github:owner/name") << list;
    EXPECT_EQ(titles_of(events.back().payload), want) << list;
  }
  EXPECT_EQ(offers_events().size(), 2u + changes.size());
}

TEST_F(TrackerPoll, ArchivedProjectsAndConnectionsWithoutAutoSyncAreLeftAlone) {
  // No connection at all: the pass only lists projects.
  pass();
  EXPECT_TRUE(shell_.emitted().empty());

  connect(project_, "github:owner/name", false);
  const std::string archived = new_project("Archived", "ARC");
  connect(archived, "github:owner/name");
  ASSERT_TRUE(calvorine_lib::store::registry::archive_project(reg_->connection(), archived));
  canned("list_owner_name.json", list_of({{1, "One"}}));
  pass();
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(gh_call_count(), 0u);
  EXPECT_TRUE(memory_.empty());
  EXPECT_TRUE(sync_wakes.empty());

  // Turning "autoSync" on brings the connection into the next pass.
  connect(project_, "github:owner/name", true);
  pass();
  ASSERT_EQ(offers_events().size(), 1u);
  EXPECT_EQ(offers_events()[0].payload.find("projectId")->as_string(), project_);
}

TEST_F(TrackerPoll, AFailingConnectionIsDroppedSilentlyAndKeepsWhatWasAnnounced) {
  const std::string second = new_project("Beta", "BET");
  connect(project_, "github:owner/name");
  connect(project_, "github:owner/other");
  connect(second, "github:owner/third");
  canned("list_owner_name.json", list_of({{1, "One"}}));
  canned("list_owner_other.json", list_of({{5, "Five"}}));
  canned("list_owner_third.json", list_of({{7, "Seven"}}));
  pass();
  ASSERT_EQ(offers_events().size(), 3u);

  // owner/name fails while the others change: they are still announced, it is not, and nothing
  // is written anywhere.
  fail_repo("owner_name", true);
  canned("list_owner_other.json", list_of({{5, "Five"}, {6, "Six"}}));
  canned("list_owner_third.json", list_of({{8, "Eight"}}));
  ::testing::internal::CaptureStderr();
  pass();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto events = offers_events();
  ASSERT_EQ(events.size(), 5u);
  // Projects go by name: Beta before Voyager.
  EXPECT_EQ(events[3].payload.find("tracker")->as_string(), "github:owner/third");
  EXPECT_EQ(events[3].payload.find("projectId")->as_string(), second);
  EXPECT_EQ(events[4].payload.find("tracker")->as_string(), "github:owner/other");

  // Back with the list announced before the failure: the memory still holds it, so nothing.
  fail_repo("owner_name", false);
  pass();
  EXPECT_EQ(offers_events().size(), 5u);
  // A different list after recovering is announced.
  canned("list_owner_name.json", list_of({{1, "One, edited"}}));
  pass();
  ASSERT_EQ(offers_events().size(), 6u);
  EXPECT_EQ(titles_of(offers_events()[5].payload), (std::vector<std::string>{"One, edited"}));
}

TEST_F(TrackerPoll, ASweepThatUpdatedTasksEmitsOneTaskUpdatedEachAndWakesSyncOnce) {
  connect(project_, "github:owner/name");
  canned("list_owner_name.json", "[]");
  canned("view_2.json", issue_json(2, "Two"));
  canned("view_3.json", issue_json(3, "Three"));
  std::vector<std::string> ids{ok("accept_tracker_offer", "{" + P() + ",\"key\":\"2\"}").find("id")->as_string(),
                               ok("accept_tracker_offer", "{" + P() + ",\"key\":\"3\"}").find("id")->as_string()};
  std::sort(ids.begin(), ids.end());
  sync_wakes.clear();

  // Nothing changed remotely: no task event, no wake.
  pass();
  EXPECT_TRUE(sent("task://updated").empty());
  EXPECT_TRUE(sync_wakes.empty());

  canned("view_2.json", issue_json(2, "Two, renamed"));
  canned("view_3.json", issue_json(3, "Three", "CLOSED"));
  // The sweep asks which issues changed since the last one; both are among them.
  canned("list_owner_name.json", "[" + issue_json(2, "Two, renamed") + "," + issue_json(3, "Three", "CLOSED") + "]");
  pass();
  const std::vector<std::string> want{"{\"projectId\":\"" + project_ + "\",\"taskId\":\"" + ids[0] + "\"}",
                                      "{\"projectId\":\"" + project_ + "\",\"taskId\":\"" + ids[1] + "\"}"};
  EXPECT_EQ(sent("task://updated"), want);
  EXPECT_EQ(sync_wakes, (std::vector<std::string>{project_}));

  // A sweep that fails (gh refuses) is dropped: no event, no wake, no output.
  fail_repo("owner_name", true);
  canned("view_2.json", issue_json(2, "Two, again"));
  ::testing::internal::CaptureStderr();
  pass();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sent("task://updated").size(), 2u);
  EXPECT_EQ(sync_wakes.size(), 1u);
}

TEST_F(TrackerPoll, TheLoopWaitsItsPeriodRemembersAcrossPassesAndStopsAtOnce) {
  connect(project_, "github:owner/name");
  canned("list_owner_name.json", list_of({{1, "One"}}));
  // A pass of the test's own, to learn how many gh calls one pass makes.
  pass();
  const std::size_t per_pass = gh_call_count();
  ASSERT_GT(per_pass, 0u);
  {
    cmd::TrackerPollLoop loop(*app_, 300ms);
    // The first pass comes after one period, not at start.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gh_call_count(), per_pass);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (gh_call_count() < 4 * per_pass && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    // Three passes of the loop ran; its memory starts empty, so it announced the unchanged list once.
    ASSERT_GE(gh_call_count(), 4 * per_pass);
    EXPECT_EQ(offers_events().size(), 2u);
  }

  // Stopping during the two-minute wait returns at once, and the process-wide loop likewise.
  for (int round = 0; round < 2; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (round == 0) {
      cmd::TrackerPollLoop loop(*app_);
      loop.stop();
      loop.stop();
    } else {
      cmd::spawn_tracker_poll_loop(*app_);
      cmd::spawn_tracker_poll_loop(*app_);
      cmd::stop_tracker_poll_loop();
      cmd::stop_tracker_poll_loop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << round;
  }
  EXPECT_EQ(offers_events().size(), 2u);

  // A stop while a pass waits on a slow gh does not wait for it; the pass announces nothing. The gh
  // is held until the stop has returned, so a stop that waited for it would wait its whole minute.
  canned("slow", "");
  canned("list_owner_name.json", list_of({{1, "One, edited"}}));
  const std::size_t before = gh_call_count();
  {
    cmd::TrackerPollLoop loop(*app_, 10ms);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (gh_call_count() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(gh_call_count(), before);
    auto stopped = std::async(std::launch::async, [&loop] { loop.stop(); });
    const bool stopped_first = stopped.wait_for(30s) == std::future_status::ready;
    std::filesystem::remove(bin_ / "slow");
    stopped.wait();
    EXPECT_TRUE(stopped_first) << "the stop waited for the slow gh";
  }
  jobs_.shutdown();
  EXPECT_EQ(offers_events().size(), 2u);
}

}  // namespace
}  // namespace calvorine_test
