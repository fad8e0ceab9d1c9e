/*
 * Reports which agent program would be used and whether it is present. The harness is resolved
 * first and its names, hint and capabilities filled in, so a missing program still yields a status
 * that says what to install. Only then is the program looked up and run for its version. `found`
 * rests on the lookup alone: a program that is located but fails on "--version" stays found,
 * without a version.
 */
#include "session/environment.h"

#include <chrono>

#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "json/record.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_machine::session::EnvStatus> = [] {
  using E = calvorine_machine::session::EnvStatus;
  return record_def("EnvStatus", field("harness", &E::harness), field("harnessName", &E::harness_name),
                    field("cli", &E::cli), field("found", &E::found), field("path", &E::path),
                    field("version", &E::version), field("installHint", &E::install_hint),
                    field("capabilities", &E::capabilities));
}();
}  // namespace calvorine_core::json

namespace calvorine_machine::session {

CALVORINE_JSON_RECORD_IMPL(EnvStatus)

namespace harness = calvorine_machine::harness;

EnvStatus check_environment(SessionHost& host, const std::optional<std::string>& project_id) {
  std::optional<std::string> chosen;
  if (project_id) {
    auto setting = host.agent_harness(*project_id);
    // A setting that cannot be read leaves `chosen` empty, the same as having no project, so the
    // default is used instead of an error.
    if (setting) chosen = *setting;
  }
  const harness::Harness& h = harness::resolve_harness(std::nullopt, std::nullopt, chosen);
  EnvStatus status;
  status.harness = std::string(harness::to_string(h.id()));
  status.harness_name = std::string(h.display_name());
  status.cli = std::string(h.cli_name());
  status.install_hint = std::string(h.install_hint());
  status.capabilities = h.capabilities();
  auto found = harness::cli_for(h);
  if (!found) return status;
  status.found = true;
  status.path = calvorine_machine::git::lossy_utf8(found->string());
  auto version = cli_version(*found);
  // A program that succeeds but prints nothing gives an empty text, which is left unset here so
  // that a version, when present, has something to show.
  if (version && !version->empty()) status.version = std::move(version);
  return status;
}

std::optional<std::string> cli_version(const std::filesystem::path& program, std::chrono::milliseconds bound) {
  calvorine_core::process::Command cmd;
  cmd.argv = {program.string(), "--version"};
  cmd.timeout = bound;
  auto out = calvorine_core::process::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  return calvorine_core::util::trim(calvorine_machine::git::lossy_utf8(out->out));
}

}  // namespace calvorine_machine::session
