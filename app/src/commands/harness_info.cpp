/*
 * Builds one row per agent harness, telling what it is called, whether its command-line tool is
 * found and which models and options it offers. The rows are copied out of the harness drivers on
 * each call, so the installed flag reflects that moment, and the record above the function fixes
 * their JSON form.
 */
#include "commands/harness_info.h"

#include "harness/harness.h"
#include "harness/preflight.h"
#include "json/record.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::HarnessInfo> = [] {
  using R = calvorine_lib::commands::HarnessInfo;
  // The quoted names are the JSON keys, camelCase where the members use underscores; renaming one
  // changes what readers of the JSON see.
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
  // Matches the three ids in the loop below, whose order is also the order of the rows.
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
    // A harness without a quick model leaves the field as the row was built.
    if (const auto quick = h.quick_model()) row.quick_model = std::string(*quick);
    row.capabilities = h.capabilities();
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace calvorine_lib::commands
