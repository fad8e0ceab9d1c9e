/*
 * Turns a snapshot into the menu-bar item, and a click on it back into something done.
 * `Poller::pass` compares the `signature` of the new snapshot with the last one and, when they
 * differ, hands over the `view` made from `menu_of`, `tone` and `headline`. The row ids tie the
 * two directions together: `menu_of` writes them and `action_for` reads them, so an id must change
 * in both. What a row shows must also enter `signature`, or a change in it will not redraw the
 * menu.
 */
#include "local_runner/tray.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "local_runner/commands.h"
#include "self_hosted/service.h"
#include "util/text.h"
#include "windows/windows.h"

namespace calvorine_lib::local_runner::tray {

namespace sh = calvorine_machine::self_hosted;

namespace {

constexpr std::string_view kNoMachineName = "This computer";

// The gate for what may be read from `status`: the tone and the capacity row trust its values only
// when this holds.
bool live_status(const Snapshot& snap) { return snap.status.has_value() && snap.live; }

std::string connection_text(sh::Connection c) {
  switch (c) {
    case sh::Connection::Connecting: return "Connecting…";
    case sh::Connection::Connected: return "Connected";
    case sh::Connection::Reconnecting: return "Reconnecting…";
    case sh::Connection::Refused: return "Refused — pair again";
    case sh::Connection::Stopped: return "Stopped";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // still warn about a new one left out.
  return "Stopped";
}

// The capacity row, shown while the runner's status is current.
std::optional<std::string> capacity_text(const Snapshot& snap) {
  if (!live_status(snap)) return std::nullopt;
  return std::to_string(snap.sessions.size()) + " of " + std::to_string(snap.status->concurrency) + " running · " +
         (snap.status->mode == sh::Mode::Container ? "container" : "process");
}

// The first form carries what `action_for` needs to open the task. The second does not begin with
// "session:", so it maps to no action, and its row is disabled too.
std::string session_row_id(const SessionView& s) {
  if (s.localProjectId) return "session:" + *s.localProjectId + ":" + s.taskId;
  return "session-unknown:" + s.sandboxId;
}

std::optional<std::string> clipped_doing(const SessionView& s) {
  auto doing = s.doing();
  if (!doing) return std::nullopt;
  return clip(*doing);
}

const char* truth(bool b) { return b ? "true" : "false"; }

// Shared by the paired and the unpaired menu, so the agents stay reachable on a computer that is
// not a runner.
void append_agents(std::vector<Entry>& menu, std::string_view counts_line) {
  menu.push_back(Entry::separator());
  menu.push_back(Entry::item("agents-counts", "Agents: " + std::string(counts_line), false));
  menu.push_back(Entry::item("agents", "Open Agents…", true));
}

void append_app_rows(std::vector<Entry>& menu) {
  menu.push_back(Entry::separator());
  menu.push_back(Entry::item("open-app", "Open Calvorine", true));
  menu.push_back(Entry::item("quit", "Quit Calvorine", true));
}

// Builds the rows from top to bottom. An unpaired computer gets a short menu that offers the setup
// and returns early, without capacity, sessions or runner controls.
std::vector<Entry> menu_of(const Snapshot& snap, std::string_view counts_line, std::uint64_t now) {
  std::vector<Entry> menu;
  menu.push_back(Entry::item("headline", headline(snap), false));
  if (!snap.paired) {
    menu.push_back(Entry::separator());
    menu.push_back(Entry::item("dashboard", "Set Up This Computer…", true));
    append_agents(menu, counts_line);
    append_app_rows(menu);
    return menu;
  }
  if (auto capacity = capacity_text(snap)) menu.push_back(Entry::item("capacity", *capacity, false));
  menu.push_back(Entry::separator());
  for (const auto& s : snap.sessions) {
    // A row can be clicked only when the session's task was found in a local project, as there is
    // nothing to open otherwise.
    menu.push_back(Entry::item(session_row_id(s), s.label() + "  ·  " + elapsed(s.startedAt, now),
                               s.localProjectId.has_value()));
    if (auto doing = clipped_doing(s)) menu.push_back(Entry::item("doing:" + s.sandboxId, "    " + *doing, false));
  }
  if (snap.sessions.empty()) menu.push_back(Entry::item("no-sessions", "No sessions running", false));
  menu.push_back(Entry::separator());
  menu.push_back(Entry::item("dashboard", "Open Dashboard…", true));
  // Without an installed service there is nothing to control, so the submenu is left out. A loaded
  // one offers restart and stop, one that is installed but not loaded only start.
  if (snap.service.installed) {
    Entry runner{Entry::Kind::Submenu, "runner", "Runner", true, {}};
    if (snap.service.loaded) {
      runner.children.push_back(Entry::item("restart", "Restart", true));
      runner.children.push_back(Entry::item("stop", "Stop", true));
    } else {
      runner.children.push_back(Entry::item("start", "Start", true));
    }
    runner.children.push_back(Entry::separator());
    runner.children.push_back(Entry::item("log", "Show Log", snap.logPath.has_value()));
    menu.push_back(std::move(runner));
  }
  append_agents(menu, counts_line);
  append_app_rows(menu);
  return menu;
}

// Opens, or shows again, the log with the desktop's opener; a failure is not reported.
void show_log(App& app) {
  const auto path = sh::log_path();
  if (!path) return;
  (void)app.shell().open(sh::path_text(*path));
}

// Runs the service command away from the main loop, which would otherwise stand still until it
// ended. The thread is detached and owns its text, since it outlives this call; the result is seen
// only through a later snapshot or a warning.
void control_apart(std::string action) {
  try {
    std::thread([action = std::move(action)] {
      if (auto r = sh::control(action); !r) {
        std::fprintf(stderr, "warning: could not %s the local runner: %s\n", action.c_str(), r.error().display().c_str());
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "warning: could not %s the local runner: %s\n", action.c_str(), e.what());
  }
}

}  // namespace

// A status that is missing or out of date gives 0 whatever connection it last recorded.
int tone(const Snapshot& snap) {
  if (!live_status(snap) || snap.status->connection != sh::Connection::Connected) return 0;
  return snap.sessions.empty() ? 1 : 2;
}

std::vector<std::uint8_t> render(int tone) {
  // Each pixel is sampled at 4 × 4 points, and the share that falls inside the shape becomes its
  // alpha, which smooths the edges. A pixel wholly on the faint ring sums to 16 × 0.45 = 7.2, and
  // 7.2 / 16 × 255 = 114.75 rounds to 115.
  constexpr double kSamples[] = {0.125, 0.375, 0.625, 0.875};
  const double ring = tone == 0 ? 0.45 : 1.0;
  // Starts as zeros, and only each fourth byte is written below, so the colour stays black.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kIconSide * kIconSide * 4), 0);
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      double sum = 0;
      for (const double a : kSamples) {
        for (const double b : kSamples) {
          // Distance from the sample to the centre of the 36-pixel square. The dot ends at 6.5 and
          // the ring runs from 11.5 to 15, so a clear gap lies between them.
          const double d = std::hypot(x + a - 18.0, y + b - 18.0);
          if (tone == 2 && d <= 6.5) sum += 1.0;
          else if (d >= 11.5 && d <= 15.0) sum += ring;
        }
      }
      const double alpha = std::clamp(std::round(sum / 16.0 * 255.0), 0.0, 255.0);
      rgba[static_cast<std::size_t>((y * kIconSide + x) * 4 + 3)] = static_cast<std::uint8_t>(alpha);
    }
  }
  return rgba;
}

// The order of the cases matters: a current status speaks for itself, and only without one do the
// older signs count. A refusal is still shown from an outdated status, because a runner that
// stopped after it needs a new pairing, not a start. A loaded service with no such sign is "Not
// responding".
std::string headline(const Snapshot& snap) {
  const std::string who =
      snap.machine && !snap.machine->name.empty() ? snap.machine->name : std::string(kNoMachineName);
  if (!snap.paired) return who + " — Not set up as a runner";
  std::string state;
  if (snap.status && snap.live) {
    state = connection_text(snap.status->connection);
  } else if (snap.status && snap.status->connection == sh::Connection::Refused) {
    state = "Refused — pair again";
  } else if (snap.outdated) {
    state = "Runner needs an update";
  } else if (snap.service.loaded) {
    state = "Not responding";
  } else {
    state = "Not running";
  }
  return who + " — " + state;
}

std::string elapsed(std::uint64_t started_at, std::uint64_t now) {
  // The subtraction is unsigned, so a start later than `now`, as after a clock change, would wrap
  // to a huge time; it counts as 0 and reads "just now".
  const std::uint64_t d = now > started_at ? now - started_at : 0;
  if (d <= 59'999) return "just now";
  // 11,100,000 ms is 3 whole hours and 185 minutes in all, and 185 % 60 = 5 gives "3h 5m". Minutes
  // are rounded down, so 3,599,999 ms is still "59m".
  if (d >= 3'600'000) return std::to_string(d / 3'600'000) + "h " + std::to_string(d / 60'000 % 60) + "m";
  return std::to_string(d / 60'000) + "m";
}

// Comparing byte sizes after a cut to 60 characters tells whether anything was cut off, without
// counting characters here. A text of 61 characters keeps 59 and gains the "…", so it ends at 60
// or fewer.
std::string clip(std::string_view text) {
  if (calvorine_core::util::cut_chars(text, 60).size() == text.size()) return std::string(text);
  std::string out = calvorine_core::util::cut_chars(text, 59);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out + "…";
}

// Takes the texts as the rows show them, so `elapsed` changes it once a minute for a running
// session and not at each poll.
std::string signature(const Snapshot& snap, std::string_view counts_line, std::uint64_t now) {
  // Beside what the menu's rows say, the capacity row (count, capacity and mode) and whether the
  // log row is enabled: a mode changed while the runner runs must redraw that row.
  std::string out = std::string(counts_line) + "|" + headline(snap) + "|" + truth(snap.paired) + "|" +
                    truth(snap.service.installed) + "|" + truth(snap.service.loaded) + "|" +
                    capacity_text(snap).value_or("0") + "|";
  bool first = true;
  for (const auto& s : snap.sessions) {
    if (!first) out += ";";
    first = false;
    const auto doing = clipped_doing(s);
    // "-" is no doing row; "+" opens the text of one, so an empty text differs from none.
    out += s.sandboxId + "|" + session_row_id(s) + "|" + s.label() + "|" + elapsed(s.startedAt, now) + "|" +
           (doing ? "+" + *doing : std::string("-"));
  }
  // Counts the log row as enabled only with the service installed, since the row stands in the
  // runner's submenu.
  out += std::string("|log:") + truth(snap.service.installed && snap.logPath.has_value());
  return out;
}

Entry Entry::item(std::string id, std::string text, bool enabled) {
  return Entry{Kind::Item, std::move(id), std::move(text), enabled, {}};
}

Entry Entry::separator() { return Entry{Kind::Separator, "", "", false, {}}; }

View view(const Snapshot& snap, std::string_view counts_line, std::uint64_t now) {
  View v;
  v.menu = menu_of(snap, counts_line, now);
  v.tone = tone(snap);
  // Left empty without sessions, so no "0" stands beside the icon.
  if (!snap.sessions.empty()) v.title = std::to_string(snap.sessions.size());
  v.tooltip = "Calvorine runner: " + headline(snap);
  return v;
}

Action action_for(std::string_view id) {
  using K = Action::Kind;
  if (id == "log") return {K::ShowLog, "", "", ""};
  if (id == "start" || id == "stop" || id == "restart") return {K::Control, std::string(id), "", ""};
  if (id == "quit") return {K::Quit, "", "", ""};
  if (id == "agents") return {K::OpenAgents, "", "", ""};
  if (id == "open-app") return {K::OpenApp, "", "", ""};
  if (id == "dashboard") return {K::OpenDashboard, "", "", ""};
  constexpr std::string_view kSession = "session:";
  // "session:p1:t9" opens task "t9" of project "p1". The cut is at the first colon, so a task id
  // may hold colons but a project id may not. An id without the second colon does nothing, like
  // the ids of the plain text rows.
  if (id.starts_with(kSession)) {
    const std::string_view rest = id.substr(kSession.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return {};
    return {K::OpenTask, "", std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
  }
  return {};
}

void on_menu(App& app, std::string_view id) {
  const Action action = action_for(id);
  switch (action.kind) {
    case Action::Kind::Nothing: return;
    case Action::Kind::ShowLog: show_log(app); return;
    case Action::Kind::Control: control_apart(action.control); return;
    case Action::Kind::Quit: app.shell().request_exit(0); return;
    case Action::Kind::OpenAgents: open_agents(app); return;
    case Action::Kind::OpenApp:
      // Without an application window there is nothing to focus, and the click has no effect.
      if (auto label = windows::app_window(app)) (void)app.shell().focus(*label);
      return;
    case Action::Kind::OpenDashboard:
      if (auto r = open_dashboard(app); !r) {
        std::fprintf(stderr, "warning: could not open the runner dashboard: %s\n", r.error().c_str());
      }
      return;
    case Action::Kind::OpenTask: open_task(app, action.project_id, action.task_id); return;
  }
}

bool Poller::pass(const Snapshot& snap, std::string_view counts_line, std::uint64_t now, const HandOver& hand_over) {
  std::string sig = signature(snap, counts_line, now);
  // Compared before the view is built, so a pass without change costs only the text.
  if (last_ && *last_ == sig) return false;
  hand_over(view(snap, counts_line, now));
  // Stored after the hand-over, so if that throws, the old signature stays and the next pass tries
  // again.
  last_ = std::move(sig);
  return true;
}

}  // namespace calvorine_lib::local_runner::tray
