/*
 * Forwards the agent-program commands to launch, for sign-in and install, and to commands, for
 * set-up rows, quotas and skills. All of them run inside blocking, paired with one of four local
 * functions that word an interruption by the kind of work.
 */
#include "bindings/harness_bindings.h"

#include "agent_programs/skills.h"
#include "launch/setup_terminal.h"
#include "lib/blocking.h"

namespace calvorine_lib::harness_bindings {

using bindings::blocking;

namespace {

// These four have the signature blocking expects and are passed by address. The reason is copied
// into a std::string because a string literal cannot be added to a string_view. A reason of
// "stopped" gives "the read was interrupted: stopped".
std::string read_interrupted(std::string_view why) { return "the read was interrupted: " + std::string(why); }
std::string probe_interrupted(std::string_view why) { return "the quota probe was interrupted: " + std::string(why); }
std::string sign_in_interrupted(std::string_view why) { return "the sign-in was interrupted: " + std::string(why); }
std::string install_interrupted(std::string_view why) { return "the install was interrupted: " + std::string(why); }

}  // namespace

CmdResult<void> login_agent_config(App& app, std::string project_id, std::string harness, std::string name) {
  // Shares its interrupted text with sign_in_harness, although the two call different launch
  // functions.
  return blocking(&sign_in_interrupted,
                  [&] { return launch::login_agent_config(app.state(), project_id, harness, name); });
}

CmdResult<std::string> sign_in_harness(App& app, std::optional<std::string> project_id, std::string harness) {
  // An absent project_id is passed on as absent, so launch decides what a sign-in without a
  // project means.
  return blocking(&sign_in_interrupted, [&] { return launch::sign_in_harness(app.state(), project_id, harness); });
}

CmdResult<std::string> install_harness(App& app, std::optional<std::string> project_id, std::string harness,
                                       std::string method) {
  return blocking(&install_interrupted,
                  [&] { return launch::install_harness(app.state(), project_id, harness, method); });
}

CmdResult<std::vector<commands::HarnessSetup>> harness_setup(App& app, std::optional<std::string> project_id,
                                                             bool refresh) {
  // The spelled-out return type turns the command's answer into a CmdResult before blocking sees
  // it, so blocking deduces the same type that this binding returns.
  return blocking(&read_interrupted, [&]() -> CmdResult<std::vector<commands::HarnessSetup>> {
    return commands::harness_setup(app.state(), project_id, refresh);
  });
}

CmdResult<calvorine_machine::harness::quota::Quota> probe_harness_quota(App& app, std::string harness,
                                                                        std::string config) {
  // Reports an interruption as a failed probe, while the two quota readers below report a failed
  // read.
  return blocking(&probe_interrupted, [&] { return commands::probe_harness_quota(app.state(), harness, config); });
}

CmdResult<commands::HarnessQuota> harness_quota(App& app, std::optional<std::string> project_id, std::string harness,
                                                std::string config) {
  return blocking(&read_interrupted,
                  [&] { return commands::harness_quota(app.state(), project_id, harness, config); });
}

CmdResult<std::vector<commands::HarnessQuota>> harness_quotas(App& app, std::optional<std::string> project_id) {
  // Takes neither harness nor config: the command gathers the list itself.
  return blocking(&read_interrupted, [&] { return commands::harness_quotas(app.state(), project_id); });
}

CmdResult<std::vector<calvorine_machine::harness::Skill>> list_skills(App& app, std::string project_id) {
  return blocking(&read_interrupted, [&] { return commands::list_skills(app.state(), project_id); });
}

}  // namespace calvorine_lib::harness_bindings
