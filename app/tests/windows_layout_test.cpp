// Application windows: which labels count, reopening the saved layout, opening further windows,
// the live record of their geometry in "windows.json", the exit snapshot and the menu actions on
// the focused window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/app.h"
#include "lib/jobs.h"
#include "shell/recording_shell.h"
#include "windows/windows.h"

namespace calvorine_lib::windows {
namespace {

namespace fs = std::filesystem;
using shell::WindowEventKind;

// Gives each test its own layout directory, a recording shell in place of real windows, and an App
// that joins the two. Tests set up window state in the shell, send events or call the window
// functions, then look at the shell's records or at "windows.json".
class WindowsTest : public ::testing::Test {
 protected:
  // The process id and test name keep directories apart when tests run in parallel. Anything left
  // under the same name is removed first, and the window code's shared state is reset because it
  // outlives a single fixture.
  WindowsTest()
      : dir(fs::temp_directory_path() / ("calvorine-windows-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        app(sh, jobs, Context{}, [this] { return std::optional<fs::path>(dir); }) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    reset_for_tests();
  }
  ~WindowsTest() override { fs::remove_all(dir); }

  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the caller goes on.
  void write_layout(const std::string& text) { std::ofstream(dir / "windows.json", std::ios::binary) << text; }
  // A missing file reads as an empty string, not as an error.
  std::string read_layout() {
    std::ifstream in(dir / "windows.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A missing or unreadable layout gives an empty list, so check the size before using an index.
  std::vector<SavedWindow> file_windows() {
    auto parsed = calvorine_core::json::from_text<SavedWindows>(read_layout());
    return parsed ? parsed->windows : std::vector<SavedWindow>{};
  }
  // Only the label and kind are passed on. The geometry comes from the shell's window, so set that
  // up before calling this.
  void event(const std::string& label, WindowEventKind kind) { track_window_event(app, shell::WindowEvent{label, kind}); }
  // The two fixed false values are the maximized and fullscreen flags.
  static SavedWindow saved(std::string label, double x, double y, double w, double h, bool focused = false) {
    return SavedWindow{std::move(label), x, y, w, h, false, false, focused};
  }

  // The order of these members matters: app is built from sh and jobs and its callback reads dir,
  // so it must be built last and destroyed first.
  fs::path dir;
  shell::RecordingShell sh;
  JobPool jobs;
  App app;
};

// After "main-" only digits may follow, and the number must fit in 64 unsigned bits:
// 18446744073709551615 passes and one more fails. Leading zeros are accepted, signs are not, and
// case counts.
TEST_F(WindowsTest, ApplicationWindowLabels) {
  for (const char* yes : {"main", "main-2", "main-007", "main-18446744073709551615"}) EXPECT_TRUE(is_app_window(yes)) << yes;
  for (const char* no : {"main-", "main-x", "main-2a", "main-18446744073709551616", "Main", "runner-dashboard", "main-+1",
                         "main--1", ""}) {
    EXPECT_FALSE(is_app_window(no)) << no;
  }
}

// Covers no file, text that is not JSON, an empty list, labels that are not application windows,
// an entry without a height, and a repeated key. The entry without a height spoils the whole file:
// the valid "main-2" beside it is not opened either.
TEST_F(WindowsTest, NoUsableFileOpensOneFreshMainWindow) {
  for (const std::string& text : {std::string(), std::string("not json"), std::string(R"({"windows":[]})"),
                                 std::string(R"({"windows":[{"label":"runner-dashboard","x":1,"y":1,"width":9,"height":9},)"
                                             R"({"label":"main-","x":1,"y":1,"width":9,"height":9}]})"),
                                 std::string(R"({"windows":[{"label":"main-2","x":1,"y":1,"width":9,"height":9},)"
                                             R"({"label":"main","x":1,"y":1,"width":9}]})"),
                                 std::string(R"({"windows":[],"windows":[]})")}) {
    // A new shell and App for each case keep the count of built windows at one; the shared state
    // has to be reset again as well.
    shell::RecordingShell fresh;
    App a(fresh, jobs, Context{}, [this] { return std::optional<fs::path>(dir); });
    reset_for_tests();
    if (text.empty()) fs::remove(dir / "windows.json");
    else write_layout(text);
    ASSERT_TRUE(restore_windows(a).has_value());
    ASSERT_EQ(fresh.built.size(), 1u) << text;
    EXPECT_EQ(fresh.built[0].label, "main");
    EXPECT_EQ(fresh.built[0].page, "index.html");
    EXPECT_EQ(fresh.built[0].title, "Calvorine");
    EXPECT_EQ(fresh.built[0].width, 1280.0);
    EXPECT_EQ(fresh.built[0].height, 800.0);
    EXPECT_FALSE(fresh.built[0].x.has_value());
    // SESSION is shared and guarded by this mutex. Having no session and having one without live
    // windows are equally good here.
    std::lock_guard lock(SESSION_MUTEX);
    EXPECT_TRUE(!SESSION || SESSION->live.empty());  // not recorded before its first event
  }
}

// There is no layout file, so a fresh main window opens, this time with the page and title from
// the configuration instead of the defaults. It needs its own App because the context is handed
// over at construction.
TEST_F(WindowsTest, CompiledMainEntryIsUsedForTheMainWindow) {
  Context ctx;
  shell::WindowSpec main;
  main.label = "main";
  main.page = "app.html";
  main.title = "Configured";
  context::WindowSettings record;
  record.spec = main;
  ctx.config.app.windows.push_back(record);
  App a(sh, jobs, ctx, [this] { return std::optional<fs::path>(dir); });
  ASSERT_TRUE(restore_windows(a).has_value());
  ASSERT_EQ(sh.built.size(), 1u);
  EXPECT_EQ(sh.built[0].page, "app.html");
  EXPECT_EQ(sh.built[0].title, "Configured");
}

// "main-3" is second in the file but focused, so it is built last and raised at the end. Unknown
// keys such as "extra" are ignored, and flags left out, as for "main-2", do not make the file
// invalid.
TEST_F(WindowsTest, RestoreBuildsFocusedLastRaisesNextAndChecksMonitors) {
  write_layout(R"({"windows":[
    {"label":"main","x":10,"y":20,"width":800,"height":600,"focused":false,"extra":1},
    {"label":"main-3","x":5000,"y":5000,"width":700,"height":500,"focused":true,"maximized":true},
    {"label":"main-2","x":100,"y":100,"width":640,"height":480}]})");
  // The saved corner at 5000, 5000 lies outside this area, while 10, 20 and 100, 100 lie inside
  // and are kept.
  sh.monitor_list = std::vector<shell::Monitor>{{0, 0, 3840, 2160, 2.0}};  // 1920 x 1080 logical
  ASSERT_TRUE(restore_windows(app).has_value());
  ASSERT_EQ(sh.built.size(), 3u);
  EXPECT_EQ(sh.built[0].label, "main");
  EXPECT_EQ(sh.built[1].label, "main-2");
  EXPECT_EQ(sh.built[2].label, "main-3");
  EXPECT_EQ(sh.built[0].x, 10.0);
  EXPECT_EQ(sh.built[0].width, 800.0);
  EXPECT_FALSE(sh.built[2].x.has_value());  // off every monitor: the system places it
  EXPECT_EQ(sh.built[2].width, 700.0);
  EXPECT_TRUE(sh.built[2].maximized);
  ASSERT_FALSE(sh.focus_calls.empty());
  EXPECT_EQ(sh.focus_calls.back(), "main-3");
  // One more than the highest restored number, 3, so a new window cannot take a restored label.
  EXPECT_EQ(NEXT.load(), 4u);
  auto next = open_new_window(app);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, "main-4");
  EXPECT_EQ(sh.built.back().page, "index.html?window=fresh");
  std::lock_guard lock(SESSION_MUTEX);
  // The three restored windows count as live before any event, but the new "main-4" does not until
  // it reports one.
  EXPECT_EQ(SESSION->live.size(), 3u);
}

// No monitor list is set here, so the position that was dropped as off-screen in the test above is
// kept.
TEST_F(WindowsTest, SavedPositionsAreKeptWhenMonitorsCannotBeListed) {
  write_layout(R"({"windows":[{"label":"main","x":5000,"y":5000,"width":700,"height":500}]})");
  ASSERT_TRUE(restore_windows(app).has_value());
  EXPECT_EQ(sh.built[0].x, 5000.0);
}

// Entries without focus come first, and the focused ones follow in the order of the file. An empty
// list still gives one window to open.
TEST_F(WindowsTest, TwoFocusedEntriesAreBuiltLastInFileOrder) {
  EXPECT_EQ(windows_to_open({}).size(), 1u);
  auto order = windows_to_open({saved("main", 0, 0, 9, 9, true), saved("main-2", 0, 0, 9, 9),
                                saved("main-5", 0, 0, 9, 9, true)});
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0]->label, "main-2");
  EXPECT_EQ(order[1]->label, "main");
  EXPECT_EQ(order[2]->label, "main-5");
}

