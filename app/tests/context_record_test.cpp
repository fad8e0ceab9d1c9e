// The context the build fixes: the configuration record and package information, the window
// icon, the permission catalogue, the window capability resolved into the allowed-command table,
// and the authority's decisions on a page's shell commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/config.h"
#include "context/icon.h"
#include "context/permissions.h"
#include "version.h"

namespace calvorine_lib::context {
namespace {

// Checks the values the build fixes and the decisions that rest on them. The permission catalogue
// and the window capability go into resolve(), which gives a table of allowed commands and the
// windows that may call them. build_authority() gives an object that answers from such a table, by
// full key through check() or by a module's short name through refusal(). The tests share no
// state, and each builds what it needs. Many expectations are plain counts, so a permission added
// or removed on purpose means changing the numbers here as well.
TEST(ContextConfig, RecordHoldsTheBuildsIdentityWindowAndBundleSettings) {
  auto config = application_config();
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->product_name, "Calvorine");
  EXPECT_EQ(config->version, version());
  // The identifier is checked by its shape: 17 characters in three parts with "calvorine" in the
  // middle, which leaves 6 characters for the two outer parts together.
  EXPECT_EQ(config->identifier.size(), 17u);
  EXPECT_EQ(std::count(config->identifier.begin(), config->identifier.end(), '.'), 2);
  EXPECT_NE(config->identifier.find(".calvorine."), std::string::npos);
  EXPECT_FALSE(config->schema.has_value());
  EXPECT_FALSE(config->main_binary_name.has_value());

  ASSERT_EQ(config->app.windows.size(), 1u);
  const WindowSettings* main = config->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->create);  // start-up opens it, not the shell
  EXPECT_EQ(main->spec.page, "index.html");
  EXPECT_EQ(main->spec.title, "Calvorine");
  EXPECT_EQ(main->spec.width, 1280.0);
  EXPECT_EQ(main->spec.height, 800.0);
  EXPECT_TRUE(main->resizable && main->decorations);
  EXPECT_FALSE(main->min_width || main->min_height);
  // Windows are looked up by exact label. The capability's main-* pattern covers main-2, but the
  // record describes just the one window.
  EXPECT_EQ(config->window("main-2"), nullptr);
  EXPECT_FALSE(config->app.security.csp.has_value());
  // The record lists none of its own; the tests below take theirs from window_capability().
  EXPECT_TRUE(config->app.security.capabilities.empty());

