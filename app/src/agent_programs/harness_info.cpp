/*
 * Reads each agent program's driver into a plain row for the pickers, and turns the same rows into
 * a short text list for prompts. The text is built from list_harnesses, so both show the same
 * programs in the same order, and a change to a row's id, name, models or effort levels shows up
 * in both.
 */
#include "agent_programs/harness_info.h"

#include "harness/harness.h"
#include "harness/preflight.h"
#include "json/record.h"

namespace calvorine_core::json {
// The quoted keys are what readers of the JSON see. A member can be renamed freely, but changing a
// key changes the format.
template <>
constexpr auto record<calvorine_lib::commands::HarnessInfo> = [] {
  using R = calvorine_lib::commands::HarnessInfo;
  return record_def("HarnessInfo", field("id", &R::id), field("name", &R::name), field("cli", &R::cli),
                    field("installed", &R::installed), field("installHint", &R::install_hint),
                    field("isDefault", &R::is_default), field("modelVendor", &R::model_vendor),
                    field("modelAliases", &R::model_aliases), field("effortLevels", &R::effort_levels),
                    field("quickModel", &R::quick_model), field("capabilities", &R::capabilities));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(HarnessInfo)

std::vector<HarnessInfo> list_harnesses() {
  namespace harness = calvorine_machine::harness;
  std::vector<HarnessInfo> out;
  out.reserve(3);
  for (harness::HarnessId id : {harness::HarnessId::Claude, harness::HarnessId::Codex, harness::HarnessId::Pi}) {
    const harness::Harness& h = harness::driver(id);
    HarnessInfo row;
    row.id = std::string(harness::to_string(id));
    row.name = std::string(h.display_name());
    row.cli = std::string(h.cli_name());
    row.installed = harness::cli_for(h).has_value();
    row.install_hint = std::string(h.install_hint());
    row.is_default = id == harness::HarnessId::Claude;
    row.model_vendor = h.model_vendor();
    row.model_aliases = h.model_aliases();
    row.effort_levels = h.effort_levels();
    // Stays without a value when the driver names no quick model.
    if (const auto quick = h.quick_model()) row.quick_model = std::string(*quick);
    row.capabilities = h.capabilities();
    out.push_back(std::move(row));
  }
  return out;
}

std::string installed_agents_brief() {
  std::string out;
  for (const HarnessInfo& h : list_harnesses()) {
    // The break goes before each line but the first, so the text does not end in one.
    if (!out.empty()) out += "\n";
    out += "- `" + h.id + "` (" + h.name + ")";
    if (!h.installed) {
      out += " \u2014 not installed";
      continue;
    }
    // Holds two entries at most, models and then effort; an empty list adds none.
    std::vector<std::string> parts;
    if (!h.model_aliases.empty()) {
      std::string models;
      // The first model opens with a backtick alone and later ones with a comma before it, giving
      // `a`, `b`.
      for (const auto& m : h.model_aliases) models += (models.empty() ? "`" : ", `") + m.id + "`";
      parts.push_back("models: " + models);
    }
    if (!h.effort_levels.empty()) {
      std::string efforts;
      for (const auto& e : h.effort_levels) efforts += (efforts.empty() ? "" : ", ") + e.id;
      parts.push_back("effort: " + efforts);
    }
    // An installed program with neither list ends after its name, without a dash.
    if (parts.empty()) continue;
    out += " \u2014 " + parts.front();
    // The last entry is the second one only because there are never more than two. A third kind of
    // part would need a loop here, or the middle one would be lost.
    if (parts.size() > 1) out += "; " + parts.back();
  }
  return out;
}

}  // namespace calvorine_lib::commands
