#include "shell/menu.h"

#include <utility>

namespace calvorine_lib::shell {

namespace json = calvorine_core::json;

MenuNode MenuNode::item(std::string id, std::string label, std::optional<std::string> accelerator) {
  MenuNode n;
  n.kind = Kind::Item;
  n.id = std::move(id);
  n.label = std::move(label);
  n.accelerator = std::move(accelerator);
  return n;
}

MenuNode MenuNode::system(std::string role, std::string label) {
  MenuNode n;
  n.kind = Kind::System;
  n.id = std::move(role);
  n.label = std::move(label);
  return n;
}

MenuNode MenuNode::separator() { return system("separator", ""); }

MenuNode MenuNode::submenu(std::string id, std::string title, std::vector<MenuNode> children) {
  MenuNode n;
  n.kind = Kind::Submenu;
  n.id = std::move(id);
  n.label = std::move(title);
  n.children = std::move(children);
  return n;
}

Menu standard_menu(std::string_view app_name) {
  using N = MenuNode;
  Menu m;
  m.entries.push_back(N::submenu("__app_menu__", std::string(app_name),
                                 {N::system("about", "About " + std::string(app_name)), N::separator(),
                                  N::system("services", "Services"), N::separator(),
                                  N::system("hide", "Hide " + std::string(app_name)),
                                  N::system("hide_others", "Hide Others"), N::separator(),
                                  N::system("quit", "Quit " + std::string(app_name))}));
  m.entries.push_back(N::submenu("__file_menu__", "File", {N::system("close_window", "Close Window")}));
  m.entries.push_back(N::submenu("__edit_menu__", "Edit",
                                 {N::system("undo", "Undo"), N::system("redo", "Redo"), N::separator(),
                                  N::system("cut", "Cut"), N::system("copy", "Copy"), N::system("paste", "Paste"),
                                  N::system("select_all", "Select All")}));
  m.entries.push_back(N::submenu("__view_menu__", "View", {N::system("fullscreen", "Toggle Full Screen")}));
  m.entries.push_back(N::submenu(std::string(kWindowMenuId), "Window",
                                 {N::system("minimize", "Minimize"), N::system("maximize", "Zoom"),
                                  N::separator(), N::system("close_window", "Close Window")}));
  m.entries.push_back(N::submenu(std::string(kHelpMenuId), "Help"));
  return m;
}

namespace {

std::string_view kind_name(MenuNode::Kind k) {
  switch (k) {
    case MenuNode::Kind::Item: return "item";
    case MenuNode::Kind::System: return "system";
    case MenuNode::Kind::Submenu: return "submenu";
  }
  return "item";
}

json::Value node_value(const MenuNode& n) {
  json::Object o;
  o.emplace_back("kind", json::Value(kind_name(n.kind)));
  o.emplace_back("id", json::Value(n.id));
  o.emplace_back("label", json::Value(n.label));
  o.emplace_back("accelerator", n.accelerator ? json::Value(*n.accelerator) : json::Value());
  o.emplace_back("enabled", json::Value(n.enabled));
  json::Array children;
  for (const auto& c : n.children) children.push_back(node_value(c));
  o.emplace_back("children", json::Value(std::move(children)));
  return json::Value::object(std::move(o));
}

const MenuNode* find_in(const std::vector<MenuNode>& nodes, std::string_view id) {
  for (const auto& n : nodes) {
    if (n.kind != MenuNode::Kind::System && n.id == id) return &n;
    if (const auto* hit = find_in(n.children, id)) return hit;
  }
  return nullptr;
}

}  // namespace

json::Value menu_to_value(const Menu& menu) {
  json::Array a;
  for (const auto& n : menu.entries) a.push_back(node_value(n));
  return json::Value(std::move(a));
}

const MenuNode* find_menu_node(const Menu& menu, std::string_view id) { return find_in(menu.entries, id); }

}  // namespace calvorine_lib::shell
