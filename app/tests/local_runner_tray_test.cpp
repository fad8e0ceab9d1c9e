// The runner's menu-bar item without a display: the tone and headline of each runner state, the
// menu with its item ids, the icon's picture, the signature against what is drawn, the poll's
// hand-overs and what a click on each item does.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agents/agents.h"
#include "json/write.h"
#include "lib/jobs.h"
#include "local_runner/tray.h"
#include "self_hosted/service.h"
#include "shell/recording_shell.h"

namespace calvorine_lib::local_runner::tray {
namespace {

namespace sh = calvorine_machine::self_hosted;
namespace json = calvorine_core::json;

// A fixed clock in milliseconds that is passed in wherever a time is needed, so texts such as "2h
// 5m" never depend on when the test runs. Start times are set by subtracting from it.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// A snapshot with its defaults untouched counts as not paired, with no machine name, status or
// sessions to set first.
Snapshot unpaired() { return Snapshot{}; }

// Paired as "desk", the service installed and up, the runner connected with a current status.
Snapshot connected(std::vector<SessionView> sessions = {}) {
  Snapshot s;
  s.paired = true;
  // The machine, and the status further down, must be given a value before their fields are
  // reached through the arrow.
  s.machine = MachineView{};
  s.machine->name = "desk";
  s.service.installed = true;
  s.service.loaded = true;
  s.service.pid = 42;
  s.status = sh::Status{};
  s.status->connection = sh::Connection::Connected;
  s.status->concurrency = 4;
  s.status->mode = sh::Mode::Container;
  s.live = true;
  s.logPath = "/home/a/.local/state/calvorine-self-hosted.log";
  s.sessions = std::move(sessions);
  // Mirrors each session into the status, so that both lists agree in length and ids. It reads the
  // member and not the parameter, which was moved from on the line before and must not be used
  // again.
  for (const auto& v : s.sessions) {
    sh::StatusSession written;
    written.sandboxId = v.sandboxId;
    written.taskId = v.taskId;
    s.status->sessions.push_back(written);
  }
  return s;
}

// A session whose task is known on this computer: project id and task reference are both set, so
// its row gets the id "session:p-1:t-1" and can be clicked.
SessionView known_session() {
  SessionView v;
  v.sandboxId = "sb-1";
  v.taskId = "t-1";
  v.projectKey = "APP";
  v.localProjectId = "p-1";
  v.taskRef = "APP-7";
  v.taskTitle = "Fix the login";
  // 125 minutes is 7'500'000 ms, which the menu shows as "2h 5m".
  v.startedAt = kNow - 125 * 60'000;
  v.progress = calvorine_core::domain::TaskProgress{};
  v.progress->percent = 40;
  return v;
}

// A session with no local project or task reference. Its row falls back to the project key and the
// first eight characters of the task id, "OPS task 01234567", and is keyed by the sandbox instead
// of the task.
SessionView unknown_session() {
  SessionView v;
  v.sandboxId = "sb-2";
  v.taskId = "0123456789abcdef";
  v.projectKey = "OPS";
  // Five seconds is under a minute, so the row says "just now".
  v.startedAt = kNow - 5'000;
  return v;
}

// The menu's ids in order, a submenu's after its own as "runner/…", separators as "-".
std::vector<std::string> ids(const std::vector<Entry>& menu, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const auto& e : menu) {
    if (e.kind == Entry::Kind::Separator) {
      out.push_back(prefix + "-");
      continue;
    }
    out.push_back(prefix + e.id);
    if (e.kind == Entry::Kind::Submenu) {
      // The children get their direct parent's id as prefix, so "restart" inside "runner" is
      // listed as "runner/restart". The slash exists only in this listing; the entry's own id
      // stays "restart".
      for (auto& child : ids(e.children, e.id + "/")) out.push_back(std::move(child));
    }
  }
  return out;
}

// Searches depth first, an entry before its children, and compares the bare id without a submenu
// prefix. The pointer leads into the given menu, so the view must outlive it. Null means no entry
// has that id, which some tests check on purpose.
const Entry* entry_named(const std::vector<Entry>& menu, std::string_view id) {
  for (const auto& e : menu) {
    if (e.id == id) return &e;
    if (const Entry* inner = entry_named(e.children, id)) return inner;
  }
  return nullptr;
}

TEST(RunnerTray, EachRunnerStateHasItsToneAndHeadline) {
  // Each case alters a fresh connected snapshot, so a row states only how it differs from a
  // healthy idle runner.
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    int tone;
    const char* headline;
  };
  // Tone 0 stands for every state without a current connection, 1 for connected and idle, 2 for
  // connected with sessions.
  const std::vector<Case> cases = {
      {"not paired", [](Snapshot& s) { s = unpaired(); }, 0, "This computer — Not set up as a runner"},
      {"connected, sessions", [](Snapshot& s) { s.sessions = {known_session()}; }, 2, "desk — Connected"},
      {"connected, idle", [](Snapshot&) {}, 1, "desk — Connected"},
      {"connecting", [](Snapshot& s) { s.status->connection = sh::Connection::Connecting; }, 0, "desk — Connecting…"},
      {"reconnecting", [](Snapshot& s) { s.status->connection = sh::Connection::Reconnecting; }, 0,
       "desk — Reconnecting…"},
      {"refused, stale",
       [](Snapshot& s) {
         // A refusal outranks staleness: with the service still up, a stale status would otherwise
         // read "Not responding".
         s.live = false;
         s.status->connection = sh::Connection::Refused;
       },
       0, "desk — Refused — pair again"},
      {"stale and outdated",
       [](Snapshot& s) {
         // Being outdated also wins over "Not responding", although the status still says
         // connected.
         s.live = false;
         s.outdated = true;
       },
       0, "desk — Runner needs an update"},
      {"no status, service up",
       [](Snapshot& s) {
         // A missing status gives the same headline as a stale one, so the code must not reach
         // into the status before checking that it exists.
         s.status.reset();
         s.live = false;
       },
       0, "desk — Not responding"},
      {"stale, service up", [](Snapshot& s) { s.live = false; }, 0, "desk — Not responding"},
      {"stale, service down",
       [](Snapshot& s) {
         // With nothing current to go by, the service decides: loaded gives "Not responding", not
         // loaded gives "Not running".
         s.live = false;
         s.service.loaded = false;
       },
       0, "desk — Not running"},
      {"no name", [](Snapshot& s) { s.machine->name = ""; }, 1, "This computer — Connected"},
  };
  // The case with sessions fills only the snapshot's own list and leaves the one in the status
  // empty, so tone 2 has to come from the former.
  for (const auto& c : cases) {
    Snapshot s = connected();
    c.change(s);
    EXPECT_EQ(tone(s), c.tone) << c.name;
    EXPECT_EQ(headline(s), c.headline) << c.name;
    // The tooltip must be built from the same headline, whatever the agents line ("x" here) says.
    EXPECT_EQ(view(s, "x", kNow).tooltip, std::string("Calvorine runner: ") + c.headline) << c.name;
  }
}

