// The agent programs as the pickers show them: names, whether installed, models, effort levels and
// what each program can do. Built fresh on every call from the drivers; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "harness/records.h"
#include "json/codec.h"

namespace calvorine_lib::commands {

struct HarnessInfo {
  std::string id;
  std::string name;
  std::string cli;
  bool installed = false;
  std::string install_hint;
  bool is_default = false;
  calvorine_machine::harness::ModelVendor model_vendor{};
  std::vector<calvorine_machine::harness::ModelAlias> model_aliases;
  std::vector<calvorine_machine::harness::EffortLevel> effort_levels;
  std::optional<std::string> quick_model;
  calvorine_machine::harness::Capabilities capabilities;
  bool operator==(const HarnessInfo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HarnessInfo)

// One row per program, in the order claude, codex, pi. Looks programs up; runs none.
std::vector<HarnessInfo> list_harnesses();

// The coding agents of this machine as a prompt lists them, one line each (claude, codex, pi):
// "- `claude` (Claude Code) — models: `haiku`, …; effort: low, …", or "— not installed".
std::string installed_agents_brief();

}  // namespace calvorine_lib::commands
