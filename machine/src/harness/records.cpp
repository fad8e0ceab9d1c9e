/*
 * Defines the JSON form of the records that describe an agent program, and two helpers that tidy
 * text read from one. Each record description pairs a JSON key with a member, and the codec macros
 * further down build on those descriptions. on_plan and summary both work on copies or views and
 * leave their object unchanged.
 */
#include "harness/records.h"

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
// The keys are written out apart from the member names, so a member can be renamed without
// changing the JSON, while editing a string changes what readers of the JSON see. A member added
// to the struct needs its own entry here.
template <>
constexpr auto record<calvorine_machine::harness::Capabilities> = record_def(
    "Capabilities",
    field("callerChosenSessionId", &calvorine_machine::harness::Capabilities::caller_chosen_session_id),
    field("guiApprovals", &calvorine_machine::harness::Capabilities::gui_approvals),
    field("planMode", &calvorine_machine::harness::Capabilities::plan_mode),
    field("toolAllowlist", &calvorine_machine::harness::Capabilities::tool_allowlist),
    field("sessionAllowRules", &calvorine_machine::harness::Capabilities::session_allow_rules),
    field("hookAdditionalContext", &calvorine_machine::harness::Capabilities::hook_additional_context),
    field("subagents", &calvorine_machine::harness::Capabilities::subagents),
    field("nativeSandbox", &calvorine_machine::harness::Capabilities::native_sandbox),
    field("builtinAutoMode", &calvorine_machine::harness::Capabilities::builtin_auto_mode),
    field("streamingDeltas", &calvorine_machine::harness::Capabilities::streaming_deltas),
    field("chatGit", &calvorine_machine::harness::Capabilities::chat_git),
    field("configHome", &calvorine_machine::harness::Capabilities::config_home),
    field("reportsSubAgents", &calvorine_machine::harness::Capabilities::reports_sub_agents),
    field("forkSession", &calvorine_machine::harness::Capabilities::fork_session));
// The one key here that differs from its member by more than case style is "requires", stored in
// prerequisite.
template <>
constexpr auto record<calvorine_machine::harness::InstallMethod> =
    record_def("InstallMethod", field("id", &calvorine_machine::harness::InstallMethod::id),
               field("label", &calvorine_machine::harness::InstallMethod::label),
               field("command", &calvorine_machine::harness::InstallMethod::command),
               field("requires", &calvorine_machine::harness::InstallMethod::prerequisite));
template <>
constexpr auto record<calvorine_machine::harness::ModelAlias> =
    record_def("ModelAlias", field("id", &calvorine_machine::harness::ModelAlias::id),
               field("label", &calvorine_machine::harness::ModelAlias::label),
               field("description", &calvorine_machine::harness::ModelAlias::description));
template <>
constexpr auto record<calvorine_machine::harness::EffortLevel> =
    record_def("EffortLevel", field("id", &calvorine_machine::harness::EffortLevel::id),
               field("label", &calvorine_machine::harness::EffortLevel::label));
template <>
constexpr auto record<calvorine_machine::harness::Credentials> =
    record_def("Credentials", field("signedIn", &calvorine_machine::harness::Credentials::signed_in),
               field("detail", &calvorine_machine::harness::Credentials::detail),
               field("plan", &calvorine_machine::harness::Credentials::plan));
}  // namespace calvorine_core::json

namespace calvorine_machine::harness {

// These come after the descriptions above because a template specialisation must be declared
// before its first use.
CALVORINE_JSON_RECORD_IMPL(Capabilities)
CALVORINE_JSON_RECORD_IMPL(InstallMethod)
CALVORINE_JSON_RECORD_IMPL(ModelAlias)
CALVORINE_JSON_RECORD_IMPL(EffortLevel)
CALVORINE_JSON_RECORD_IMPL(Credentials)

Credentials Credentials::on_plan(const std::optional<std::string>& plan_name) const {
  Credentials out = *this;
  // Cleared first, so both an absent name and a blank one leave no plan, even if this object had
  // one. For example " team " gives "team", and "  " gives none.
  out.plan.reset();
  if (!plan_name) return out;
  std::string trimmed = calvorine_core::util::trim(*plan_name);
  if (!trimmed.empty()) out.plan = std::move(trimmed);
  return out;
}

std::string AuthProbe::summary() const {
  // The error text is used only when the output is completely empty. This relies on both streams
  // having been trimmed already, since output of bare newlines would otherwise be chosen and give
  // an empty summary.
  std::string_view text = stdout_text.empty() ? stderr_text : stdout_text;
  const auto nl = text.find('\n');
  // With no newline, nl is npos and substr takes the whole text.
  std::string_view line = text.substr(0, nl);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Returns an owned string, so the summary outlives the buffers the views point into. "Signed
  // in\r\nmore" gives "Signed in".
  return calvorine_core::util::trim(line);
}

}  // namespace calvorine_machine::harness
