#include "actions/consent.h"

#include <algorithm>
#include <string_view>

#include "refusal_texts/texts_steps.h"

namespace calvorine_lib::actions {

namespace {

namespace texts = commands::texts;
using calvorine_core::store::StoreError;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool named_by(const Action& action, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return same_ignoring_ascii_case(action.name, n); });
}

}  // namespace

OpResult<std::vector<Action>> selected_actions(AppState& state, const std::string& project_id,
                                               const std::vector<std::string>& names) {
  std::vector<Action> declared = CV_TRY(project_actions(state, project_id));
  if (names.empty()) return declared;
  for (const auto& name : names) {
    const bool found = std::any_of(declared.begin(), declared.end(),
                                   [&](const Action& a) { return same_ignoring_ascii_case(a.name, name); });
    if (found) continue;
    std::string all;
    for (const auto& a : declared) all += (all.empty() ? "" : ", ") + a.name;
    return std::unexpected(StoreError::other(texts::no_action_named(name, all)));
  }
  std::erase_if(declared, [&](const Action& a) { return !named_by(a, names); });
  return declared;
}

OpResult<UnattendedSelection> unattended_selection(std::vector<Action> selected, bool strict) {
  if (strict) {
    auto asks = std::find_if(selected.begin(), selected.end(), [](const Action& a) { return a.interactive; });
    if (asks != selected.end()) return std::unexpected(StoreError::other(texts::action_asks_for_input(asks->name)));
  }
  UnattendedSelection out;
  for (auto& action : selected) {
    if (action.interactive) {
      out.skipped.push_back(action.name);
    } else {
      out.runnable.push_back(std::move(action));
    }
  }
  return out;
}

OpResult<bool> step_needs_consent(AppState& state, const std::string& project_id,
                                  const std::vector<std::string>& names) {
  auto selected = CV_TRY(selected_actions(state, project_id, names));
  const UnattendedSelection split = CV_TRY(unattended_selection(std::move(selected), !names.empty()));
  return std::any_of(split.runnable.begin(), split.runnable.end(), [](const Action& a) { return a.confirm; });
}

}  // namespace calvorine_lib::actions
