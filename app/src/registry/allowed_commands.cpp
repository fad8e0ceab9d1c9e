/*
 * Hashes a command's text into a settings key and keeps a flag under it, so only the same bytes
 * match: "make" and "make " have different keys. A whole run takes the same path, with the text
 * from run_consent_text in place of the command.
 */
#include "registry/allowed_commands.h"

#include "json/write.h"
#include "registry/registry_settings.h"
#include "util/sha256.h"

namespace calvorine_lib::store::registry {

std::string allowed_command_key(const std::string& command) { return "allowed_command:" + calvorine_core::util::sha256_hex(command); }

Result<void> allow_command(sqlite::Connection& db, const std::string& command) {
  return set_app_setting(db, allowed_command_key(command), "true");
}

Result<bool> command_allowed(sqlite::Connection& db, const std::string& command) {
  return get_app_flag(db, allowed_command_key(command));
}

std::string run_consent_text(const std::string& command, const std::vector<calvorine_machine::project::EnvVar>& env,
                             std::string_view ground, const std::string& repo) {
  namespace json = calvorine_core::json;
  json::Array vars;
  // Each variable becomes a [name, value] pair in the caller's order, so swapping two of them
  // gives another text and needs new consent.
  for (const auto& var : env) vars.push_back(json::Value(json::Array{json::Value(var.name), json::Value(var.value)}));
  // Tagged, and one JSON array, so that no field's bytes can pass for another's.
  return json::to_string(json::Value(json::Array{json::Value("action run"), json::Value(command), json::Value(std::move(vars)),
                                                 json::Value(std::string(ground)), json::Value(repo)}));
}

}  // namespace calvorine_lib::store::registry