// "main" is built, "main-2" fails and "main-3" is not tried. Focus is only given once all windows
// are built, so no call is recorded.
TEST_F(WindowsTest, ABuildFailureStopsRestoreAndLeavesNoFocus) {
  write_layout(R"({"windows":[{"label":"main","x":1,"y":1,"width":90,"height":90},
                              {"label":"main-2","x":1,"y":1,"width":90,"height":90},
                              {"label":"main-3","x":1,"y":1,"width":90,"height":90}]})");
  sh.fail_build.insert("main-2");
  EXPECT_FALSE(restore_windows(app).has_value());
  ASSERT_EQ(sh.built.size(), 1u);
  EXPECT_TRUE(sh.focus_calls.empty());
}

// The numbers 2 and 3 are taken by open windows, so the first free label is "main-4".
TEST_F(WindowsTest, OpenNewWindowPassesOverLabelsAlreadyOpen) {
  sh.add_window("main-2");
  sh.add_window("main-3");
  auto label = open_new_window(app);
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(*label, "main-4");
  sh.fail_build.insert("main-5");
  EXPECT_FALSE(open_new_window(app).has_value());
  EXPECT_EQ(*open_new_window(app), "main-6");  // a failed number stays used
}

// Smallest means by text, not by number: "main-10" sorts before "main-2" because "1" comes before
// "2". Windows with other labels do not count, even when nothing else is open.
TEST_F(WindowsTest, AppWindowPrefersMainThenTheSmallestLabel) {
  EXPECT_FALSE(app_window(app).has_value());
  sh.add_window("runner-dashboard");
  sh.add_window("main-2");
  sh.add_window("main-10");
  EXPECT_EQ(app_window(app), "main-10");
  sh.add_window("main");
  EXPECT_EQ(app_window(app), "main");
}