  EXPECT_EQ(config->build.dev_url, (DevUrl{"http", "127.0.0.1", 1420, "/"}));
  EXPECT_EQ(config->build.frontend_dist, "../dist");
  EXPECT_EQ(config->bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  // The self-updater adds its own entry; no other plugin has settings.
  for (const char* plugin : {"dialog", "notification", "opener", "process"}) EXPECT_EQ(config->plugin(plugin), nullptr) << plugin;
}

TEST(ContextConfig, PackageVersionIsTheConfigurationsVersionWithoutPreReleaseOrBuild) {
  auto config = application_config();
  ASSERT_TRUE(config.has_value());
  auto package = package_info(*config);
  ASSERT_TRUE(package.has_value()) << package.error().display();
  EXPECT_EQ(package->name, "Calvorine");
  EXPECT_EQ(package->version.text(), config->version);
  EXPECT_TRUE(package->version.pre.empty());
  EXPECT_TRUE(package->version.build.empty());
  EXPECT_EQ(package->package_name, "calvorine");
  EXPECT_EQ(package->description.size(), 42u);

  // Only three plain numbers will do. These fail for a missing part, a pre-release, a build tag, a
  // leading letter and an empty text.
  for (const char* bad : {"1.2", "1.2.3-beta", "1.2.3+build", "v1.2.3", ""}) {
    // A copy of the good record with just the version changed, so a refusal can have no other
    // cause.
    Config c = *config;
    c.version = bad;
    EXPECT_FALSE(package_info(c).has_value()) << bad;
  }
}

TEST(ContextConfig, DevelopmentAddressMustBeLoopbackHttpWithAPort) {
  // The path is kept when there is one; the next address has none and gets "/".
  EXPECT_EQ(parse_dev_url("http://localhost:8080/app"), (DevUrl{"http", "localhost", 8080, "/app"}));
  EXPECT_EQ(parse_dev_url("http://127.0.0.1:1420"), (DevUrl{"http", "127.0.0.1", 1420, "/"}));
  // Each address breaks one rule: the scheme, the host, a missing port, port 0, a port above
  // 65535, a port with a letter in it, and no scheme at all.
  for (const char* bad : {"https://127.0.0.1:1420/", "http://example.com:1420/", "http://127.0.0.1/", "http://127.0.0.1:0/",
                          "http://127.0.0.1:70000/", "http://127.0.0.1:14x0/", "127.0.0.1:1420"}) {
    EXPECT_FALSE(parse_dev_url(bad).has_value()) << bad;
  }
}

TEST(ContextIcon, WindowIconIs32By32OpaqueRgbaKeptInTheProgram) {
  const Icon icon = window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each make 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The fourth byte of each pixel is its opacity, so the walk starts at 3 and goes up by 4; index
  // 7 belongs to pixel 1.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  // Not a flat colour: the decoder kept the picture.
  EXPECT_TRUE(std::any_of(icon.rgba.begin(), icon.rgba.end(), [&](unsigned char b) { return b != icon.rgba[0] && b != 255; }));
  EXPECT_EQ(window_icon().rgba.data(), icon.rgba.data());  // referred to, not copied
}

// An empty module gives the bare prefix with its colon, which the authority test uses to recognise
// and cut off a core module's key.
std::string core(std::string_view module) { return std::string(kCoreKey) + ":" + std::string(module); }

// Collects one side, allow or deny, over all the permissions of a manifest. As a set it counts a
// command once even when several permissions name it.
std::set<std::string> commands_named(const Manifest& m, bool allow) {
  std::set<std::string> out;
  for (const auto& [id, p] : m.permissions) {
    for (const auto& c : allow ? p.commands.allow : p.commands.deny) out.insert(c);
  }
  return out;
}

TEST(ContextPermissions, CatalogueHasEachModulesPermissionsAndDefaultSet) {
  const Catalogue catalogue = permission_catalogue();
  struct Row {
    std::string key;
    // Commands are distinct names, so permissions are mostly twice as many: event has 4 commands
    // and 8 permissions, one to allow and one to deny each. Dialog has 10 for 3 commands because
    // several of its permissions name the same command. The core's own row has no commands; its 9
    // defaults are the sets of the nine core modules listed after it.
    std::size_t commands, permissions, defaults;
  } rows[] = {
      {std::string(kCoreKey), 0, 0, 9}, {core("app"), 15, 30, 8},     {core("event"), 4, 8, 4},
      {core("image"), 5, 10, 5},        {core("menu"), 22, 44, 22},   {core("path"), 8, 16, 8},
      {core("resources"), 1, 2, 1},     {core("tray"), 12, 24, 12},   {core("webview"), 18, 36, 4},
      {core("window"), 78, 156, 28},    {"dialog", 3, 10, 3},         {"notification", 16, 32, 16},
      {"opener", 3, 7, 3},              {"process", 2, 4, 2},         {"updater", 4, 8, 4},
  };
  // With the sizes equal and each row found below, the catalogue can hold no module that is not
  // listed here.
  ASSERT_EQ(catalogue.size(), std::size(rows));
  std::size_t total = 0;
  for (const auto& r : rows) {
    auto it = catalogue.find(r.key);
    ASSERT_NE(it, catalogue.end()) << r.key;
    const Manifest& m = it->second;
    const auto allowed = commands_named(m, true);
    EXPECT_EQ(allowed.size(), r.commands) << r.key;
    // Whatever a module lets a window allow, it lets it deny too.
    EXPECT_EQ(allowed, commands_named(m, false)) << r.key;
    EXPECT_EQ(m.permissions.size(), r.permissions) << r.key;
    ASSERT_TRUE(m.default_set.has_value()) << r.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->permissions.size(), r.defaults) << r.key;
    EXPECT_TRUE(m.permission_sets.empty());
    for (const auto& member : m.default_set->permissions) {
      // Every member names a permission of its manifest, or (the core's) another module's set.
      const bool own = m.permissions.contains(member);
      // The text ":default" has 8 characters; cutting it off leaves the other module's key in the
      // catalogue.
      const bool other = member.ends_with(":default") && catalogue.contains(member.substr(0, member.size() - 8));
      EXPECT_TRUE(own || other) << r.key << " " << member;
    }
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      // A permission names one command on one side. The exception is the opener's
      // allow-default-urls, which is there for its scope, and the line after next checks that no
      // other permission has one.
      const bool one = p.commands.allow.size() + p.commands.deny.size() == 1;
      EXPECT_TRUE(one || (r.key == "opener" && id == "allow-default-urls")) << r.key << " " << id;
      EXPECT_EQ(p.scope.has_value(), r.key == "opener" && id == "allow-default-urls") << r.key << " " << id;
    }
    total += m.permissions.size();
  }
  // The permissions column above must add up to this, so a new permission changes both a row and
  // this total.
  EXPECT_EQ(total, 387u);

  // Asking, confirming and showing a message all go through one command, "message". At the level
  // of commands they can therefore not be allowed apart, and deny-ask denies all three.
  const Manifest& dialog = catalogue.at("dialog");
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(dialog.permissions.at(id).commands.allow, std::vector<std::string>{"message"}) << id;
  }
  EXPECT_EQ(dialog.permissions.at("deny-ask").commands.deny, std::vector<std::string>{"message"});
  EXPECT_EQ(catalogue.at(core("window")).permissions.at("allow-set-title").commands.allow,
            std::vector<std::string>{"set_title"});
}

