/*
 * Edits a copy of the shell's default menu and acts on the items it adds. app_menu removes the
 * system's Close Window items, then puts the program's own into File, View and Help, creating
 * whichever of these is absent. The item ids set there are the strings handle_menu_event compares,
 * so both must change together.
 */
#include "windows/menu.h"

#include <algorithm>
#include <string>

#include "util/log.h"
#include "windows/windows.h"

namespace calvorine_lib::windows {

namespace {

using shell::Menu;
using shell::MenuNode;

// Drops every '&', so "Close &Window" compares equal to "Close Window".
std::string without_mnemonics(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c != '&') out += c;
  }
  return out;
}

// Drops the system "Close Window" items, and then a separator left last in a submenu that lost one.
void drop_system_close(MenuNode& sub) {
  // Kept to tell whether anything was removed; a submenu that lost nothing keeps its trailing
  // separator.
  const auto before = sub.children.size();
  std::erase_if(sub.children, [](const MenuNode& n) {
    return n.kind == MenuNode::Kind::System && without_mnemonics(n.label) == "Close Window";
  });
  if (sub.children.size() == before) return;
  if (!sub.children.empty() && sub.children.back().is_separator()) sub.children.pop_back();
}

// Needs the exact title and answers null without a match. The pointer leads into menu.entries, so
// it must not be used after a top-level entry is inserted.
MenuNode* first_titled(Menu& menu, std::string_view title) {
  for (auto& n : menu.entries) {
    if (n.is_submenu() && n.label == title) return &n;
  }
  return nullptr;
}

}  // namespace

shell::Result<Menu> app_menu(const Menu& default_menu) {
  Menu menu = default_menu;
  // Only top-level submenus are searched, not submenus nested inside them.
  for (auto& entry : menu.entries) {
    if (entry.is_submenu()) drop_system_close(entry);
  }

  MenuNode new_window = MenuNode::item("new-window", "New Window", "CmdOrCtrl+N");
  MenuNode close_window = MenuNode::item("close-window", "Close Window", "CmdOrCtrl+Shift+W");
  MenuNode close_tab = MenuNode::item("close-tab", "Close Tab", "CmdOrCtrl+W");
  if (MenuNode* file = first_titled(menu, "File")) {
    // New Window and its separator go to the top of File, ahead of the shell's items; the two
    // close items go to the end.
    file->children.insert(file->children.begin(), new_window);
    file->children.insert(file->children.begin() + 1, MenuNode::separator());
    file->children.push_back(close_window);
    file->children.push_back(close_tab);
  } else {
    MenuNode created = MenuNode::submenu("__file_menu__", "File",
                                         {new_window, MenuNode::separator(), close_window, close_tab});
    // File becomes the second entry, or the first when the menu is empty; inserting past the end
    // would be undefined.
    const auto at = std::min<std::size_t>(1, menu.entries.size());
    menu.entries.insert(menu.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(created));
  }

  MenuNode zoom_in = MenuNode::item("zoom-in", "Zoom In", "CmdOrCtrl+=");
  MenuNode zoom_out = MenuNode::item("zoom-out", "Zoom Out", "CmdOrCtrl+-");
  MenuNode zoom_reset = MenuNode::item("zoom-reset", "Actual Size", "CmdOrCtrl+0");
  if (MenuNode* view = first_titled(menu, "View")) {
    view->children.insert(view->children.begin(), {zoom_in, zoom_out, zoom_reset, MenuNode::separator()});
  } else {
    MenuNode created = MenuNode::submenu("__view_menu__", "View", {zoom_in, zoom_out, zoom_reset});
    // View becomes the fourth entry, or the last in a shorter menu: with two entries the index is
    // 2.
    const auto at = std::min<std::size_t>(3, menu.entries.size());
    menu.entries.insert(menu.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(created));
  }

  MenuNode feedback = MenuNode::item("send-feedback", "Send Feedback\u2026");
  // Help is found by id, not by title as File and View are, and system entries are passed over.
  auto help = std::find_if(menu.entries.begin(), menu.entries.end(), [](const MenuNode& n) {
    return n.kind != MenuNode::Kind::System && n.id == shell::kHelpMenuId;
  });
  // An entry with the right id that is not a submenu cannot take the item, so a new Help is then
  // added at the end.
  if (help != menu.entries.end() && help->is_submenu()) {
    help->children.push_back(std::move(feedback));
  } else {
    menu.entries.push_back(MenuNode::submenu(std::string(shell::kHelpMenuId), "Help", {std::move(feedback)}));
  }
  return menu;
}

void handle_menu_event(App& app, std::string_view id) {
  // The id is passed on as it is, and tells zoom which of the three was chosen.
  if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
    zoom(app, id);
  } else if (id == "close-tab") {
    close_tab_or_window(app);
  } else if (id == "close-window") {
    close_focused_window(app);
  } else if (id == "new-window") {
    // A window that fails to open only leaves a warning in the log.
    if (auto opened = open_new_window(app); !opened) {
      calvorine_core::util::log_line("warning: could not open a new window: " + opened.error().message());
    }
  } else if (id == "send-feedback") {
    send_feedback(app);
  }
}

}  // namespace calvorine_lib::windows
