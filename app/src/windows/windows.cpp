/*
 * Reopens the application windows of the last run, follows their geometry while the program runs
 * and stores it as JSON. restore_windows reads the file through load_saved, orders the entries
 * with windows_to_open and seeds SESSION with them. From then on track_window_event takes a
 * snapshot of the window an event names, updates the live map and saves it. remember_on_exit takes
 * the last snapshot and sets the exiting flag, after which later events leave the record alone.
 * SESSION_MUTEX guards the session, while NEXT is atomic and is used outside that lock.
 */
#include "windows/windows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "json/record.h"
#include "json/source.h"
#include "json/write.h"
#include "store/paths.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/replace_file.h"

namespace calvorine_core::json {
// An explicit specialisation has to be declared before the first use that would instantiate the
// template, so both stand ahead of the codec macros. The order of the fields is the order of the
// keys in the saved file.
template <>
constexpr auto record<calvorine_lib::windows::SavedWindow> =
    record_def("SavedWindow", field("label", &calvorine_lib::windows::SavedWindow::label),
               field("x", &calvorine_lib::windows::SavedWindow::x), field("y", &calvorine_lib::windows::SavedWindow::y),
               field("width", &calvorine_lib::windows::SavedWindow::width),
               field("height", &calvorine_lib::windows::SavedWindow::height),
               field("maximized", &calvorine_lib::windows::SavedWindow::maximized).or_default(),
               field("fullscreen", &calvorine_lib::windows::SavedWindow::fullscreen).or_default(),
               field("focused", &calvorine_lib::windows::SavedWindow::focused).or_default());
template <>
constexpr auto record<calvorine_lib::windows::SavedWindows> =
    record_def("SavedWindows", field("windows", &calvorine_lib::windows::SavedWindows::windows));
}  // namespace calvorine_core::json