// The table is keyed by module and command, so counting its entries counts each command once.
std::map<std::string, std::size_t> per_module(const CommandTable& table) {
  std::map<std::string, std::size_t> out;
  for (const auto& [key, grants] : table) ++out[key.module];
  return out;
}

TEST(ContextPermissions, CapabilityResolvesToTheAllowedCommandTable) {
  auto resolved = resolve(permission_catalogue(), window_capability());
  ASSERT_TRUE(resolved.has_value()) << resolved.error().display();
  EXPECT_EQ(resolved->allowed.size(), 122u);
  // These add up to the 122 above. The window module has 32 commands where its default set has 28
  // permissions of one command each, so the capability must add at least 4 to the defaults; dialog
  // has just 1 of its 3.
  const std::map<std::string, std::size_t> expected = {
      {core("app"), 8},      {core("event"), 4}, {core("image"), 5},   {core("menu"), 22}, {core("path"), 8},
      {core("resources"), 1}, {core("tray"), 12}, {core("webview"), 5}, {core("window"), 32}, {"dialog", 1},
      {"notification", 16},  {"opener", 2},      {"process", 2},       {"updater", 4}};
  EXPECT_EQ(per_module(resolved->allowed), expected);
  // One grant holds for the whole table: no command is limited to some of the windows, and a
  // command granted twice would show up as a second entry.
  const CommandGrant grant{std::nullopt, {"main", "main-*", "runner-dashboard"}, {}, ExecutionContext{}};
  for (const auto& [key, grants] : resolved->allowed) {
    ASSERT_EQ(grants.size(), 1u) << key.module << "." << key.command;
    EXPECT_EQ(grants[0], grant) << key.module << "." << key.command;
  }
  EXPECT_TRUE(resolved->denied.empty());
  // Only the opener brings a scope, the address patterns read out below, in the order in which
  // they are declared.
  ASSERT_EQ(resolved->plugin_scopes.size(), 1u);
  const ScopeLists& opener = resolved->plugin_scopes.at("opener");
  std::vector<std::string> urls;
  for (const auto& entry : opener.allow) {
    ASSERT_TRUE(entry.is_object());
    ASSERT_EQ(entry.as_object().size(), 1u);
    urls.push_back(entry.find("url")->as_string());
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());

  // A permission that the catalogue does not know makes the whole capability fail instead of being
  // left out without a word.
  Capability unknown = window_capability();
  unknown.permissions.push_back(core("window") + ":allow-fly");
  EXPECT_FALSE(resolve(permission_catalogue(), unknown).has_value());
}

TEST(ContextPermissions, LabelPatternsMatchAsGlobs) {
  // A star stands for any run of characters, also an empty one, so "main-*" takes "main-" and "*"
  // takes an empty label. The pattern must cover the whole label: "main" does not take "main-2",
  // nor "main-*" a label that has something before it.
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},          {"main", "main-2", false},         {"main", "mai", false},
      {"main-*", "main-", true},       {"main-*", "main-12", true},       {"main-*", "main", false},
      {"main-*", "mainx", false},      {"main-*", "xmain-1", false},      {"runner-dashboard", "runner-dashboard", true},
      {"runner-dashboard", "runner-dashboard-2", false},                  {"*", "", true},
      {"a*b*c", "aXbYc", true},        {"a*b*c", "aXbY", false},          {"*-end", "front-end", true},
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
}

