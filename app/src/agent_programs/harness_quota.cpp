/*
 * Reports how much of each agent program's plan is used, in three stages. quota_ask collects from
 * the registry what a query needs, quota_for queries the program without touching the application
 * state, and reconcile_quota weighs the result against the reading kept in the registry and stores
 * the winner. This split keeps slow program runs outside the registry calls and lets
 * harness_quotas query the programs in parallel. An explicit probe skips the weighing and
 * overwrites the kept reading.
 */
#include "agent_programs/harness_quota.h"

#include <thread>

#include "agent_programs/run_config.h"
#include "state/state.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "harness/quota_run.h"
#include "json/record.h"
#include "json/write.h"
#include "session/environment.h"
#include "registry/agent_configs.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::HarnessQuota> = [] {
  using R = calvorine_lib::commands::HarnessQuota;
  return record_def("HarnessQuota", field("id", &R::id), field("name", &R::name), field("cli", &R::cli),
                    field("installed", &R::installed), field("version", &R::version),
                    field("credentials", &R::credentials), field("isDefault", &R::is_default),
                    field("selected", &R::selected), field("quota", &R::quota), field("probeCost", &R::probe_cost),
                    field("config", &R::config), field("configs", &R::configs),
                    field("projectConfig", &R::project_config));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(HarnessQuota)

namespace harness = calvorine_machine::harness;
namespace quota = calvorine_machine::harness::quota;
namespace cfg = store::agent_configs;
namespace reg = store::registry;
using calvorine_core::util::ascii_equal_ignore_case;
using calvorine_core::util::trim;

namespace {

// Sets the row order of harness_quotas, whose row array and loop are fixed at three and must grow
// with this list.
constexpr harness::HarnessId kAll[] = {harness::HarnessId::Claude, harness::HarnessId::Codex, harness::HarnessId::Pi};

std::string id_text(harness::HarnessId id) { return std::string(harness::to_string(id)); }

// The first configuration named `name` ignoring ASCII case.
const cfg::AgentConfig* named_config(const std::vector<cfg::AgentConfig>& configs, const std::string& name) {
  // The result points into the caller's vector, so it is valid only while that vector lives
  // unchanged.
  for (const auto& c : configs) {
    if (ascii_equal_ignore_case(c.name, name)) return &c;
  }
  return nullptr;
}

CmdResult<harness::HarnessId> quota_harness(const std::string& name) {
  const std::string t = trim(name);
  for (auto id : kAll) {
    // Case counts: " codex " is accepted, while "Codex" is an unknown harness.
    if (t == harness::to_string(id)) return id;
  }
  return std::unexpected(StoreError::other("unknown harness \"" + name + "\""));
}

// A failed write is ignored on purpose: the caller already holds the reading, and only the copy
// for next time is lost.
void keep_reading(AppState& state, const std::string& harness, const std::optional<std::string>& config,
                  const quota::Quota& reading) {
  std::string text;
  quota::write_json(text, reading);
  (void)state.with_registry([&](store::Registry& r) { return reg::set_quota_cache(r, harness, config, text); });
}

}  // namespace

CmdResult<QuotaAsk> quota_ask(AppState& state, const std::optional<std::string>& project_id, harness::HarnessId id,
                              const std::optional<std::string>& config) {
  QuotaAsk ask;
  ask.harness = id;
  std::optional<std::string> project_harness, project_config;
  if (project_id) {
    CV_TRY_VOID(state.with_registry([&](store::Registry& r) -> CmdResult<void> {
      project_harness = CV_TRY(reg::get_agent_harness(r.connection(), *project_id));
      project_config = CV_TRY(reg::get_agent_config(r.connection(), *project_id));
      return {};
    }));
    // Without a project this is skipped and the program stays unselected.
    ask.selected = harness::resolve(std::nullopt, std::nullopt, project_harness) == id;
  }
  const auto listed = CV_TRY(state.with_registry([&](store::Registry& r) { return cfg::list(r.connection()); }));
  std::vector<cfg::AgentConfig> mine;
  for (const auto& c : listed) {
    if (c.harness == harness::to_string(id)) mine.push_back(c);
  }
  for (const auto& c : mine) ask.configs.push_back(c.name);

  // Points into `mine`, which must not change from here on.
  const cfg::AgentConfig* chosen = nullptr;
  // The project's choice counts only if it matches a saved configuration of this program, and it
  // is recorded in the saved spelling.
  if (auto name = harness::resolve_config_name(id, std::nullopt, std::nullopt, project_config, project_harness)) {
    chosen = named_config(mine, *name);
    if (chosen) ask.project_config = chosen->name;
  }
  // Replaces the configuration to run under but not the record of the project's choice. If the
  // project chose "work" and the caller passes "", the query runs without a configuration while
  // project_config still says "work".
  if (config) {
    const std::string wanted = trim(*config);
    chosen = wanted.empty() ? nullptr : named_config(mine, wanted);
  }
  const harness::Harness& h = harness::driver(id);
  ask.run = as_run_config(h, chosen ? std::optional<cfg::AgentConfig>(*chosen) : std::nullopt);
  if (chosen) ask.config = chosen->name;
  return ask;
}