namespace calvorine_lib::windows {

namespace json = calvorine_core::json;

CALVORINE_JSON_RECORD_IMPL(SavedWindow)
CALVORINE_JSON_RECORD_IMPL(SavedWindows)

std::mutex SESSION_MUTEX;
// Read and changed only with SESSION_MUTEX held. Being optional, it can go back to absent in
// reset_for_tests.
std::optional<Session> SESSION;
// Starts at 2, so the first extra window is "main-2"; the first window is plain "main" and has no
// number.
std::atomic<std::uint64_t> NEXT{2};

void reset_for_tests() {
  std::lock_guard lock(SESSION_MUTEX);
  SESSION.reset();
  NEXT = 2;
}

namespace {

constexpr std::string_view kFreshPage = "index.html";
constexpr std::string_view kNewWindowPage = "index.html?window=fresh";
constexpr std::string_view kTitle = "Calvorine";
constexpr double kDefaultWidth = 1280.0;
constexpr double kDefaultHeight = 800.0;

// The caller must hold SESSION_MUTEX and keep it for as long as it uses the reference, since
// reset_for_tests destroys the object behind it.
Session& session_locked() {
  if (!SESSION) SESSION.emplace();
  return *SESSION;
}

// The number n of "main-n", or none for any other label.
std::optional<std::uint64_t> window_number(std::string_view label) {
  constexpr std::string_view kPrefix = "main-";
  if (!label.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = label.substr(kPrefix.size());
  if (digits.empty()) return std::nullopt;
  // Checking each character first means no sign, space or letter gets as far as the conversion:
  // "main-12" gives 12, while "main-", "main-+3" and "main-1x" give none.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars reports an error for a value above 18446744073709551615, so a label with too many
  // digits is not an application window. Leading zeros pass: "main-007" gives 7.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

void raise_next(std::uint64_t at_least) {
  std::uint64_t cur = NEXT.load();
  // A failed exchange loads the current value into cur and the condition is tested again, so NEXT
  // only ever rises here. With NEXT at 6, a call with 4 changes nothing and a call with 9 makes it
  // 9.
  while (cur < at_least && !NEXT.compare_exchange_weak(cur, at_least)) {
  }
}

// Sets no position, so x and y stay as WindowSpec leaves them.
shell::WindowSpec fresh_spec(std::string label, std::string_view page) {
  shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.page = std::string(page);
  spec.title = std::string(kTitle);
  spec.width = kDefaultWidth;
  spec.height = kDefaultHeight;
  return spec;
}

struct Rect {
  double left, top, width, height;
};

// Tests a single point, halfway across the window and 14 logical pixels below its top. A window at
// x -300, y 50 and 800 wide is tested at (100, 64), so it counts as visible although its left part
// is off the screen.
bool on_some_monitor(const std::vector<Rect>& monitors, const SavedWindow& w) {
  const double px = w.x + w.width * 0.5;
  const double py = w.y + 14.0;
  for (const Rect& r : monitors) {
    // The left and top edges belong to a monitor and the right and bottom ones do not, so a point
    // on the border of two adjoining monitors falls on one of them.
    if (r.left <= px && px < r.left + r.width && r.top <= py && py < r.top + r.height) return true;
  }
  return false;
}

// The menu handlers return nothing, so a failed send ends as a log line and is not tried again.
void send_or_warn(App& app, const std::string& label, std::string_view event, std::string_view what) {
  auto sent = app.shell().emit_to(label, event, json::Value());
  if (!sent) {
    calvorine_core::util::log_line("warning: could not tell " + label + " to " + std::string(what) + ": " +
                                   sent.error().message());
  }
}

// A layout that does not read is moved aside before the next save writes a fresh one over it, so
// what the person had stays to look at.
void keep_unreadable(const std::filesystem::path& dir, const std::string& reason) {
  const auto from = dir / std::string(kLayoutFile);
  // The new name stays in the same folder, and the millisecond stamp keeps files set aside at
  // different times apart.
  const auto to = dir / (std::string(kLayoutFile) + ".unreadable-" + std::to_string(calvorine_core::util::now_ms()));
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  // After a failed rename the file is still under its own name, where a later save will replace
  // it.
  if (ec) {
    calvorine_core::util::log_line("warning: " + from.string() + " does not read (" + reason +
                                   ") and could not be kept aside: " + ec.message());
    return;
  }
  calvorine_core::util::log_line("warning: " + from.string() + " does not read (" + reason + "); it is kept as " +
                                 to.string() + " and the windows open as new");
}

}  // namespace

bool is_app_window(std::string_view label) { return label == "main" || window_number(label).has_value(); }

// A missing data folder or a file that does not open gives an empty list without touching the
// disk. Only text that fails to parse is moved aside.
std::vector<SavedWindow> load_saved(const App& app) {
  const auto dir = app.data_dir();
  if (!dir) return {};
  std::ifstream in(*dir / std::string(kLayoutFile), std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  auto parsed = json::from_text<SavedWindows>(buf.str());
  if (!parsed) {
    keep_unreadable(*dir, parsed.error().display());
    return {};
  }
  std::vector<SavedWindow> out;
  for (auto& w : parsed->windows) {
    // One entry with a foreign label is dropped alone; the others are still restored.
    if (is_app_window(w.label)) out.push_back(std::move(w));
  }
  return out;
}

// Saved windows "main" (focused), "main-2" and "main-3" come out as "main-2", "main-3", "main".
// restore_windows focuses the last one it builds, so the focused window has to be at the end.
std::vector<std::optional<SavedWindow>> windows_to_open(const std::vector<SavedWindow>& saved) {
  std::vector<std::optional<SavedWindow>> out;
  if (saved.empty()) {
    out.emplace_back();
    return out;
  }
  for (const auto& w : saved) {
    if (!w.focused) out.emplace_back(w);
  }
  for (const auto& w : saved) {
    if (w.focused) out.emplace_back(w);
  }
  return out;
}

// The map sorts labels as text, so "main-10" is written before "main-2". Map keys are not written,
// so each record must carry its own label, which snapshot sees to.
std::string layout_text(const LiveMap& live) {
  SavedWindows all;
  for (const auto& [label, w] : live) all.windows.push_back(w);
  // Held content keeps the declared key order, which the pretty printer then follows.
  auto held = json::parse_held(json::to_text(all));
  if (!held) return json::to_text(all);
  return json::to_string_pretty(*held);
}

// Callers in this file hold SESSION_MUTEX across the call, so files are written in the order in
// which the map changed.
void save(const App& app, const LiveMap& live) {
  const auto dir = app.data_dir();
  if (!dir) return;
  const std::string text = layout_text(live);
  if (!calvorine_core::store::paths::ensure_dir(*dir)) return;
  // A crash mid-write must leave the last whole layout, never a torn one.
  (void)calvorine_core::util::replace_file(*dir / std::string(kLayoutFile), text, 0600);
}

shell::Result<void> restore_windows(App& app) {
  shell::Shell& sh = app.shell();
  std::vector<Rect> monitors;
  if (auto listed = sh.monitors()) {
    for (const auto& m : *listed) {
      // Saved frames are in logical pixels, so the monitors are converted to match: a left edge at
      // 3840 with scale 2 becomes 1920. A scale of zero or less counts as 1, which avoids dividing
      // by it.
      const double s = m.scale > 0 ? m.scale : 1.0;
      monitors.push_back(Rect{static_cast<double>(m.x) / s, static_cast<double>(m.y) / s,
                              static_cast<double>(m.width) / s, static_cast<double>(m.height) / s});
    }
  }
  std::optional<shell::WindowSpec> main_config;
  if (const auto* record = app.context().config.window("main")) main_config = record->spec;
  std::optional<std::string> last_built;
  for (const auto& entry : windows_to_open(load_saved(app))) {
    const std::string label = entry ? entry->label : "main";
    // Only "main" takes its settings from the configuration; the other labels start from the
    // default specification.
    shell::WindowSpec spec = (label == "main" && main_config) ? *main_config : fresh_spec(label, kFreshPage);
    spec.label = label;
    if (entry) {
      spec.width = entry->width;
      spec.height = entry->height;
      // With no monitor list there is nothing to test against, so the saved position is kept.
      if (monitors.empty() || on_some_monitor(monitors, *entry)) {
        spec.x = entry->x;
        spec.y = entry->y;
      } else {
        // The configured specification of "main" may hold a position of its own, so it is cleared
        // too and the shell places the window.
        spec.x.reset();
        spec.y.reset();
      }
      spec.maximized = entry->maximized;
      spec.fullscreen = entry->fullscreen;
    }
    // The first failure ends the restore: windows already built stay open and the remaining
    // entries are not tried.
    if (auto built = sh.build_window(spec); !built) return built;
    // Restoring "main-5" raises NEXT to at least 6. The largest value is passed as it is, because
    // adding 1 would wrap to 0.
    if (auto n = window_number(label)) raise_next(*n == UINT64_MAX ? *n : *n + 1);
    if (entry) {
      // The lock is taken after build_window has returned, so an event handled during the build
      // can lock the non-recursive mutex itself. The stored entry is what snapshot later receives
      // as the previous record.
      std::lock_guard lock(SESSION_MUTEX);
      session_locked().live[label] = *entry;
    }
    last_built = label;
  }
  if (last_built) (void)sh.focus(*last_built);
  return {};
}

shell::Result<std::string> open_new_window(App& app) {
  shell::Shell& sh = app.shell();
  std::string label;
  do {
    // Each call to fetch_add hands out a different number, and the loop skips labels that are
    // already open. A number spent on a failed build is not given back.
    label = "main-" + std::to_string(NEXT.fetch_add(1));
  } while (sh.has_window(label));
  if (auto built = sh.build_window(fresh_spec(label, kNewWindowPage)); !built) return std::unexpected(built.error());
  (void)sh.focus(label);
  return label;
}

std::optional<std::string> app_window(App& app) {
  const auto labels = app.shell().window_labels();
  if (std::find(labels.begin(), labels.end(), "main") != labels.end()) return std::string("main");
  std::optional<std::string> best;
  for (const auto& l : labels) {
    // Labels compare as text, so without "main" the choice between "main-2" and "main-10" is
    // "main-10".
    if (is_app_window(l) && (!best || l < *best)) best = l;
  }
  return best;
}

// A window whose focus cannot be queried counts as unfocused. The result may be a window that is
// not an application window, so callers that care test it with is_app_window.
std::optional<std::string> focused_window(App& app) {
  for (const auto& l : app.shell().window_labels()) {
    if (app.shell().is_focused(l).value_or(false)) return l;
  }
  return std::nullopt;
}

// Divides physical pixels by the window's scale: at 1.5, a position of 300 becomes 200 and a width
// of 1920 becomes 1280.
std::optional<SavedWindow> frame(App& app, std::string_view label) {
  shell::Shell& sh = app.shell();
  auto scale = sh.scale_factor(label);
  auto pos = sh.outer_position(label);
  auto size = sh.inner_size(label);
  if (!scale || !pos || !size || *scale <= 0) return std::nullopt;
  SavedWindow w;
  w.label = std::string(label);
  w.x = static_cast<double>(pos->x) / *scale;
  w.y = static_cast<double>(pos->y) / *scale;
  w.width = static_cast<double>(size->width) / *scale;
  w.height = static_cast<double>(size->height) / *scale;
  // A size below one logical pixel is refused, so it never becomes the size to restore.
  if (w.width < 1.0 || w.height < 1.0) return std::nullopt;
  return w;
}

std::optional<SavedWindow> snapshot(App& app, std::string_view label, const std::optional<SavedWindow>& previous) {
  shell::Shell& sh = app.shell();
  const bool maximized = sh.is_maximized(label).value_or(false);
  const bool fullscreen = sh.is_fullscreen(label).value_or(false);
  const bool minimized = sh.is_minimized(label).value_or(false);
  std::optional<SavedWindow> out;
  if (maximized || fullscreen || minimized) {
    // A maximized, fullscreen or minimized window keeps its earlier geometry, so the normal size
    // survives: a 1000 by 700 window that is maximized stays 1000 by 700 with the flag set. The
    // current frame serves only when there is no earlier record.
    std::optional<SavedWindow> start = previous ? previous : frame(app, label);
    if (!start) return std::nullopt;
    out = *start;
    // A minimized window keeps the flags of its earlier record.
    if (!minimized) {
      out->maximized = maximized;
      out->fullscreen = fullscreen;
    }
  } else {
    out = frame(app, label);
    if (!out) return std::nullopt;
  }
  out->label = std::string(label);
  // Losing focus does not clear this flag, so it marks the application window that was focused
  // last, even while another program is in front.
  out->focused = previous ? previous->focused : false;
  return out;
}

void track_window_event(App& app, const shell::WindowEvent& event) {
  if (!is_app_window(event.label)) return;
  using K = shell::WindowEventKind;
  switch (event.kind) {
    case K::Resized:
    case K::Moved:
    case K::Focused:
    case K::Unfocused:
    case K::ScaleFactorChanged: {
      std::lock_guard lock(SESSION_MUTEX);
      Session& s = session_locked();
      // Without this, windows closing during shutdown would be taken out of the layout that was
      // just saved.
      if (s.exiting) return;
      std::optional<SavedWindow> previous;
      if (auto it = s.live.find(event.label); it != s.live.end()) previous = it->second;
      auto snap = snapshot(app, event.label, previous);
      if (!snap) return;
      // Set before the comparison below, so focusing the window that already holds the flag counts
      // as no change and writes nothing.
      if (event.kind == K::Focused) snap->focused = true;
      if (previous && *previous == *snap) return;
      if (event.kind == K::Focused) {
        // Clears every record first and stores the new one afterwards, which leaves exactly one
        // window marked as focused.
        for (auto& [label, w] : s.live) w.focused = false;
      }
      s.live[event.label] = *snap;
      save(app, s.live);
      return;
    }
    case K::Destroyed: {
      bool other_open = false;
      for (const auto& l : app.shell().window_labels()) {
        if (l != event.label && is_app_window(l)) other_open = true;
      }
      std::lock_guard lock(SESSION_MUTEX);
      Session& s = session_locked();
      // The last application window to go keeps its record, so the next start reopens it where it
      // was.
      if (s.exiting || !other_open) return;
      if (s.live.erase(event.label) > 0) save(app, s.live);
      return;
    }
    // A request is not yet a close; the record is removed when the window is destroyed.
    case K::CloseRequested:
      return;
  }
}

void remember_on_exit(App& app) {
  std::vector<std::string> open;
  for (const auto& l : app.shell().window_labels()) {
    if (is_app_window(l)) open.push_back(l);
  }
  std::lock_guard lock(SESSION_MUTEX);
  Session& s = session_locked();
  if (s.exiting) return;
  // Set before the check for open windows, so an exit with none open also stops the recording and
  // leaves the saved file as it is.
  s.exiting = true;
  if (open.empty()) return;
  LiveMap next;
  for (const auto& l : open) {
    std::optional<SavedWindow> previous;
    if (auto it = s.live.find(l); it != s.live.end()) previous = it->second;
    // A window that never reported its frame (a page not opened, a start without a screen) keeps
    // the record it was restored from, so the next start reopens it.
    if (auto snap = snapshot(app, l, previous)) next[l] = *snap;
    else if (previous) next[l] = *previous;
  }
  // The map is replaced as a whole, which drops records of windows that are no longer open.
  s.live = std::move(next);
  save(app, s.live);
}

void send_feedback(App& app) {
  auto label = focused_window(app);
  if (!label || !is_app_window(*label)) return;
  send_or_warn(app, *label, "menu://send-feedback", "open feedback");
}

// Unlike send_feedback, this reaches any focused window, not just application windows. An unknown
// id does nothing.
void zoom(App& app, std::string_view id) {
  std::string_view event;
  if (id == "zoom-in") event = "menu://zoom-in";
  else if (id == "zoom-out") event = "menu://zoom-out";
  else if (id == "zoom-reset") event = "menu://zoom-reset";
  else return;
  auto label = focused_window(app);
  if (!label) return;
  send_or_warn(app, *label, event, "zoom");
}

void close_tab_or_window(App& app) {
  auto label = focused_window(app);
  if (!label) return;
  // The page of an application window decides what to close, so it is only told; any other window
  // is closed directly.
  if (is_app_window(*label)) {
    send_or_warn(app, *label, "menu://close-tab", "close a Tab");
    return;
  }
  (void)app.shell().close(*label);
}

void close_focused_window(App& app) {
  if (auto label = focused_window(app)) (void)app.shell().close(*label);
}

}  // namespace calvorine_lib::windows
