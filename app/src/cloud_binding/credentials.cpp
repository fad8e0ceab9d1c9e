/*
 * Finds the server and token for a bound project, decides what token a refused request may be
 * repeated with, and moves a cloud project's key onto its local project. The call frame asks for
 * credentials first and, after a 401, for a token to repeat with; when there is none, the first
 * answer stands. Key adoption works from a key already in hand, while the page's command first
 * asks the server for the current one. Results are nested: an error is a failure, and an empty
 * optional means unbound or nothing to repeat with.
 */
#include "cloud_binding/credentials.h"

#include <utility>

#include "account/renewal.h"
#include "cloud_binding/lookups.h"
#include "json/record.h"
#include "registry/projects.h"

namespace calvorine_core::json {
namespace c = calvorine_lib::commands;
// The quoted names are the JSON keys the page reads, so renaming a C++ member is free while
// renaming a string changes the format.
template <>
constexpr auto record<c::JoinOutcome> = record_def(
    "JoinOutcome", field("projectId", &c::JoinOutcome::project_id), field("projectName", &c::JoinOutcome::project_name),
    field("cloudProjectId", &c::JoinOutcome::cloud_project_id), field("key", &c::JoinOutcome::key),
    field("sharedKey", &c::JoinOutcome::shared_key), field("previousKey", &c::JoinOutcome::previous_key),
    field("keyConflict", &c::JoinOutcome::key_conflict), field("createdProject", &c::JoinOutcome::created_project));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(JoinOutcome)

namespace reg = store::registry;
namespace transport = calvorine_core::sync::transport;
using calvorine_machine::project::Project;

namespace {

// Folds ASCII letters alone and compares other bytes exactly. "Ops" equals "OPS", while "OPS" and
// "OPS2" already differ by length.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

AccountResult<std::optional<CloudCredentials>> project_cloud_credentials(AppState& state,
                                                                        const std::string& project_id) {
  // The binding is looked up before the token, so an unbound project answers with an empty
  // optional and not with an error about a missing token.
  auto binding = get_cloud_binding(state, project_id);
  if (!binding) return std::unexpected(std::move(binding).error());
  if (!*binding) return std::optional<CloudCredentials>{};
  // The account's choice of token for a bound project: its own, else the account's on its server.
  auto token = project_bearer_token(state, project_id);
  if (!token) return std::unexpected(std::move(token).error());
  return std::optional<CloudCredentials>(
      CloudCredentials{std::move((*binding)->cloud_project_id), std::move((*binding)->server_url), std::move(*token)});
}

namespace project_frame_detail {

AccountResult<std::optional<std::string>> token_after_refusal(AppState& state, const std::string& project_id) {
  auto renewed = refresh_access_token(state);
  // A failed renewal is logged and flagged for another attempt, but not returned as an error: the
  // empty answer lets the caller see the server's original 401.
  if (!renewed) {
    frame_detail::log_failed_renewal_after_refusal(renewed.error());
    state.token_refresh.renewal_wanted.store(true);
    return std::optional<std::string>{};
  }
  if (*renewed == RefreshOutcome::Unavailable || *renewed == RefreshOutcome::Refused) {
    return std::optional<std::string>{};
  }
  // The credentials are read again instead of taking the account's new token directly, because a
  // project with its own stored token must go on using that one. A project unbound in the meantime
  // gives none.
  auto again = project_cloud_credentials(state, project_id);
  if (!again) return std::unexpected(std::move(again).error());
  if (!*again) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*again)->token));
}

}  // namespace project_frame_detail

// The sentences for 400, 404 and 409 are about invites. A caller for which such a status means
// something else has to handle it before coming here, as leaving a project does for 404 and 409.
std::string invite_error(std::string_view action, const transport::TransportError& error) {
  if (error.kind != transport::TransportError::Kind::Status) return error.display();
  switch (error.code) {
    case 400: return "That doesn't look like an email address.";
    case 401: return std::string(kSessionExpired);
    case 403: return "Only an owner of this project can " + std::string(action) + ".";
    case 404: return "That invite no longer exists — it may already have been revoked.";
    case 409: return "That address is already a member of this project.";
    default: return error.display();
  }
}

AccountResult<KeyAdoption> adopt_cloud_key_now(AppState& state, const Project& project, const std::string& cloud_key) {
  // Keys that differ only in case count as equal and nothing is written: a local "ops" stays "ops"
  // when the cloud has "OPS".
  if (same_ignoring_ascii_case(cloud_key, project.key)) return KeyAdoption{project, std::nullopt};
  auto holder = state.with_registry(
      [&](store::Registry& r) -> calvorine_core::store::Result<std::optional<Project>> {
        auto id = reg::project_id_with_key(r.connection(), cloud_key);
        if (!id) return std::unexpected(std::move(id).error());
        // A free key and a key held by this very project are both no conflict; only another
        // project's name is worth reporting.
        if (!*id || **id == project.id) return std::optional<Project>{};
        auto other = reg::get_project(r.connection(), **id);
        if (!other) return std::unexpected(std::move(other).error());
        return std::optional<Project>(std::move(*other));
      });
  if (!holder) return std::unexpected(holder.error().display());
  // A conflict is a successful result: the project comes back with its key unchanged, together
  // with the holder's name.
  if (*holder) return KeyAdoption{project, (*holder)->name};
  // Taken again to change the key: the registry's own check refuses a key taken in between.
  auto changed =
      state.with_registry([&](store::Registry& r) { return reg::set_project_key(r.connection(), project.id, cloud_key); });
  if (!changed) return std::unexpected(changed.error().display());
  return KeyAdoption{std::move(*changed), std::nullopt};
}

// Asks the server for the project list because the shared key may have changed since the binding
// was made, then applies it through adopt_cloud_key_now.
AccountResult<JoinOutcome> adopt_cloud_key(AppState& state, std::string project_id) {
  auto listed = authenticated_project<std::vector<transport::CloudProject>>(
      state, project_id, [](const transport::SyncTransport& client, const std::string&) { return client.list_projects(); });
  if (!listed) return std::unexpected(std::move(listed).error());
  if (!*listed) return std::unexpected(std::string(kNotSyncedToCloud));
  const ProjectCall<std::vector<transport::CloudProject>>& call = **listed;
  if (!call.outcome) return std::unexpected(call.outcome.error().display());
  // Points into the list owned by `listed`, so that result must stay alive and unmoved until the
  // last use of `cloud` below.
  const transport::CloudProject* cloud = nullptr;
  for (const auto& p : *call.outcome) {
    // Matches the id the request was made with, not one read again from the registry, so list and
    // id belong to the same call.
    if (p.id == call.cloud_project_id) {
      cloud = &p;
      break;
    }
  }
  if (cloud == nullptr) return std::unexpected(std::string("The cloud project this is bound to is no longer listed."));
  auto project = state.with_registry([&](store::Registry& r) { return reg::get_project(r.connection(), project_id); });
  if (!project) return std::unexpected(project.error().display());
  const std::string before = project->key;
  auto adopted = adopt_cloud_key_now(state, *project, cloud->key);
  if (!adopted) return std::unexpected(std::move(adopted).error());
  JoinOutcome out;
  out.project_id = adopted->project.id;
  out.project_name = adopted->project.name;
  out.cloud_project_id = cloud->id;
  out.key = adopted->project.key;
  out.shared_key = cloud->key;
  // Set only when the key really changed, so a conflict or a key that already matched leaves it
  // empty.
  if (before != out.key) out.previous_key = before;
  out.key_conflict = std::move(adopted->conflict);
  return out;
}

}  // namespace calvorine_lib::commands
