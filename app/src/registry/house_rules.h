// A project's house rules in the registry table `house_rules`: normalising, listing and writing them.
// Free functions over the caller's registry connection; callers run them under the registry lock.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "registry/registry.h"

namespace calvorine_lib::store::house_rules {

namespace json = calvorine_core::json;

enum class HouseRuleStatus : std::uint8_t { Candidate, Accepted, Dismissed };
CALVORINE_JSON_ENUM(HouseRuleStatus, "candidate", "accepted", "dismissed")
enum class HouseRuleHome : std::uint8_t { Prompt, Repo };
CALVORINE_JSON_ENUM(HouseRuleHome, "prompt", "repo")
enum class HouseRuleAudience : std::uint8_t { Agents, Steward };
CALVORINE_JSON_ENUM(HouseRuleAudience, "agents", "steward")

// The longest rule text, in characters.
inline constexpr std::size_t kMaxRuleChars = 500;

struct HouseRule {
  std::string id;
  std::string text;
  std::vector<std::string> repos;  // empty: every repository
  std::vector<std::string> paths;  // repository-relative; empty: the whole repository
  HouseRuleStatus status = HouseRuleStatus::Candidate;
  HouseRuleHome home = HouseRuleHome::Prompt;
  HouseRuleAudience audience = HouseRuleAudience::Agents;
  std::string evidence;
  std::int64_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const HouseRule&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HouseRule)

Result<void> normalize_house_rule(HouseRule& rule);
// Trims entries, drops empty ones and exact repeats, keeps first-seen order.
void normalize_scope_list(std::vector<std::string>& list);

// The project's rules of every status by position, then creation time.
Result<std::vector<HouseRule>> list(sqlite::Connection& db, const std::string& project_id);
// Normalises and stores the rule; on success the caller holds it as stored. `restoring` puts a
// deleted rule back at the position and creation time it carries.
Result<void> write(sqlite::Connection& db, const std::string& project_id, HouseRule& rule, std::int64_t now,
                   bool restoring);
// Removes the rule with this id; none is no error.
Result<void> remove(sqlite::Connection& db, const std::string& id);

// A row of id, status, position, definition, created_at, updated_at.
using RowResult = std::variant<HouseRule, json::Error>;
Result<RowResult> row_to_rule(const sqlite::Statement& row);

}  // namespace calvorine_lib::store::house_rules
