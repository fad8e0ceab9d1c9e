// The runner's menu-bar item as a model: the icon's tone and picture, the headline, the menu with
// its item ids, the signature that decides a redraw, what a click does, and the 2 s poll.
// The model functions are pure (any thread); `on_menu` runs on the main loop; a `Poller` belongs to
// the one thread that polls (it keeps the last signature unguarded).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "local_runner/snapshot.h"

namespace calvorine_lib::local_runner::tray {

// The one status-bar item's id.
inline constexpr std::string_view kItemId = "local-runner";
inline constexpr std::chrono::seconds kPollEvery{2};
// The icon's side in pixels.
inline constexpr int kIconSide = 36;

// 2: connected with sessions; 1: connected, none running; 0: anything else.
int tone(const Snapshot& snap);
// 36 × 36 RGBA, black with the picture in alpha: a faint ring (0), a solid ring (1), a ring with a
// filled centre dot (2).
std::vector<std::uint8_t> render(int tone);

// "{machine} — {state}": the menu's first row and the tooltip's tail.
std::string headline(const Snapshot& snap);
// How long a session started at `started_at` has run at `now` (ms since the epoch): "just now",
// "12m" or "3h 5m".
std::string elapsed(std::uint64_t started_at, std::uint64_t now);
// At most 60 characters: a longer text is cut to 59, trailing white space dropped, "…" added.
std::string clip(std::string_view text);
// Everything the menu shows, in one text: equal texts draw the same menu.
std::string signature(const Snapshot& snap, std::string_view counts_line, std::uint64_t now);

struct Entry {
  enum class Kind : std::uint8_t { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = false;
  std::vector<Entry> children;  // a submenu's entries
  bool operator==(const Entry&) const = default;

  static Entry item(std::string id, std::string text, bool enabled);
  static Entry separator();
};

// What the item shows as a whole: menu, icon tone, title (the sessions' count, or empty), tooltip.
struct View {
  std::vector<Entry> menu;
  int tone = 0;
  std::string title;
  std::string tooltip;
  bool operator==(const View&) const = default;
};

// The whole item for this snapshot and agents line ("Agents: {counts_line}") at `now`.
View view(const Snapshot& snap, std::string_view counts_line, std::uint64_t now);

// What clicking an item id does.
struct Action {
  enum class Kind : std::uint8_t { Nothing, ShowLog, Control, Quit, OpenAgents, OpenApp, OpenDashboard, OpenTask };
  Kind kind = Kind::Nothing;
  std::string control;     // "start", "stop" or "restart"
  std::string project_id;  // of OpenTask
  std::string task_id;
  bool operator==(const Action&) const = default;
};
Action action_for(std::string_view id);

// Carries out the click of `id`; on the main loop. Start, stop and restart run on a thread of their
// own and the click returns at once; a failure is one "warning: could not …" line on standard error.
void on_menu(App& app, std::string_view id);

// The poll's memory between passes: a pass hands a view over only when its signature differs from
// the last one handed over (the first pass always does).
class Poller {
 public:
  using HandOver = std::function<void(View)>;
  // True when the view was handed over.
  bool pass(const Snapshot& snap, std::string_view counts_line, std::uint64_t now, const HandOver& hand_over);

 private:
  std::optional<std::string> last_;
};

}  // namespace calvorine_lib::local_runner::tray
