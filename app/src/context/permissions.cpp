/*
 * Builds the table of shell commands that a page may call and answers questions against it. The
 * manifest builders fill a catalogue of permissions and default sets; `resolve` walks a
 * capability's references through `Collector`, which flattens nested sets into command keys and
 * scope lists, and turns these into grants. `Authority` takes both results by value and its const
 * methods just read them. Lookups go by exact module key, and a shell command without a matching
 * grant is refused. A misspelt reference in the capability therefore makes `build_authority` fail,
 * before a page has made a call.
 */
#include "context/permissions.h"

#include <algorithm>
#include <initializer_list>

namespace calvorine_lib::context {

namespace json = calvorine_core::json;

namespace {

// "set_title" -> "set-title": how a permission's identifier spells its command.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The identifier's tail and the command are separate because they may differ: ("allow", "ask",
// "message") gives the identifier "allow-ask" with "message" in its allow list. The command keeps
// its underscores, the spelling `check` looks up. A word other than "allow" lands in the deny
// list.
Permission one_command(std::string_view word, std::string_view identifier_tail, std::string_view command) {
  Permission p;
  p.identifier = std::string(word) + "-" + hyphenated(identifier_tail);
  if (word == "allow") p.commands.allow.emplace_back(command);
  else p.commands.deny.emplace_back(command);
  return p;
}

void add(Manifest& m, Permission p) {
  // The key is copied out first, since `p` is moved from in the next statement. `emplace` keeps
  // the entry already there, so a second permission with the same identifier is dropped without
  // notice.
  std::string id = p.identifier;
  m.permissions.emplace(std::move(id), std::move(p));
}

// A module whose every command has one allowing and one denying permission; the default set
// lists commands whose "allow-" permission it holds, in the set's own order.
Manifest plain_module(std::initializer_list<std::string_view> commands, std::initializer_list<std::string_view> defaults) {
  Manifest m;
  for (std::string_view c : commands) {
    add(m, one_command("allow", c, c));
    add(m, one_command("deny", c, c));
  }
  PermissionSet set{"default", "", {}};
  // Members carry no module key; `Collector::set` puts it in front when the set is resolved.
  // Nothing here compares the defaults with the commands: a default missing from the first list
  // fails later, in `resolve`, as an unknown permission.
  for (std::string_view c : defaults) set.permissions.push_back("allow-" + hyphenated(c));
  m.default_set = std::move(set);
  return m;
}

// Each name here becomes a reference in the core's default set, so it needs an entry under
// `core_key` in `permission_catalogue`; without one, resolving "shell:default" fails.
constexpr std::string_view kCoreModules[] = {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

// "window" gives "shell:window". The colon inside the key is why `split_reference` cuts at the
// last colon and not the first.
std::string core_key(std::string_view module) { return std::string(kCoreKey) + ":" + std::string(module); }

// The default set leaves out commands such as `app_show` and `set_app_theme`; a capability gets
// one of those by naming it, as in "shell:app:allow-app-show".
Manifest app_module() {
  return plain_module({"version", "name", "shell_version", "identifier", "bundle_type", "app_show", "app_hide",
                       "default_window_icon", "fetch_data_store_identifiers", "remove_data_store", "set_app_theme",
                       "set_dock_visibility", "supports_multiple_windows", "register_listener", "remove_listener"},
                      {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                       "remove_listener", "supports_multiple_windows"});
}

Manifest event_module() {
  return plain_module({"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"});
}

Manifest image_module() {
  return plain_module({"new", "from_bytes", "from_path", "rgba", "size"}, {"new", "from_bytes", "from_path", "rgba", "size"});
}

Manifest menu_module() {
  // `auto` makes this a list of `const char*`, which does not convert to the list of string views
  // that `plain_module` takes; hence the same steps written out here. The one list serves both the
  // permissions and the default set, so a command added to it is also granted by default.
  auto all = {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items",
              "get", "popup", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu", "set_as_help_menu",
              "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked",
              "set_icon"};
  Manifest m;
  for (std::string_view c : all) {
    add(m, one_command("allow", c, c));
    add(m, one_command("deny", c, c));
  }
  PermissionSet set{"default", "", {}};
  for (std::string_view c : all) set.permissions.push_back("allow-" + hyphenated(c));
  m.default_set = std::move(set);
  return m;
}

Manifest path_module() {
  return plain_module({"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
                      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
}

Manifest resources_module() { return plain_module({"close"}, {"close"}); }

Manifest tray_module() {
  return plain_module({"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                       "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                       "set_visible"},
                      {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                       "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                       "set_visible"});
}

// Creating, moving, closing and zooming stay outside the default set, which is why
// `window_capability` names `allow-set-webview-zoom` separately.
Manifest webview_module() {
  return plain_module({"create_webview", "create_webview_window", "get_all_webviews", "webview_position", "webview_size",
                       "set_webview_position", "set_webview_size", "set_webview_zoom", "set_webview_background_color",
                       "set_webview_focus", "set_webview_auto_resize", "webview_show", "webview_hide", "webview_close",
                       "reparent", "print", "clear_all_browsing_data", "internal_toggle_devtools"},
                      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
}

// The second list, the default set, holds the commands of the reading group plus
// `internal_toggle_maximize`. A command that changes a window otherwise needs its own reference,
// as `window_capability` gives for close, destroy, title and theme.
Manifest window_module() {
  return plain_module(
      {// reading
       "title", "theme", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
       "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
       "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "activity_name",
       "scene_identifier", "cursor_position", "current_monitor", "primary_monitor", "monitor_from_point",
       "available_monitors", "get_all_windows",
       // creating and ending
       "create", "show", "hide", "close", "destroy",
       // state
       "maximize", "unmaximize", "toggle_maximize", "internal_toggle_maximize", "minimize", "unminimize",
       "set_fullscreen", "set_simple_fullscreen",
       // focus and attention
       "set_focus", "request_user_attention",
       // size and position
       "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position", "center",
       // what the user may do
       "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_enabled", "set_focusable",
       // placement
       "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces", "set_skip_taskbar",
       "set_content_protected",
       // appearance
       "set_title", "set_title_bar_style", "set_decorations", "set_shadow", "set_effects", "set_background_color",
       "set_theme", "set_icon", "set_overlay_icon", "set_badge_count", "set_badge_label", "set_progress_bar",
       // cursor
       "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_ignore_cursor_events",
       // dragging
       "start_dragging", "start_resize_dragging"},
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
       "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
       "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
       "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
       "internal_toggle_maximize"});
}

Manifest dialog_plugin() {
  Manifest m;
  // Asking and confirming are message boxes with other buttons: the same command.
  for (std::string_view purpose : {"ask", "confirm", "message"}) {
    // Three identifiers share one command: "allow-ask" and "allow-confirm" grant `message` just as
    // "allow-message" does, and "deny-ask" would refuse message boxes of all three kinds. The
    // command table has no key for `ask` or `confirm`.
    add(m, one_command("allow", purpose, "message"));
    add(m, one_command("deny", purpose, "message"));
  }
  for (std::string_view c : {"open", "save"}) {
    add(m, one_command("allow", c, c));
    add(m, one_command("deny", c, c));
  }
  // "allow-message" is enough for asking and confirming too, since they resolve to the same
  // command.
  m.default_set = PermissionSet{"default", "", {"allow-message", "allow-save", "allow-open"}};
  return m;
}

Manifest notification_plugin() {
  auto all = {"is_permission_granted", "request_permission", "permission_state", "check_permissions", "notify", "show",
              "batch", "get_pending", "cancel", "get_active", "remove_active", "register_action_types",
              "register_listener", "create_channel", "delete_channel", "list_channels"};
  Manifest m;
  PermissionSet set{"default", "", {}};
  for (std::string_view c : all) {
    add(m, one_command("allow", c, c));
    add(m, one_command("deny", c, c));
    // The default set grows in the same loop as the permissions, so a command added to the list
    // above is granted to whoever holds "notification:default".
    set.permissions.push_back("allow-" + hyphenated(c));
  }
  m.default_set = std::move(set);
  return m;
}

// These are matched by `label_matches`, character by character and with case: "tel:*" accepts
// "tel:112" and also the bare "tel:", but not "TEL:112".
constexpr std::string_view kOpenerUrlPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

Manifest opener_plugin() {
  Manifest m;
  for (std::string_view c : {"open_url", "open_path", "reveal_item_in_dir"}) {
    add(m, one_command("allow", c, c));
    add(m, one_command("deny", c, c));
  }
  // This permission names no command and carries just a scope. Resolving it adds no key to the
  // table; it fills the opener's URL lists that `opener_allows` reads.
  Permission urls;
  urls.identifier = "allow-default-urls";
  PermissionScope scope;
  // The optional list has to exist before the loop appends to it. The deny list stays unset, so
  // `Collector::permission` adds nothing to the denials.
  scope.allow.emplace();
  for (std::string_view pattern : kOpenerUrlPatterns) {
    json::Object entry;
    entry.emplace_back("url", json::Value(pattern));
    scope.allow->push_back(json::Value::object(std::move(entry)));
  }
  urls.scope = std::move(scope);
  add(m, std::move(urls));
  // `open_path` has permissions above but is not in the default set; a capability has to name
  // "opener:allow-open-path" to grant it.
  m.default_set = PermissionSet{"default", "", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}};
  return m;
}

Manifest process_plugin() { return plain_module({"exit", "restart"}, {"exit", "restart"}); }

Manifest updater_plugin() {
  return plain_module({"check", "download", "install", "download_and_install"},
                      {"check", "download", "install", "download_and_install"});
}

// The core has no permissions of its own, just a set that points at the other modules:
// "shell:default" leads to "shell:path:default", "shell:event:default" and so on in the order of
// `kCoreModules`.
Manifest core_manifest() {
  Manifest m;
  PermissionSet set{"default", "", {}};
  for (std::string_view module : kCoreModules) set.permissions.push_back(core_key(module) + ":default");
  m.default_set = std::move(set);
  return m;
}

// Splits "a:b:c" into the module key (everything but the last part) and the last part; a
// reference without a colon names a module's default set.
std::pair<std::string, std::string> split_reference(std::string_view ref) {
  // "shell:window:allow-close" gives "shell:window" and "allow-close"; "dialog" gives "dialog" and
  // "default". A core module's default set has to be written in full, "shell:window:default",
  // because "shell:window" splits into the module "shell" and the name "window".
  const auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {std::string(ref), "default"};
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

// Gathers what a walk over references finds. Repeated keys stay in the lists, and `resolve`
// reduces them to one grant. The catalogue is held by reference and must outlive the collector.
// After an error the lists hold what was found up to then and are not meant for use.
struct Collector {
  const Catalogue& catalogue;
  std::vector<CommandKey> allowed;
  std::vector<CommandKey> denied;
  std::map<std::string, ScopeLists, std::less<>> scopes;

  // Cannot fail; it returns an `expected` so that `reference` can pass its result straight on.
  // Scope entries are appended under the module's key, so several permissions of one module add
  // up, and one reached twice leaves its entries twice.
  std::expected<void, ResolveError> permission(const std::string& module, const Permission& p) {
    for (const auto& c : p.commands.allow) allowed.push_back(CommandKey{module, c});
    for (const auto& c : p.commands.deny) denied.push_back(CommandKey{module, c});
    if (p.scope) {
      ScopeLists& lists = scopes[module];
      if (p.scope->allow) lists.allow.insert(lists.allow.end(), p.scope->allow->begin(), p.scope->allow->end());
      if (p.scope->deny) lists.deny.insert(lists.deny.end(), p.scope->deny->begin(), p.scope->deny->end());
    }
    return {};
  }

  std::expected<void, ResolveError> reference(std::string_view ref, int depth) {
    // The capability's own references start at 0 and `set` adds one per level: "shell:default" is
    // 0, "shell:window:default" 1, "shell:window:allow-title" 2. The limit also ends the recursion
    // when a set contains itself, directly or through others.
    if (depth > 4) return std::unexpected(ResolveError{"permission sets nest too deep at `" + std::string(ref) + "`"});
    auto [module, name] = split_reference(ref);
    auto mit = catalogue.find(module);
    if (mit == catalogue.end()) return std::unexpected(ResolveError{"no module `" + module + "` for `" + std::string(ref) + "`"});
    const Manifest& m = mit->second;
    // The order decides between equal names: the default set first, then a named set, then a
    // single permission. In a manifest without a default set, "default" is looked up like any
    // other name.
    if (name == "default" && m.default_set) return set(module, *m.default_set, depth);
    if (auto sit = m.permission_sets.find(name); sit != m.permission_sets.end()) return set(module, sit->second, depth);
    if (auto pit = m.permissions.find(name); pit != m.permissions.end()) return permission(module, pit->second);
    return std::unexpected(ResolveError{"module `" + module + "` has no permission `" + name + "`"});
  }

  // Expands a set by sending its members back through `reference`, so a member may itself be a
  // set. "allow-close" in "shell:resources" becomes "shell:resources:allow-close". The first
  // member that fails ends the walk with its error.
  std::expected<void, ResolveError> set(const std::string& module, const PermissionSet& s, int depth) {
    for (const auto& member : s.permissions) {
      // The core's set names other modules' sets by their keys; the others name their own.
      const std::string ref = member.find(':') != std::string::npos ? member : module + ":" + member;
      if (auto done = reference(ref, depth + 1); !done) return done;
    }
    return {};
  }
};

// A local grant never serves a remote page, and a remote grant never serves the application's own.
// The grants `resolve` makes have the default context, which is local, so they refuse remote pages
// whatever the window.
bool origin_agrees(const ExecutionContext& context, const Origin& origin) {
  if (context.kind == ExecutionContext::Kind::Local) return origin.local;
  return !origin.local && label_matches(context.url_pattern, origin.url);
}

// An empty list matches nothing, so a grant without webview patterns applies through its window
// patterns alone.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return label_matches(p, label); });
}

}  // namespace

// Plugins are entered under their bare names and core modules under "shell:" keys.
// `Authority::refusal` relies on this to tell a plugin's name from a core module's short name.
Catalogue permission_catalogue() {
  Catalogue c;
  c.emplace(std::string(kCoreKey), core_manifest());
  c.emplace(core_key("app"), app_module());
  c.emplace(core_key("event"), event_module());
  c.emplace(core_key("image"), image_module());
  c.emplace(core_key("menu"), menu_module());
  c.emplace(core_key("path"), path_module());
  c.emplace(core_key("resources"), resources_module());
  c.emplace(core_key("tray"), tray_module());
  c.emplace(core_key("webview"), webview_module());
  c.emplace(core_key("window"), window_module());
  c.emplace("dialog", dialog_plugin());
  c.emplace("notification", notification_plugin());
  c.emplace("opener", opener_plugin());
  c.emplace("process", process_plugin());
  c.emplace("updater", updater_plugin());
  return c;
}

Capability window_capability() {
  Capability cap;
  // "main-*" matches "main-2" but not "main", as the hyphen is literal, so both are listed. No
  // webview patterns are set: the window's label decides.
  cap.windows = {"main", "main-*", "runner-dashboard"};
  // The later window and webview entries name commands that the default sets reached through this
  // one leave out. Of the dialog plugin just `open` is granted, not `message` or `save`.
  cap.permissions = {std::string(kCoreKey) + ":default",
                     core_key("window") + ":allow-close",
                     core_key("window") + ":allow-destroy",
                     core_key("window") + ":allow-set-title",
                     core_key("window") + ":allow-set-theme",
                     core_key("webview") + ":allow-set-webview-zoom",
                     "dialog:allow-open",
                     "notification:default",
                     "opener:default",
                     "process:default",
                     "updater:default"};
  return cap;
}

std::expected<Resolved, ResolveError> resolve(const Catalogue& catalogue, const Capability& capability) {
  Collector collect{catalogue, {}, {}, {}};
  for (const auto& ref : capability.permissions) {
    // One bad reference refuses the whole capability; no partly filled table is returned.
    if (auto done = collect.reference(ref, 0); !done) return std::unexpected(done.error());
  }
  // The capability's label patterns are copied into this one grant, which then goes to each
  // collected command; a capability cannot give different windows to different commands.
  const CommandGrant grant{std::nullopt, capability.windows, capability.webviews, ExecutionContext{}};
  Resolved out;
  // A command granted twice (by a set and by its own permission) still has one grant.
  for (const auto& key : collect.allowed) {
    auto& grants = out.allowed[key];
    if (grants.empty()) grants.push_back(grant);
  }
  for (const auto& key : collect.denied) {
    auto& grants = out.denied[key];
    if (grants.empty()) grants.push_back(grant);
  }
  out.plugin_scopes = std::move(collect.scopes);
  return out;
}

// The whole label has to match. With "*ab" against "aab", the star first takes nothing, "a"
// matches, then "b" meets "a"; the scan goes back, lets the star take one character and matches
// "ab". An empty pattern matches just the empty label.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Greedy with one back-track point per "*", linear in practice for these short labels.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers where the star stands and where its run began, taking the run as empty at first.
      // A later star replaces an earlier one as the point to return to.
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star takes one character more, and the pattern is tried again from just
      // after it.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over other than stars means the label was too short: "main-*" against "main"
  // stops at the hyphen and fails, while "main-" succeeds.
  return p == pattern.size();
}

Authority::Authority(Catalogue catalogue, Resolved resolved, bool app_manifest)
    : catalogue_(std::move(catalogue)), resolved_(std::move(resolved)), app_manifest_(app_manifest) {}

std::expected<std::vector<const CommandGrant*>, AccessError> Authority::check(const CommandKey& key, std::string_view window,
                                                                              std::string_view webview,
                                                                              const Origin& origin) const {
  // A denial, an unknown command and a window without a grant give the same text, so the caller
  // cannot tell them apart by it.
  const auto refused = [&] { return std::unexpected(AccessError{refused_command_text(key, window)}); };
  if (resolved_.denied.contains(key)) {
    // An empty deny table here; a denial, were there one, wins over every grant.
    const auto& grants = resolved_.denied.at(key);
    for (const auto& g : grants) {
      if (origin_agrees(g.context, origin) && (any_matches(g.webviews, webview) || any_matches(g.windows, window))) {
        return refused();
      }
    }
  }
  auto it = resolved_.allowed.find(key);
  if (it == resolved_.allowed.end()) return refused();
  std::vector<const CommandGrant*> applying;
  for (const auto& g : it->second) {
    if (!origin_agrees(g.context, origin)) continue;
    // A match on either the webview or the window is enough. The pointers lead into this
    // authority's own table, so a caller may use them just as long as the authority lives.
    if (any_matches(g.webviews, webview) || any_matches(g.windows, window)) applying.push_back(&g);
  }
  if (applying.empty()) return refused();
  return applying;
}

std::optional<std::string> Authority::refusal(std::string_view module, std::string_view command,
                                             std::string_view window) const {
  CommandKey key{std::string(module), std::string(command)};
  // "dialog" is a catalogue key and stays; "window" is not and becomes "shell:window". An unknown
  // name gets the prefix too, finds no entry in the table and is refused, with the prefixed key in
  // the text.
  if (!catalogue_.contains(module)) key.module = core_key(module);
  // The empty webview label leaves the decision to the window's label, and a default `Origin` is
  // local.
  auto checked = check(key, window, {}, Origin{});
  if (checked) return std::nullopt;
  return checked.error().message;
}

std::expected<void, AccessError> Authority::check_app_command(std::string_view command, const Origin& origin) const {
  // Without a manifest of its own the application's commands are not in the table: its own
  // pages call them freely, any other page finds nothing there to allow them.
  if (!app_manifest_ && origin.local) return {};
  return std::unexpected(AccessError{refused_origin_text(command)});
}

std::optional<CommandKey> shell_counterpart(std::string_view app_command) {
  constexpr std::string_view kUpdaterPrefix = "updater_";
  if (!app_command.starts_with(kUpdaterPrefix)) return std::nullopt;
  const std::string_view command = app_command.substr(kUpdaterPrefix.size());
  // "updater_download" gives the key "updater" and "download"; another name with the prefix gives
  // none. The names must agree with the commands in `updater_plugin`, because the key is looked up
  // as it stands.
  for (std::string_view known : {"check", "download", "install", "download_and_install"}) {
    if (command == known) return CommandKey{"updater", std::string(command)};
  }
  return std::nullopt;
}

bool Authority::opener_allows(std::string_view url) const {
  auto it = resolved_.plugin_scopes.find("opener");
  // The scope exists here because "opener:default" includes "allow-default-urls". Without that
  // permission no entry is made, and each URL is refused.
  if (it == resolved_.plugin_scopes.end()) return false;
  const auto matches = [&](const std::vector<json::Value>& list) {
    return std::any_of(list.begin(), list.end(), [&](const json::Value& entry) {
      const json::Value* pattern = entry.find("url");
      // An entry without a "url" string matches nothing, in either list.
      return pattern != nullptr && pattern->is_string() && label_matches(pattern->as_string(), url);
    });
  };
  // A denied pattern wins over an allowed one, and a URL that matches neither list is refused.
  return matches(it->second.allow) && !matches(it->second.deny);
}

std::expected<std::shared_ptr<const Authority>, ResolveError> build_authority() {
  Catalogue catalogue = permission_catalogue();
  // `resolve` reads the catalogue by reference, so this has to come before the catalogue is moved
  // into the authority below.
  auto resolved = resolve(catalogue, window_capability());
  if (!resolved) return std::unexpected(resolved.error());
  return std::make_shared<const Authority>(std::move(catalogue), std::move(*resolved), false);
}

// For the key "shell:window" and "create" in the window "main" the text reads "the shell command
// shell:window.create is not allowed in window `main`".
std::string refused_command_text(const CommandKey& key, std::string_view window) {
  return "the shell command " + key.module + "." + key.command + " is not allowed in window `" + std::string(window) + "`";
}

std::string refused_origin_text(std::string_view command) {
  return "the command " + std::string(command) + " is not allowed from a page of another origin";
}

}  // namespace calvorine_lib::context