// The shell reports physical pixels and the file holds logical ones. At scale 2, x is 2560 / 2 =
// 1280, y is 267 / 2 = 133.5 and the height is 1600 / 2 = 800. The full text is compared, so key
// order, indentation and the missing final newline are fixed too.
TEST_F(WindowsTest, TrackingWritesOnlyRealChangesWithTheFileFormat) {
  auto& w = sh.add_window("main");
  w.scale = 2.0;
  w.position = {2560, 267};
  w.size = {2560, 1600};
  event("main", WindowEventKind::Moved);
  EXPECT_EQ(read_layout(),
            "{\n  \"windows\": [\n    {\n      \"label\": \"main\",\n      \"x\": 1280.0,\n      \"y\": 133.5,\n"
            "      \"width\": 1280.0,\n      \"height\": 800.0,\n      \"maximized\": false,\n"
            "      \"fullscreen\": false,\n      \"focused\": false\n    }\n  ]\n}");
  // With the file gone, any later write would show by creating it again.
  fs::remove(dir / "windows.json");
  event("main", WindowEventKind::Unfocused);  // nothing changed: nothing written
  EXPECT_FALSE(fs::exists(dir / "windows.json"));
  EXPECT_FALSE(fs::exists(dir / "windows.json.tmp"));

  sh.add_window("runner-dashboard");
  event("runner-dashboard", WindowEventKind::Moved);
  EXPECT_FALSE(fs::exists(dir / "windows.json"));

  // At scale 2 this is half a logical pixel each way, so the change is dropped and the earlier
  // record stands.
  w.size = {1, 1};  // below one logical pixel
  event("main", WindowEventKind::Resized);
  EXPECT_FALSE(fs::exists(dir / "windows.json"));
}