TEST(RunnerTray, ElapsedTimesAndClippedTexts) {
  const std::vector<std::pair<std::uint64_t, const char*>> runs = {
      {0, "just now"},          {59'999, "just now"}, {60'000, "1m"},
      {3'599'999, "59m"},       {3'600'000, "1h 0m"}, {2 * 3'600'000 + 5 * 60'000 + 59'999, "2h 5m"},
  };
  // Times round down to whole minutes: two hours, five minutes and 59'999 ms still read "2h 5m",
  // and the seconds are never shown.
  for (const auto& [d, text] : runs) EXPECT_EQ(elapsed(kNow - d, kNow), text) << d;
  // The times are unsigned, so subtracting a later start from the clock would wrap to an enormous
  // span instead of going below zero.
  EXPECT_EQ(elapsed(kNow + 90'000, kNow), "just now");  // a start ahead of the clock

  const std::string sixty(60, 'a');
  EXPECT_EQ(clip(sixty), sixty);
  // The limit of sixty includes the ellipsis: 61 characters become 59 and the mark.
  EXPECT_EQ(clip(sixty + "b"), std::string(59, 'a') + "…");
  // Cut at 59 characters, the spaces before the cut go.
  EXPECT_EQ(clip(std::string(55, 'a') + "     tail"), std::string(55, 'a') + "…");
  // Characters, not bytes: sixty two-byte letters are kept whole, sixty-one are cut.
  std::string letters;
  for (int i = 0; i < 60; ++i) letters += "é";
  EXPECT_EQ(clip(letters), letters);
  // substr counts bytes, so 59 letters of two bytes each are the first 118 bytes. A cut counted in
  // bytes would end far too early or split a letter.
  EXPECT_EQ(clip(letters + "é"), letters.substr(0, 59 * 2) + "…");
}

// The alpha values of the pixels whose centres lie between two distances of the icon's centre.
std::vector<int> alphas_between(const std::vector<std::uint8_t>& icon, double from, double to) {
  std::vector<int> out;
  const double centre = kIconSide / 2.0;
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // The half added to each coordinate moves from the pixel's corner to its centre, so the
      // distances are the same on all sides of the icon.
      const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      // Pixels lie row by row with four bytes each, and alpha is the fourth, hence the offset of
      // 3.
      if (d >= from && d <= to) out.push_back(icon[static_cast<std::size_t>((y * kIconSide + x) * 4 + 3)]);
    }
  }
  return out;
}
// An empty region gives -1, a value no alpha can have.
int icon_least(const std::vector<int>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }
int icon_most(const std::vector<int>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// What the picture must show, read by regions rather than single pixels: a black template whose
// ring goes all the way round, faint without a connection and solid with one, and a centre dot only
// while sessions run; nothing between dot and ring or outside the ring.
TEST(RunnerTray, TheIconIsARingThatFillsWithWork) {
  struct Tone {
    int tone;
    bool solid_ring;
    bool dot;
  };
  // The faint ring, the solid ring and the dot are separate expectations, because tones 1 and 2
  // share the ring and differ only in the dot.
  for (const Tone& t : {Tone{0, false, false}, Tone{1, true, false}, Tone{2, true, true}}) {
    SCOPED_TRACE(t.tone);
    const auto icon = render(t.tone);
    // This has to stop the test on a wrong size, since the region helper indexes the buffer
    // without checking bounds.
    ASSERT_EQ(icon.size(), static_cast<std::size_t>(kIconSide * kIconSide * 4));
    for (std::size_t i = 0; i < icon.size(); ++i) {
      if (i % 4 != 3) {
        ASSERT_EQ(icon[i], 0) << "colour channel " << i;
      }
    }
    // The bands leave space between them, for example from 10.5 to 12.5 and from 14 to 16, so
    // softened edge pixels are not judged and small changes in smoothing do not fail the test.
    const auto ring = alphas_between(icon, 12.5, 14.0);
    const auto gap = alphas_between(icon, 7.5, 10.5);
    // The upper distance of a full icon side lies beyond the corners, so every pixel from 16
    // outwards is included.
    const auto outside = alphas_between(icon, 16.0, kIconSide);
    const auto dot = alphas_between(icon, 0.0, 5.0);
    // Without this check an empty ring would pass the faint case, because -1 is below the limit of
    // 127.
    ASSERT_FALSE(ring.empty() || gap.empty() || outside.empty() || dot.empty());
    // The smallest alpha is the one that matters: a single transparent pixel in the band would
    // mean a break in the ring.
    EXPECT_GT(icon_least(ring), 0) << "the ring goes all the way round";
    if (t.solid_ring) {
      EXPECT_EQ(icon_least(ring), 255);
    } else {
      EXPECT_LE(icon_most(ring), 255 / 2) << "a faint ring";
    }
    EXPECT_EQ(icon_most(gap), 0);
    EXPECT_EQ(icon_most(outside), 0);
    if (t.dot) {
      EXPECT_EQ(icon_least(dot), 255);
    } else {
      EXPECT_EQ(icon_most(dot), 0);
    }
  }
}

TEST(RunnerTray, AComputerNotSetUpOffersTheSetUp) {
  // Default counts produce the text for no agents; the view takes the finished line and only puts
  // "Agents: " before it.
  const std::string agents = agents::Counts{}.line();
  const View v = view(unpaired(), agents, kNow);
  // Before pairing there is no capacity row, session list or runner submenu. The dashboard entry
  // stays under the same id and only changes its text, so a click on it needs no special case.
  EXPECT_EQ(ids(v.menu), (std::vector<std::string>{"headline", "-", "dashboard", "-", "agents-counts", "agents", "-",
                                                   "open-app", "quit"}));
  EXPECT_EQ(entry_named(v.menu, "dashboard")->text, "Set Up This Computer…");
  EXPECT_TRUE(entry_named(v.menu, "dashboard")->enabled);
  EXPECT_FALSE(entry_named(v.menu, "headline")->enabled);
  EXPECT_EQ(entry_named(v.menu, "agents-counts")->text, "Agents: No agents running here");
  EXPECT_EQ(v.tone, 0);
  EXPECT_EQ(v.title, "");
}

TEST(RunnerTray, ARunningRunnerListsItsSessionsAndItsControls) {
  // The same task details under other sandbox and task ids, so the rows stay distinct. With its
  // progress removed it must have no "doing" row, which the list of ids below confirms.
  SessionView plain = known_session();
  plain.sandboxId = "sb-3";
  plain.taskId = "t-3";
  plain.progress.reset();
  const View v = view(connected({known_session(), unknown_session(), plain}), "1 working", kNow);
  EXPECT_EQ(ids(v.menu),
            (std::vector<std::string>{"headline", "capacity", "-", "session:p-1:t-1", "doing:sb-1",
                                      "session-unknown:sb-2", "session:p-1:t-3", "-", "dashboard", "runner",
                                      "runner/restart", "runner/stop", "runner/-", "runner/log", "-", "agents-counts",
                                      "agents", "-", "open-app", "quit"}));
  // Three sessions against a concurrency of 4, followed by the mode.
  EXPECT_EQ(entry_named(v.menu, "capacity")->text, "3 of 4 running · container");
  const Entry* known = entry_named(v.menu, "session:p-1:t-1");
  EXPECT_EQ(known->text, "APP-7  Fix the login  ·  2h 5m");
  EXPECT_TRUE(known->enabled);
  // The four leading spaces set the row under its session. It is information only and therefore
  // disabled.
  EXPECT_EQ(entry_named(v.menu, "doing:sb-1")->text, "    40%");
  EXPECT_FALSE(entry_named(v.menu, "doing:sb-1")->enabled);
  const Entry* unknown = entry_named(v.menu, "session-unknown:sb-2");
  EXPECT_EQ(unknown->text, "OPS task 01234567  ·  just now");
  EXPECT_FALSE(unknown->enabled);
  EXPECT_EQ(entry_named(v.menu, "dashboard")->text, "Open Dashboard…");
  EXPECT_TRUE(entry_named(v.menu, "log")->enabled);
  EXPECT_EQ(entry_named(v.menu, "agents-counts")->text, "Agents: 1 working");
  // The title carries the number of sessions and is empty on a computer that is not set up.
  EXPECT_EQ(v.title, "3");
  EXPECT_EQ(v.tone, 2);
}

TEST(RunnerTray, TheRunnerSubmenuFollowsTheService) {
  Snapshot idle = connected();
  // Index 3 follows the headline, the capacity and a separator: the place where the first session
  // would otherwise be.
  EXPECT_EQ(ids(view(idle, "a", kNow).menu)[3], "no-sessions");
  idle.service.loaded = false;
  idle.live = false;
  idle.logPath.reset();
  const View stopped = view(idle, "a", kNow);
  std::vector<std::string> runner;
  for (const auto& id : ids(stopped.menu)) {
    if (id.starts_with("runner/")) runner.push_back(id);
  }
  // A stopped service offers start in place of restart and stop. The log row stays without a log
  // path but is disabled.
  EXPECT_EQ(runner, (std::vector<std::string>{"runner/start", "runner/-", "runner/log"}));
  EXPECT_FALSE(entry_named(stopped.menu, "log")->enabled);
  EXPECT_EQ(entry_named(stopped.menu, "capacity"), nullptr);  // only while the status is current
  // The three steps build on the same snapshot, so this one is both stopped and uninstalled, and
  // the whole submenu goes.
  idle.service.installed = false;
  EXPECT_EQ(entry_named(view(idle, "a", kNow).menu, "runner"), nullptr);
}

// The signature must change exactly when the drawn item does: a missed change leaves a stale
// menu, a needless one redraws every pass.
TEST(RunnerTray, TheSignatureChangesExactlyWhenWhatIsDrawnChanges) {
  // Each case may change any of the three inputs of a view: the snapshot, the agents line and the
  // clock.
  struct Case {
    const char* name;
    std::function<void(Snapshot&, std::string&, std::uint64_t&)> change;
    bool drawn;
  };
  const std::string long_text(70, 'x');
  // The base session is exactly 125 minutes old, so 20 more seconds still read "2h 5m", while 60
  // seconds make it "2h 6m". One case refers to the long text above, which must therefore live as
  // long as this table.
  const std::vector<Case> cases = {
      {"nothing", [](Snapshot&, std::string&, std::uint64_t&) {}, false},
      {"seconds pass", [](Snapshot&, std::string&, std::uint64_t& now) { now += 20'000; }, false},
      {"a minute passes", [](Snapshot&, std::string&, std::uint64_t& now) { now += 60'000; }, true},
      {"agents line", [](Snapshot&, std::string& line, std::uint64_t&) { line = "2 idle"; }, true},
      {"service stops", [](Snapshot& s, std::string&, std::uint64_t&) { s.service.loaded = false; }, true},
      {"new pid", [](Snapshot& s, std::string&, std::uint64_t&) { s.service.pid = 43; }, false},
      {"status rewritten", [](Snapshot& s, std::string&, std::uint64_t&) { s.status->updatedAt += 200; }, false},
      {"mode", [](Snapshot& s, std::string&, std::uint64_t&) { s.status->mode = sh::Mode::Process; }, true},
      {"capacity", [](Snapshot& s, std::string&, std::uint64_t&) { s.status->concurrency = 2; }, true},
      {"capacity of a stale status",
       [](Snapshot& s, std::string&, std::uint64_t&) {
         s.live = false;
         s.status->concurrency = 2;
       },
       true},  // the headline changes with the status going stale
      {"connection", [](Snapshot& s, std::string&, std::uint64_t&) { s.status->connection = sh::Connection::Reconnecting; },
       true},
      {"doing text", [](Snapshot& s, std::string&, std::uint64_t&) { s.sessions[0].progress->percent = 50; }, true},
      {"doing past what is shown",
       [&](Snapshot& s, std::string&, std::uint64_t&) { s.sessions[0].progress->current = long_text + "y"; }, false},
      {"no doing row", [](Snapshot& s, std::string&, std::uint64_t&) { s.sessions[0].progress.reset(); }, true},
      {"empty doing row",
       [](Snapshot& s, std::string&, std::uint64_t&) {
         // The base draws a progress row, so an empty step in place of the progress has to count
         // as a change, for the signature as well as the view.
         s.sessions[0].progress.reset();
         s.sessions[0].step = "";
       },
       true},
      {"sandbox", [](Snapshot& s, std::string&, std::uint64_t&) { s.sessions[0].sandboxId = "sb-9"; }, true},
      {"local task lost",
       [](Snapshot& s, std::string&, std::uint64_t&) {
         // The row's id contains the project, as in "session:p-1:t-1", so it cannot stay the same
         // once the project is unknown.
         s.sessions[0].localProjectId.reset();
         s.sessions[0].taskRef.reset();
       },
       true},
      {"session ends", [](Snapshot& s, std::string&, std::uint64_t&) { s.sessions.clear(); }, true},
      {"no log", [](Snapshot& s, std::string&, std::uint64_t&) { s.logPath.reset(); }, true},
      {"no log, no service",
       [](Snapshot& s, std::string&, std::uint64_t&) {
         s.service.installed = false;
         s.logPath.reset();
       },
       true},
      {"runner program moved", [](Snapshot& s, std::string&, std::uint64_t&) { s.binary = "/elsewhere"; }, false},
  };
  SessionView base_session = known_session();
  // Seventy characters are already more than a clipped text keeps, so the case that appends a "y"
  // changes only what has been cut off.
  base_session.progress->current = long_text;
  const Snapshot base = connected({base_session});
  for (const auto& c : cases) {
    Snapshot s = base;
    std::string line = "1 working";
    std::uint64_t now = kNow;
    c.change(s, line, now);
    const bool sig_changed = signature(s, line, now) != signature(base, "1 working", kNow);
    const bool view_changed = !(view(s, line, now) == view(base, "1 working", kNow));
    // This checks the table against the view, and the next line checks the signature against the
    // view. Anything newly drawn must therefore be added to the signature too.
    EXPECT_EQ(view_changed, c.drawn) << c.name;
    EXPECT_EQ(sig_changed, view_changed) << c.name;
  }
  // Without the service its log row is not drawn, so the log's presence does not count.
  Snapshot bare = base;
  bare.service.installed = false;
  Snapshot bare_no_log = bare;
  bare_no_log.logPath.reset();
  EXPECT_EQ(signature(bare, "a", kNow), signature(bare_no_log, "a", kNow));
  EXPECT_EQ(view(bare, "a", kNow), view(bare_no_log, "a", kNow));
}

TEST(RunnerTray, ThePollHandsOverOnlyAChangedView) {
  // The poller remembers across passes, so all of them must go through this one object and in this
  // order.
  Poller poller;
  std::vector<View> handed;
  const auto take = [&](View v) { handed.push_back(std::move(v)); };
  const Snapshot s = connected({known_session()});
  EXPECT_TRUE(poller.pass(s, "a", kNow, take));  // the first pass always applies
  EXPECT_FALSE(poller.pass(s, "a", kNow + 2'000, take));
  // A separately built but equal snapshot must not be handed over: what counts is the content, not
  // the object. Four seconds do not alter the elapsed text either.
  EXPECT_FALSE(poller.pass(connected({known_session()}), "a", kNow + 4'000, take));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], view(s, "a", kNow));
  // Only the agents line differs here, which is enough for a second view.
  EXPECT_TRUE(poller.pass(s, "b", kNow + 6'000, take));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(entry_named(handed[1].menu, "agents-counts")->text, "Agents: b");
  EXPECT_EQ(kPollEvery, std::chrono::seconds(2));
}

TEST(RunnerTray, EachItemIdNamesItsAction) {
  using K = Action::Kind;
  // The expected fields are the kind, the control word, the project and the task; empty braces
  // mean that the click does nothing. A session id splits at the first colon after its prefix, so
  // "session:p-1:t:with:colons" gives "p-1" and "t:with:colons", and one without a second colon
  // gives no action. Matching is exact, so "Start" is not "start".
  const std::vector<std::pair<std::string, Action>> cases = {
      {"log", {K::ShowLog, "", "", ""}},
      {"start", {K::Control, "start", "", ""}},
      {"stop", {K::Control, "stop", "", ""}},
      {"restart", {K::Control, "restart", "", ""}},
      {"quit", {K::Quit, "", "", ""}},
      {"agents", {K::OpenAgents, "", "", ""}},
      {"open-app", {K::OpenApp, "", "", ""}},
      {"dashboard", {K::OpenDashboard, "", "", ""}},
      {"session:p-1:t-1", {K::OpenTask, "", "p-1", "t-1"}},
      {"session:p-1:t:with:colons", {K::OpenTask, "", "p-1", "t:with:colons"}},
      {"session:no-task", {}},
      {"session-unknown:sb-2", {}},
      {"doing:sb-1", {}},
      {"headline", {}},
      {"capacity", {}},
      {"Start", {}},
      {"", {}},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(action_for(id), want) << id;
}

class RunnerTrayClicks : public ::testing::Test {
 protected:
  // Ends the jobs while the app and the shell still exist, since members are destroyed only after
  // this.
  void TearDown() override { jobs_.shutdown(); }
  shell::RecordingShell shell_;
  JobPool jobs_;
  // Built from the two members above, so it has to be declared after them.
  App app_{shell_, jobs_};
};

TEST_F(RunnerTrayClicks, ClicksOpenWindowsSendEventsAndQuit) {
  // No app window: the agents and task items do nothing.
  on_menu(app_, "agents");
  on_menu(app_, "session:p-1:t-1");
  EXPECT_TRUE(shell_.emitted().empty());
  shell_.add_window("main");
  on_menu(app_, "agents");
  on_menu(app_, "session:p-1:t-1");
  on_menu(app_, "session-unknown:sb-2");
  // Three clicks but two events: the session without a local task has nothing to open.
  ASSERT_EQ(shell_.emitted().size(), 2u);
  EXPECT_EQ(shell_.emitted()[0].event, "local-runner://open-agents");
  EXPECT_EQ(shell_.emitted()[0].label, "main");
  EXPECT_EQ(json::to_string(shell_.emitted()[0].payload), "{}");
  EXPECT_EQ(shell_.emitted()[1].event, "local-runner://open-task");
  EXPECT_EQ(json::to_string(shell_.emitted()[1].payload), R"({"projectId":"p-1","taskId":"t-1"})");

  // Drops whatever the earlier clicks recorded, so the next check sees only the effect of
  // "open-app".
  shell_.focus_calls.clear();
  on_menu(app_, "open-app");
  EXPECT_EQ(shell_.focus_calls, (std::vector<std::string>{"main"}));
  on_menu(app_, "dashboard");
  ASSERT_EQ(shell_.built.size(), 1u);
  EXPECT_EQ(shell_.built[0].label, "runner-dashboard");
  EXPECT_EQ(shell_.built[0].page, "index.html?view=runner-dashboard");
  on_menu(app_, "log");
  ASSERT_EQ(shell_.opened.size(), 1u);
  // The expected path comes from the same function the app uses, so the test does not depend on
  // the home folder it runs in.
  EXPECT_EQ(shell_.opened[0], sh::path_text(*sh::log_path()));
  EXPECT_TRUE(shell_.exit_requests.empty());
  on_menu(app_, "quit");
  // Exactly one request to exit, with code 0.
  EXPECT_EQ(shell_.exit_requests, (std::vector<std::optional<std::int32_t>>{0}));
}

}  // namespace
}  // namespace calvorine_lib::local_runner::tray