// Takes no application state, so several calls can run on separate threads without the registry.
HarnessQuota quota_for(const QuotaAsk& ask, std::int64_t now_ms) {
  const harness::Harness& h = harness::driver(ask.harness);
  HarnessQuota row;
  row.id = id_text(ask.harness);
  row.name = std::string(h.display_name());
  row.cli = std::string(h.cli_name());
  // When the program is not found, version, quota and probe cost stay without a value, and the
  // credentials carry only the hint to install it.
  if (const auto program = h.cli_path()) {
    row.installed = true;
    row.version = calvorine_machine::session::cli_version(*program);
    row.credentials = harness::credentials_under(h, ask.run);
    row.quota = harness::free_quota(h, ask.run, now_ms);
    if (const auto probe = h.quota_probe()) row.probe_cost = std::string(probe->cost);
  } else {
    row.credentials.detail = "Install " + row.name + " first \u2014 there's nothing to ask yet.";
  }
  row.is_default = ask.harness == harness::HarnessId::Claude;
  row.selected = ask.selected;
  row.config = ask.config;
  row.configs = ask.configs;
  row.project_config = ask.project_config;
  return row;
}

std::optional<quota::Quota> reconcile_quota(AppState& state, const std::string& harness_id,
                                            const std::optional<std::string>& config,
                                            std::optional<quota::Quota> fresh) {
  const std::string key = reg::quota_key(harness_id, config);
  auto row = state.with_registry([&](store::Registry& r) { return reg::get_app_setting(r.connection(), key); });
  std::optional<quota::Quota> kept;
  // The first test is for a registry error, the second for a missing row. Both count as nothing
  // kept, so the fresh reading can still be used.
  if (row && *row) {
    // A row that does not read as a reading counts as none, and is overwritten below.
    if (auto parsed = calvorine_core::json::from_text<quota::Quota>(**row)) kept = std::move(*parsed);
  }
  auto winner = quota::Quota::prefer(std::move(fresh), std::move(kept));
  // Empty only when there is neither a fresh nor a kept reading; then nothing is written.
  if (!winner) return std::nullopt;
  keep_reading(state, harness_id, config, *winner);
  return winner;
}

CmdResult<quota::Quota> probe_harness_quota(AppState& state, const std::string& harness_name,
                                            const std::string& config) {
  const harness::HarnessId id = CV_TRY(quota_harness(harness_name));
  // The config text is always passed as a given value, so a blank one means no configuration. No
  // project is needed, as its choice would be overruled anyway.
  const QuotaAsk ask = CV_TRY(quota_ask(state, std::nullopt, id, config));
  // Runs between two registry calls, not inside one. If the probe fails, the function returns here
  // and the kept reading survives.
  quota::Quota reading = CV_TRY(harness::probe_quota(harness::driver(id), ask.run, now_millis()));
  // A probe is asked for now, so it replaces the kept reading whatever that says.
  keep_reading(state, id_text(id), ask.config, reading);
  return reading;
}

CmdResult<HarnessQuota> harness_quota(AppState& state, const std::optional<std::string>& project_id,
                                      const std::string& harness_name, const std::string& config) {
  const harness::HarnessId id = CV_TRY(quota_harness(harness_name));
  const QuotaAsk ask = CV_TRY(quota_ask(state, project_id, id, config));
  HarnessQuota row = quota_for(ask, now_millis());
  // Uses the configuration name the query settled on, not the caller's text, so differences in
  // case or spacing reach the same kept reading.
  row.quota = reconcile_quota(state, row.id, row.config, std::move(row.quota));
  return row;
}

CmdResult<std::vector<HarnessQuota>> harness_quotas(AppState& state, const std::optional<std::string>& project_id) {
  const std::int64_t now = now_millis();
  std::vector<QuotaAsk> asks;
  // All queries are prepared before a thread starts. A registry error here fails the whole
  // command, unlike a failure in a thread.
  for (auto id : kAll) asks.push_back(CV_TRY(quota_ask(state, project_id, id, std::nullopt)));
  std::optional<HarnessQuota> rows[3];
  {
    // Leaving this block joins the threads, so the rows are complete before they are read below.
    // Each thread writes only its own slot, which is why no lock is needed.
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < 3; ++i) {
      // The index is copied because the loop goes on changing it while the thread runs.
      readers.emplace_back([&, i] {
        // An exception that left the thread's function would end the whole process.
        try {
          rows[i] = quota_for(asks[i], now);
        } catch (...) {
          // A read that dies costs its own row only.
        }
      });
    }
  }
  std::vector<HarnessQuota> out;
  for (auto& row : rows) {
    if (!row) continue;
    // Done one row at a time on the calling thread, after the parallel part is over.
    row->quota = reconcile_quota(state, row->id, row->config, std::move(row->quota));
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace calvorine_lib::commands
