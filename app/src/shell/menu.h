// The application menu as data: submenus, the application's own items and the shell's system
// items, with the shell's reserved ids. Plain values; built and edited on the main loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace calvorine_lib::shell {

// Reserved ids the shell gives its window and help menus.
inline constexpr std::string_view kWindowMenuId = "__window_menu__";
inline constexpr std::string_view kHelpMenuId = "__help_menu__";

struct MenuNode {
  enum class Kind : std::uint8_t { Item, System, Submenu };
  Kind kind = Kind::Item;
  std::string id;      // items and submenus; system items carry their role ("quit", "copy", ...)
  std::string label;   // item label or submenu title; a system separator has the empty label
  std::optional<std::string> accelerator{};
  bool enabled = true;
  std::vector<MenuNode> children{};  // submenus only

  bool is_submenu() const { return kind == Kind::Submenu; }
  bool is_separator() const { return kind == Kind::System && label.empty(); }
  bool operator==(const MenuNode&) const = default;

  static MenuNode item(std::string id, std::string label, std::optional<std::string> accelerator = {});
  static MenuNode system(std::string role, std::string label);
  static MenuNode separator();
  static MenuNode submenu(std::string id, std::string title, std::vector<MenuNode> children = {});
};

struct Menu {
  std::vector<MenuNode> entries{};
  bool operator==(const Menu&) const = default;
};

// The default menu the shell starts from: the application menu, File, Edit, View, the window
// menu and an empty Help menu, made of system items.
Menu standard_menu(std::string_view app_name);

// The menu as JSON for the pages: [{"kind","id","label","accelerator","enabled","children"}].
calvorine_core::json::Value menu_to_value(const Menu& menu);

// The node with that id anywhere in the menu (items and submenus), or nullptr.
const MenuNode* find_menu_node(const Menu& menu, std::string_view id);

}  // namespace calvorine_lib::shell
