/*
 * Gathers what a set-up screen needs to know about each agent program: where it is, its version,
 * its sign-in state and how to install it. harness_setup works out the project's program first,
 * then runs setup_for on one thread per program and collects the rows in a fixed order. The
 * registry is read only before the threads start.
 */
#include "agent_programs/harness_setup.h"

#include <thread>

#include "state/state.h"
#include "discovery/discovery.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "json/record.h"
#include "session/environment.h"
#include "registry/registry_settings.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::HarnessSetup> = [] {
  using R = calvorine_lib::commands::HarnessSetup;
  return record_def("HarnessSetup", field("id", &R::id), field("name", &R::name), field("cli", &R::cli),
                    field("installed", &R::installed), field("path", &R::path), field("version", &R::version),
                    field("installHint", &R::install_hint), field("installMethods", &R::install_methods),
                    field("loginCommand", &R::login_command), field("credentials", &R::credentials),
                    field("setupNotes", &R::setup_notes), field("isDefault", &R::is_default),
                    field("selected", &R::selected), field("capabilities", &R::capabilities));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(HarnessSetup)

namespace harness = calvorine_machine::harness;

HarnessSetup setup_for(harness::HarnessId id, bool selected) {
  const harness::Harness& h = harness::driver(id);
  HarnessSetup row;
  row.id = std::string(harness::to_string(id));
  row.name = std::string(h.display_name());
  row.cli = std::string(h.cli_name());
  // A missing program leaves path and version without a value; the install details below are
  // filled in either way, since that is when they are needed.
  if (const auto program = h.cli_path()) {
    row.installed = true;
    // A path need not be valid UTF-8, but the row is written as JSON text.
    row.path = calvorine_machine::git::lossy_utf8(program->string());
    row.version = calvorine_machine::session::cli_version(*program);
  }
  row.install_hint = std::string(h.install_hint());
  row.install_methods = h.install_methods();
  // An empty command means there is none, so the field is left without a value instead of holding
  // empty text.
  if (!h.login_command().empty()) row.login_command = std::string(h.login_command());
  row.setup_notes = h.setup_notes();
  row.capabilities = h.capabilities();
  row.credentials = harness::credentials(h);
  row.is_default = id == harness::HarnessId::Claude;
  row.selected = selected;
  return row;
}

std::vector<HarnessSetup> harness_setup(AppState& state, const std::optional<std::string>& project_id, bool refresh) {
  // Must come before the threads start, because they look the programs up; a program installed
  // since the last look can then be found.
  if (refresh) calvorine_machine::discovery::forget_binaries();
  // Stays empty without a project. An empty optional equals no program, so no row is then marked
  // as selected.
  std::optional<harness::HarnessId> selected;
  if (project_id) {
    auto stored = state.with_registry(
        [&](store::Registry& r) { return store::registry::get_agent_harness(r.connection(), *project_id); });
    // An unreadable setting selects the default program, as an unset one does.
    selected = harness::resolve(stored ? *stored : std::nullopt, std::nullopt, std::nullopt);
  }
  constexpr harness::HarnessId kAll[] = {harness::HarnessId::Claude, harness::HarnessId::Codex, harness::HarnessId::Pi};
  std::optional<HarnessSetup> rows[3];
  {
    // The threads are joined at the end of this block, so the loop below sees finished rows.
    std::vector<std::jthread> probes;
    for (std::size_t i = 0; i < 3; ++i) {
      probes.emplace_back([&, i] {
        // Keeps an exception from leaving the thread's function, which would end the process.
        try {
          rows[i] = setup_for(kAll[i], selected == kAll[i]);
        } catch (...) {
          // A probe that dies costs its own row only.
        }
      });
    }
  }
  std::vector<HarnessSetup> out;
  // Goes by slot and not by which thread finished first, so the order holds even when a row is
  // left out.
  for (auto& row : rows) {
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace calvorine_lib::commands