// The normal size must survive so that a window can return to it. While maximized, only the flag
// changes and 800 by 600 stays on record, not 1920 by 1080.
TEST_F(WindowsTest, MaximisedAndMinimisedWindowsKeepTheirNormalGeometry) {
  auto& w = sh.add_window("main");
  w.position = {100, 50};
  w.size = {800, 600};
  event("main", WindowEventKind::Resized);
  w.maximized = true;
  w.size = {1920, 1080};
  event("main", WindowEventKind::Resized);
  ASSERT_EQ(file_windows().size(), 1u);
  EXPECT_EQ(file_windows()[0], (SavedWindow{"main", 100, 50, 800, 600, true, false, false}));
  // A minimized window leaves its whole record alone: maximized stays true in the file although
  // the window now says false.
  w.minimized = true;
  w.maximized = false;
  event("main", WindowEventKind::Resized);
  EXPECT_EQ(file_windows()[0], (SavedWindow{"main", 100, 50, 800, 600, true, false, false}));
  // A failed question counts as no.
  w.minimized = false;
  // With all three answers taken as no, the window counts as a normal one, so the new size is
  // recorded and the maximized flag is cleared.
  w.failing = {"maximized", "fullscreen", "minimized"};
  w.size = {900, 700};
  event("main", WindowEventKind::Resized);
  EXPECT_EQ(file_windows()[0], (SavedWindow{"main", 100, 50, 900, 700, false, false, false}));
  w.failing = {"scale"};
  w.size = {901, 701};
  event("main", WindowEventKind::Resized);
  EXPECT_EQ(file_windows()[0].width, 900.0);  // no frame, nothing recorded
}

// Focus on one window clears the flag on the other, so the file names one focused window. Losing
// focus clears nothing, which lets the next start raise the window used last.
TEST_F(WindowsTest, FocusMovesBetweenApplicationWindows) {
  sh.add_window("main");
  sh.add_window("main-2");
  event("main", WindowEventKind::Focused);
  event("main-2", WindowEventKind::Focused);
  auto all = file_windows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].focused);
  EXPECT_TRUE(all[1].focused);
  event("main-2", WindowEventKind::Unfocused);  // the focus went to another application
  EXPECT_TRUE(file_windows()[1].focused);
}

// A closed window leaves the record while another application window is open. The last one stays,
// so the next start has something to restore; the dashboard does not count as such a window.
TEST_F(WindowsTest, ClosingKeepsTheLastApplicationWindowOnRecord) {
  sh.add_window("main");
  sh.add_window("main-2");
  sh.add_window("runner-dashboard");
  event("main", WindowEventKind::Moved);
  event("main-2", WindowEventKind::Moved);
  // The window leaves the shell before its event is sent, so the tracker sees only those still
  // open.
  sh.drop_window("main-2");
  event("main-2", WindowEventKind::Destroyed);
  ASSERT_EQ(file_windows().size(), 1u);
  sh.drop_window("main");
  event("main", WindowEventKind::Destroyed);  // only the dashboard is left
  ASSERT_EQ(file_windows().size(), 1u);
  EXPECT_EQ(file_windows()[0].label, "main");
}

TEST_F(WindowsTest, ExitSnapshotWritesOpenWindowsOnceAndThenNothing) {
  auto& main = sh.add_window("main");
  sh.add_window("main-2");
  sh.add_window("main-3");
  event("main", WindowEventKind::Moved);
  event("main-2", WindowEventKind::Moved);
  event("main-3", WindowEventKind::Moved);
  sh.drop_window("main-3");
  event("main-3", WindowEventKind::Destroyed);
  // Moved without an event, so the 300 expected below can only come from the snapshot asking the
  // shell again.
  main.position = {300, 300};
  remember_on_exit(app);
  auto all = file_windows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].x, 300.0);
  // From here on the file must not change: neither further events, such as windows closing during
  // shutdown, nor a second snapshot may write to it.
  const std::string at_exit = read_layout();
  main.position = {400, 400};
  event("main", WindowEventKind::Moved);
  sh.drop_window("main-2");
  event("main-2", WindowEventKind::Destroyed);
  remember_on_exit(app);
  EXPECT_EQ(read_layout(), at_exit);
}

