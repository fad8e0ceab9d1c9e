// The plan usage of each agent program: the question asked about one program (prepared under the
// registry lock), its row from what is at hand, the reading kept per program and configuration in
// the registry, and the three quota commands. Blocking; job workers only (programs are run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "harness/harness_id.h"
#include "harness/quota.h"
#include "harness/records.h"
#include "harness/run_config.h"
#include "json/codec.h"

namespace calvorine_lib::commands {

// What to ask about one program, so the asking itself needs no lock.
struct QuotaAsk {
  calvorine_machine::harness::RunConfig run;
  std::vector<std::string> configs;
  std::optional<std::string> config;
  std::optional<std::string> project_config;
  bool selected = false;
  calvorine_machine::harness::HarnessId harness = calvorine_machine::harness::HarnessId::Claude;
};

// JSON keys in order: id, name, cli, installed, version, credentials, isDefault, selected, quota,
// probeCost, config, configs, projectConfig; all always written.
struct HarnessQuota {
  std::string id;
  std::string name;
  std::string cli;
  bool installed = false;
  std::optional<std::string> version;
  calvorine_machine::harness::Credentials credentials;
  bool is_default = false;
  bool selected = false;
  std::optional<calvorine_machine::harness::quota::Quota> quota;
  std::optional<std::string> probe_cost;
  std::optional<std::string> config;
  std::vector<std::string> configs;
  std::optional<std::string> project_config;
  bool operator==(const HarnessQuota&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HarnessQuota)

// A `config` given (even blank or matching nothing) replaces the project's choice; registry errors fail.
CmdResult<QuotaAsk> quota_ask(AppState& state, const std::optional<std::string>& project_id,
                              calvorine_machine::harness::HarnessId harness, const std::optional<std::string>& config);
// The row from what is at rest; the on-request probe is not run. Never fails.
HarnessQuota quota_for(const QuotaAsk& ask, std::int64_t now_ms);
// The later of the fresh and the kept reading (the fresh one on a tie), kept for next time. Never fails.
std::optional<calvorine_machine::harness::quota::Quota> reconcile_quota(
    AppState& state, const std::string& harness, const std::optional<std::string>& config,
    std::optional<calvorine_machine::harness::quota::Quota> fresh);

// The command bodies. `harness` must trim to "claude", "codex" or "pi" exactly: "unknown harness "{}"".
CmdResult<calvorine_machine::harness::quota::Quota> probe_harness_quota(AppState& state, const std::string& harness,
                                                                        const std::string& config);
CmdResult<HarnessQuota> harness_quota(AppState& state, const std::optional<std::string>& project_id,
                                      const std::string& harness, const std::string& config);
CmdResult<std::vector<HarnessQuota>> harness_quotas(AppState& state, const std::optional<std::string>& project_id);

}  // namespace calvorine_lib::commands
