// The bindings of the agent-program set-up commands: the set-up rows, install and sign-in
// terminals, signing a configuration in, the quota commands and the skills list. Job workers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "agent_programs/harness_quota.h"
#include "agent_programs/harness_setup.h"
#include "harness/skills.h"
#include "lib/app.h"

namespace calvorine_lib::harness_bindings {

using commands::CmdResult;

// Success carries no value; only an error has anything to show. The project is required here.
CmdResult<void> login_agent_config(App& app, std::string project_id, std::string harness, std::string name);
// The project is optional here and in the install, set-up and quota readers, so these can be
// called before one is chosen.
CmdResult<std::string> sign_in_harness(App& app, std::optional<std::string> project_id, std::string harness);
// method is passed to the launch code as given, with no check in the binding.
CmdResult<std::string> install_harness(App& app, std::optional<std::string> project_id, std::string harness,
                                       std::string method);
// refresh has no default, so the caller decides on each call.
CmdResult<std::vector<commands::HarnessSetup>> harness_setup(App& app, std::optional<std::string> project_id,
                                                             bool refresh);
// Answers a bare Quota and takes no project, unlike harness_quota, which answers a HarnessQuota.
CmdResult<calvorine_machine::harness::quota::Quota> probe_harness_quota(App& app, std::string harness,
                                                                        std::string config);
CmdResult<commands::HarnessQuota> harness_quota(App& app, std::optional<std::string> project_id, std::string harness,
                                                std::string config);
// The list form of harness_quota, for one optional project.
CmdResult<std::vector<commands::HarnessQuota>> harness_quotas(App& app, std::optional<std::string> project_id);
// The project is required, because the skills are listed per project.
CmdResult<std::vector<calvorine_machine::harness::Skill>> list_skills(App& app, std::string project_id);

}  // namespace calvorine_lib::harness_bindings
