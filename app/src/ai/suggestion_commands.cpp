/*
 * Connects the task-suggestion feature to stored settings and to the project's ledger.
 * suggest_task_meta gathers what it needs in short steps, first the key, then the registry
 * settings, then the open initiatives, and calls the service after those callbacks have returned.
 * The key commands share secret_store and stored_key, so a key is read the same way whether it is
 * to be used, shown or just checked for.
 */
#include "ai/suggestion_commands.h"

#include <cstdlib>

#include "domain/initiative_values.h"
#include "secrets/secret_store.h"
#include "store/initiatives.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::ai::suggestion_commands {

namespace util = calvorine_core::util;
using commands::StoreError;
using calvorine_core::domain::InitiativeState;

namespace {

// Turns a failure to open the store into the commands' own error type, so that callers can pass it
// on with CV_TRY.
CmdResult<std::shared_ptr<secrets::SecretStore>> secret_store() {
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(StoreError::other(secrets.error().display()));
  return std::move(secrets).value();
}

// The secret store is opened before the registry is entered, so a failure there returns without
// touching the registry.
CmdResult<std::optional<std::string>> stored_key(AppState& state) {
  auto secrets = CV_TRY(secret_store());
  return state.with_registry([&](store::Registry& reg) -> CmdResult<std::optional<std::string>> {
    return CV_TRY(store::registry::get_revadore_api_key(reg, *secrets));
  });
}

}  // namespace

CmdResult<revadore::TaskSuggestions> suggest_task_meta(AppState& state, const std::optional<std::string>& project_id,
                                                      const std::string& title, const std::string& description,
                                                      const std::vector<revadore::Candidate>& labels,
                                                      const std::vector<revadore::Candidate>& initiatives,
                                                      const std::optional<std::string>& current_initiative,
                                                      const std::optional<std::string>& current_priority) {
  const std::optional<std::string> key = CV_TRY(stored_key(state));
  // Having no key is a normal state, not a failure: the caller gets a default result, and neither
  // the settings nor the ledger is read.
  if (!key) return revadore::TaskSuggestions{};
  std::size_t min_len = kDefaultMinTextLen;
  std::optional<std::string> base;
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    // The test is whether a number is stored, not whether it is above zero, so a stored 0 replaces
    // the default and lets a text of any length through.
    if (auto len = CV_TRY(store::registry::get_suggestion_min_text_len(reg))) min_len = *len;
    base = CV_TRY(store::registry::get_app_setting(reg, std::string(revadore::kBaseUrlSetting)));
    return {};
  }));
  // The caller's list serves when there is no project. With one, the ledger's initiatives replace
  // it entirely and are not merged with it.
  std::vector<revadore::Candidate> open = initiatives;
  if (project_id) {
    open = CV_TRY(state.with_ledger(*project_id, [](commands::sqlite::Connection& conn) -> CmdResult<std::vector<revadore::Candidate>> {
      std::vector<revadore::Candidate> out;
      for (const auto& i : CV_TRY(calvorine_core::store::initiatives::list_initiatives(conn))) {
        // A task can't usefully be filed under a goal that is finished or given up, so these are
        // never offered.
        if (i.state == InitiativeState::Reached || i.state == InitiativeState::Abandoned) continue;
        std::optional<std::string> goal;
        // A blank goal is passed on as none, so an initiative without one is described by its name
        // alone.
        if (i.goal) {
          std::string trimmed = util::trim(*i.goal);
          if (!trimmed.empty()) goal = std::move(trimmed);
        }
        out.push_back({i.name, std::move(goal)});
      }
      return out;
    }));
  }
  revadore::SuggestionRequest request{labels, std::move(open), current_initiative, current_priority, title,
                                      description, min_len};
  // As with the model providers: the setting, then the environment (a gateway, or a test's loopback
  // fake), then the service's public address.
  std::string address = base ? util::trim(*base) : std::string();
  // The setting is trimmed before this test, so one made of spaces counts as unset and the
  // environment gets its turn. The same holds for the variable and the default below.
  if (address.empty()) {
    const char* env = std::getenv("REVADORE_BASE_URL");
    if (env != nullptr) address = util::trim(env);
  }
  if (address.empty()) address = std::string(revadore::kDefaultBaseUrl);
  auto answer = revadore::suggest(*key, request, address);
  if (!answer) return std::unexpected(StoreError::other(std::move(answer).error()));
  return std::move(answer).value();
}

CmdResult<bool> has_revadore_api_key(AppState& state) {
  const auto key = CV_TRY(stored_key(state));
  return key.has_value();
}

CmdResult<std::string> get_revadore_api_key(AppState& state) {
  const auto key = CV_TRY(stored_key(state));
  // A key that was never set and one stored as empty text look the same here; has_revadore_api_key
  // goes by whether a value is present.
  return key.value_or(std::string());
}

CmdResult<void> set_revadore_api_key(AppState& state, const std::string& api_key) {
  auto secrets = CV_TRY(secret_store());
  const std::string trimmed = util::trim(api_key);
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(store::registry::set_revadore_api_key(reg, *secrets, trimmed));
    return {};
  });
}

}  // namespace calvorine_lib::ai::suggestion_commands