// When a frame cannot be read at exit, the last known record is used instead of dropping the
// window. For "main" that is its reported move, and for "main-2" the entry it was restored from,
// with its focus flag.
TEST_F(WindowsTest, AnExitWithoutReportedFramesKeepsTheSavedWindows) {
  write_layout(R"({"windows":[
    {"label":"main","x":10,"y":20,"width":800,"height":600},
    {"label":"main-2","x":100,"y":100,"width":640,"height":480,"focused":true}]})");
  ASSERT_TRUE(restore_windows(app).has_value());
  // A start without a screen: no window can tell its frame; one reports a move, one nothing.
  for (const char* label : {"main", "main-2"}) sh.window(label)->failing = {"scale", "position", "size"};
  auto& main = *sh.window("main");
  // The frame has to be readable while the move is handled, or nothing would be recorded; it is
  // made to fail again before the exit.
  main.failing.clear();
  main.position = {30, 40};
  event("main", WindowEventKind::Moved);
  main.failing = {"scale", "position", "size"};
  remember_on_exit(app);
  auto all = file_windows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].label, "main");
  EXPECT_EQ(all[0].x, 30.0);  // its last report
  EXPECT_EQ(all[1].label, "main-2");
  EXPECT_EQ(all[1].x, 100.0);  // the record it was restored from
  EXPECT_EQ(all[1].width, 640.0);
  EXPECT_TRUE(all[1].focused);
}

TEST_F(WindowsTest, TheLayoutFileIsThisUsersOnly) {
  // With no mask, the 0600 below must come from the code that writes the file. The old mask is put
  // back before the assertions, since a failed one leaves the test early and would pass the open
  // mask on to later tests.
  const mode_t old = ::umask(0);
  sh.add_window("main");
  event("main", WindowEventKind::Moved);
  ::umask(old);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "windows.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Zoom goes to whichever window has the focus, but feedback and closing a tab are sent only to
// application windows. For the dashboard, feedback does nothing and closing a tab closes the
// window itself.
TEST_F(WindowsTest, MenuActionsGoToTheFocusedWindow) {
  sh.add_window("main");
  sh.add_window("runner-dashboard");
  zoom(app, "zoom-in");  // nothing focused: nothing sent
  EXPECT_TRUE(sh.emitted().empty());
  sh.set_focus("runner-dashboard");
  zoom(app, "zoom-out");
  // The action must match exactly, so the trailing space means nothing is sent. Only the zoom-out
  // before it is recorded.
  zoom(app, "zoom-in ");
  send_feedback(app);
  ASSERT_EQ(sh.emitted().size(), 1u);
  EXPECT_EQ(sh.emitted()[0].label, "runner-dashboard");
  EXPECT_EQ(sh.emitted()[0].event, "menu://zoom-out");
  close_tab_or_window(app);
  EXPECT_EQ(sh.closed, (std::vector<std::string>{"runner-dashboard"}));
  sh.set_focus("main");
  close_tab_or_window(app);
  send_feedback(app);
  zoom(app, "zoom-reset");
  auto sent = sh.emitted();
  // The earlier zoom-out is still at index 0, so the three messages for "main" start at 1.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].event, "menu://close-tab");
  EXPECT_EQ(sent[2].event, "menu://send-feedback");
  EXPECT_EQ(sent[3].event, "menu://zoom-reset");
  EXPECT_TRUE(sent[3].payload.is_null());
  // Unlike closing a tab, this closes "main" directly without sending its page a message.
  close_focused_window(app);
  EXPECT_EQ(sh.closed.back(), "main");
}

// A failed send does not stop the caller: each of the three actions returns and leaves one line on
// stderr that names the window, the action and the reason.
TEST_F(WindowsTest, AFailedSendIsOneWarningLine) {
  sh.add_window("main");
  sh.set_focus("main");
  sh.fail_emit.insert("main");
  ::testing::internal::CaptureStderr();
  zoom(app, "zoom-in");
  close_tab_or_window(app);
  send_feedback(app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "warning: could not tell main to zoom: the page does not listen\n"
            "warning: could not tell main to close a Tab: the page does not listen\n"
            "warning: could not tell main to open feedback: the page does not listen\n");
}

}  // namespace
}  // namespace calvorine_lib::windows