TEST(ContextPermissions, AuthorityAllowsExactlyTheTableToTheApplicationsWindows) {
  auto authority = build_authority();
  ASSERT_TRUE(authority.has_value());
  const Authority& a = **authority;
  EXPECT_FALSE(a.has_app_manifest());
  // Being in the table is what allows a command. So internal_toggle_maximize passes while
  // maximize, which is not granted, is refused, and an unknown module is refused in the same way.
  // The label "mainly" fits neither "main" nor "main-*".
  struct Case {
    const char* window;
    std::string module;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main-7", core("window"), "inner_size", true},
      {"main", core("window"), "close", true},
      {"main", core("window"), "destroy", true},
      {"main", core("window"), "set_title", true},
      {"main", core("window"), "set_theme", true},
      {"main", core("window"), "internal_toggle_maximize", true},  // a double press in a drag region
      {"main", core("window"), "minimize", false},
      {"main", core("window"), "maximize", false},
      {"main", core("window"), "hide", false},
      {"main", core("window"), "set_position", false},
      {"main", core("window"), "set_size", false},
      {"main", core("window"), "start_dragging", false},
      {"main", core("webview"), "set_webview_zoom", true},
      {"main", core("webview"), "create_webview", false},
      {"main", core("app"), "app_hide", false},
      {"main", core("app"), "version", true},
      {"main", "dialog", "open", true},
      {"main", "dialog", "save", false},
      {"main", "dialog", "message", false},
      {"main", "opener", "open_url", true},
      {"main", "opener", "open_path", false},
      {"runner-dashboard", core("event"), "listen", true},
      {"runner-dashboard", "updater", "download_and_install", true},
      {"popout", core("window"), "inner_size", false},  // another label may call no shell command
      {"popout", core("event"), "listen", false},
      {"mainly", core("event"), "listen", false},
      {"main", "nosuch", "thing", false},
  };
  for (const auto& c : cases) {
    const CommandKey key{c.module, c.command};
    // Asked with the full key and a default origin, which stands for the application's own page.
    auto checked = a.check(key, c.window, "", Origin{});
    EXPECT_EQ(checked.has_value(), c.allowed) << c.window << " " << c.module << "." << c.command;
    if (!checked) {
      // The refusal must name the module and the command, so that a developer can see which
      // permission is absent.
      EXPECT_NE(checked.error().message.find(c.module + "." + c.command), std::string::npos) << checked.error().message;
    }
    // The shell asks by the module's short name.
    const std::string short_name = c.module.starts_with(core("")) ? c.module.substr(core("").size()) : c.module;
    // refusal() holds a value when the command is refused, the reverse of check(), hence the
    // negation. Both ways of asking must come to the same verdict; a key without the core prefix,
    // such as "dialog", is passed unchanged.
    EXPECT_EQ(!a.refusal(short_name, c.command, c.window).has_value(), c.allowed) << short_name << "." << c.command;
  }
  // A remote page gets nothing, not even from the main window, and no application command.
  EXPECT_FALSE(a.check({core("window"), "inner_size"}, "main", "", Origin{false, "https://example.com/"}).has_value());
  // The same command is asked for twice, so that the origin is the only difference between this
  // answer and the refusal that follows.
  EXPECT_TRUE(a.check_app_command("list_projects", Origin{}).has_value());
  auto remote = a.check_app_command("list_projects", Origin{false, "https://example.com/"});
  ASSERT_FALSE(remote.has_value());
  EXPECT_NE(remote.error().message.find("list_projects"), std::string::npos);
}

TEST(ContextPermissions, OpenerScopeAllowsWebMailAndTelephoneAddressesOnly) {
  auto authority = build_authority();
  ASSERT_TRUE(authority.has_value());
  // One address or more for each of the four patterns; the rest of the address may be anything, as
  // each pattern ends in a star.
  for (const char* ok : {"https://example.com/a", "http://example.com", "mailto:a@example.com", "tel:+441234"}) {
    EXPECT_TRUE((*authority)->opener_allows(ok)) << ok;
  }
  // Other schemes and a bare path fit no pattern. The last one shows that the scheme is matched by
  // case, so capitals are refused.
  for (const char* no : {"ftp://example.com/", "file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "HTTPS://x"}) {
    EXPECT_FALSE((*authority)->opener_allows(no)) << no;
  }
}

// Each stand-in names a command the updater plugin has, and so one the table decides on.
TEST(ContextPermissions, TheUpdatersCommandsStandInForTheUpdaterPlugins) {
  auto authority = build_authority();
  ASSERT_TRUE(authority.has_value());
  for (const char* name : {"updater_check", "updater_download", "updater_install", "updater_download_and_install"}) {
    auto key = shell_counterpart(name);
    ASSERT_TRUE(key) << name;
    // The counterpart's command is the name without its prefix: updater_check becomes check.
    EXPECT_EQ("updater_" + key->command, name);
    EXPECT_TRUE((*authority)->allowed().contains(*key)) << name;
    // The window still decides: main-2 fits "main-*" and is let through, while popout fits no
    // pattern and is refused the same command.
    EXPECT_EQ((*authority)->refusal(key->module, key->command, "main-2"), std::nullopt) << name;
    EXPECT_TRUE((*authority)->refusal(key->module, key->command, "popout")) << name;
  }
  // Near misses: the prefix alone, a name one letter too long, a command with no counterpart, and
  // a plugin's command without the prefix.
  for (const char* plain : {"updater_", "updater_checks", "list_projects", "check"}) {
    EXPECT_FALSE(shell_counterpart(plain)) << plain;
  }
}

}  // namespace
}  // namespace calvorine_lib::context
