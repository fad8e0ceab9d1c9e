// The shell's permission catalogue (every permission of its fifteen modules and plugins), the
// window capability resolved against it into the allowed-command table, and the authority that
// checks each shell command a page calls. Built once at start; immutable and read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace calvorine_lib::context {

// The catalogue key of the shell core and the prefix of its modules' keys ("shell:window").
inline constexpr std::string_view kCoreKey = "shell";

struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionScope {
  std::optional<std::vector<calvorine_core::json::Value>> allow;
  std::optional<std::vector<calvorine_core::json::Value>> deny;
};

struct Permission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  std::optional<PermissionScope> scope;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Permission identifiers of the same manifest; in the core's set, "<module key>:default".
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<calvorine_core::json::Value> global_scope_schema;
};

// Module key -> manifest, in key order.
using Catalogue = std::map<std::string, Manifest, std::less<>>;

// The fifteen manifests of the shell core, its nine modules and the five plugins.
Catalogue permission_catalogue();

// A shell command: the catalogue key of its module and its own name.
struct CommandKey {
  std::string module;
  std::string command;
  auto operator<=>(const CommandKey&) const = default;
  bool operator==(const CommandKey&) const = default;
};

struct ExecutionContext {
  enum class Kind : std::uint8_t { Local, Remote } kind = Kind::Local;
  std::string url_pattern;  // Remote only
  bool operator==(const ExecutionContext&) const = default;
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  ExecutionContext context;
  bool operator==(const CommandGrant&) const = default;
};

using CommandTable = std::map<CommandKey, std::vector<CommandGrant>>;

struct ScopeLists {
  std::vector<calvorine_core::json::Value> allow;
  std::vector<calvorine_core::json::Value> deny;
};

// What the application's windows are granted.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  // Permission references: "<module key>:<permission or set>", or a bare module key for its
  // default set.
  std::vector<std::string> permissions;
};

Capability window_capability();

// The refusal of a capability that names what the catalogue lacks (a build mistake).
struct ResolveError {
  std::string message;
  const std::string& display() const { return message; }
};

struct Resolved {
  CommandTable allowed;
  CommandTable denied;
  std::map<std::string, ScopeLists, std::less<>> plugin_scopes;
};

std::expected<Resolved, ResolveError> resolve(const Catalogue& catalogue, const Capability& capability);

// "*" matches any run of characters, the empty one too; every other character only itself.
bool label_matches(std::string_view pattern, std::string_view label);

// Where the calling page came from: the application's own pages, or a remote address.
struct Origin {
  bool local = true;
  std::string url;  // remote only
};

// A refused call; the text names the command.
struct AccessError {
  std::string message;
  const std::string& display() const { return message; }
};

class Authority {
 public:
  Authority(Catalogue catalogue, Resolved resolved, bool app_manifest = false);

  // The grants that let this page call the shell command, or the refusal.
  std::expected<std::vector<const CommandGrant*>, AccessError> check(const CommandKey& key, std::string_view window,
                                                                     std::string_view webview,
                                                                     const Origin& origin) const;
  // The check as the shell asks it, for a page of the application's own: the module by its short
  // name (a plugin's name, or a core module's such as "window"); none when allowed, else the
  // refusal's text.
  std::optional<std::string> refusal(std::string_view module, std::string_view command, std::string_view window) const;
  // The application's own named commands: free from its own pages, refused from any other.
  std::expected<void, AccessError> check_app_command(std::string_view command, const Origin& origin) const;

  const Catalogue& catalogue() const { return catalogue_; }
  const CommandTable& allowed() const { return resolved_.allowed; }
  const CommandTable& denied() const { return resolved_.denied; }
  const std::map<std::string, ScopeLists, std::less<>>& plugin_scopes() const { return resolved_.plugin_scopes; }
  bool has_app_manifest() const { return app_manifest_; }
  // The opener's scope: whether `url` matches one of its allowed "url" patterns and none denied.
  bool opener_allows(std::string_view url) const;

 private:
  Catalogue catalogue_;
  Resolved resolved_;
  bool app_manifest_ = false;
};

// The authority of this build: the catalogue, the window capability resolved against it, no
// manifest of the application's own.
std::expected<std::shared_ptr<const Authority>, ResolveError> build_authority();

// The shell command that an application command carries out in its place on this shell (the
// self-updater's four are the updater plugin's), so that it is checked against the table like the
// shell command; none for the application's other commands.
std::optional<CommandKey> shell_counterpart(std::string_view app_command);

// The refusal texts, shared with the shell's own checks.
std::string refused_command_text(const CommandKey& key, std::string_view window);
std::string refused_origin_text(std::string_view command);

}  // namespace calvorine_lib::context
