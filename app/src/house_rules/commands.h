// The house-rule commands' work: listing a project's rules with their stale flag, adding, changing,
// deleting and restoring one, and copying the accepted rules of one repository into its file.
// Quick registry work under the state's lock; the file write takes no lock. Any thread.
#pragma once

#include <string>
#include <vector>

#include "state/common.h"
#include "state/state.h"
#include "registry/house_rules.h"

namespace calvorine_lib::house_rules {

using commands::AppState;
using commands::CmdResult;
using store::house_rules::HouseRule;

// A rule as listed: every key of the rule, then whether its scope is gone from disk.
struct HouseRuleRow {
  HouseRule rule;
  bool stale = false;
};
void write_json(std::string& out, const HouseRuleRow& row);

CmdResult<std::vector<HouseRuleRow>> list_house_rules(AppState& state, const std::string& project_id);
// A rule not stored yet goes at the end of the list.
CmdResult<HouseRule> upsert_house_rule(AppState& state, const std::string& project_id, HouseRule rule);
// A rule not stored any more takes back the position and creation time it carries.
CmdResult<HouseRule> restore_house_rule(AppState& state, const std::string& project_id, HouseRule rule);
// An id that matches nothing is no error.
CmdResult<void> delete_house_rule(AppState& state, const std::string& id);
// Writes the rules that apply to that repository alone into `file_name` ("CLAUDE.md" or
// "AGENTS.md") at its root and marks them as living there; the path written.
CmdResult<std::string> write_house_rules_to_repo(AppState& state, const std::string& project_id,
                                                 const std::string& repo, const std::string& file_name);

}  // namespace calvorine_lib::house_rules
