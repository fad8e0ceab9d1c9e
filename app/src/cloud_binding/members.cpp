/*
 * Answers questions about a project's members by first finding the cloud project it is bound to,
 * then reading the member directory kept in the registry under that cloud id. Removal is the one
 * path that goes out to the service; once it succeeds, the directory is refreshed and the
 * refreshed list is returned. Two text builders complete the set: one names the owner of a machine
 * and falls back to a neutral phrase, the other explains why an initiative with open tasks cannot
 * land.
 */
#include "cloud_binding/members.h"

#include <utility>

#include "cloud_binding/binding.h"
#include "cloud_binding/credentials.h"
#include "cloud_binding/lookups.h"
#include "registry/projects.h"
#include "sync/transport.h"

namespace calvorine_lib::commands {

namespace members = store::members;
namespace transport = calvorine_core::sync::transport;
using Displays = std::vector<members::MemberDisplay>;

AccountResult<Displays> list_project_members(AppState& state, std::string project_id) {
  auto cloud = cloud_project_id_of(state, project_id);
  if (!cloud) return std::unexpected(std::move(cloud).error());
  if (!*cloud) return Displays{};
  auto listed = state.with_registry([&](store::Registry& r) { return members::list(r.connection(), **cloud); });
  if (!listed) return std::unexpected(listed.error().display());
  return std::move(*listed);
}

AccountResult<Displays> resolve_project_members(AppState& state, std::string project_id,
                                                std::vector<std::string> user_ids) {
  auto cloud = cloud_project_id_of(state, project_id);
  if (!cloud) return std::unexpected(std::move(cloud).error());
  if (!*cloud) {
    // Without a cloud id there is no directory to search, so each id becomes an unresolved
    // display. Ids {a, b, a} give three entries in that order, matching what the bound path
    // promises its callers.
    Displays out;
    out.reserve(user_ids.size());
    for (const auto& id : user_ids) out.push_back(members::unresolved(id));
    return out;
  }
  auto shown = state.with_registry(
      [&](store::Registry& r) { return members::resolve_many(r.connection(), **cloud, user_ids); });
  if (!shown) return std::unexpected(shown.error().display());
  return std::move(*shown);
}

AccountResult<Displays> project_member_remove(AppState& state, std::string project_id, std::string user_id) {
  // An id that is no path segment at all could name another endpoint once the path is normalised.
  if (user_id.empty() || user_id == "." || user_id == "..") {
    return std::unexpected("Not a member's user id: \"" + user_id + "\".");
  }
  // The result has three layers, checked from the outside in: a failure before the call could be
  // made, an empty value for a project that is not synced, and then the outcome of the service's
  // own answer.
  auto removed = authenticated_project<void>(
      state, project_id,
      [&](const transport::SyncTransport& client, const std::string& cloud) { return client.remove_member(cloud, user_id); });
  if (!removed) return std::unexpected(std::move(removed).error());
  if (!*removed) return std::unexpected(std::string(kNotSyncedToCloud));
  if (const auto& outcome = (*removed)->outcome; !outcome) {
    const auto& e = outcome.error();
    // Two statuses have a fixed sentence the person can act on; the remaining errors go through
    // the shared wording, which is given the action that failed.
    if (e.is_status(404)) return std::unexpected(std::string(kNotAMember));
    if (e.is_status(409)) return std::unexpected(std::string(kLastOwner));
    return std::unexpected(invite_error("remove members", e));
  }
  // Runs only after the service accepted the removal. Its result is returned as it stands, so an
  // error from this step does not mean the member is still in the project.
  return refresh_project_members(state, std::move(project_id));
}

std::string owner_phrase(AppState& state, const std::string& project_id, const std::optional<std::string>& user_id) {
  constexpr std::string_view kSomeMachine = "another machine";
  if (!user_id) return std::string(kSomeMachine);
  // Both lookups run inside one registry hold, so the binding and the member name belong to the
  // same state. The lambda returns the store's Result so that CV_TRY can leave early with an
  // error.
  auto known = state.with_registry([&](store::Registry& r) -> calvorine_core::store::Result<std::optional<std::string>> {
    auto binding = CV_TRY(store::registry::get_cloud_binding(r.connection(), project_id));
    if (!binding) return std::nullopt;
    auto member = CV_TRY(members::resolve(r.connection(), binding->first, *user_id));
    if (!member.known) return std::nullopt;
    return std::optional<std::string>(std::move(member.name));
  });
  // A failed read, a missing binding and an unknown member all end in the same phrase, because
  // this text only decorates another message and has no way to report an error.
  if (!known || !*known) return std::string(kSomeMachine);
  return **known + "\u2019s machine";
}

std::optional<std::string> refuse_open_members(std::string_view initiative,
                                               const std::vector<calvorine_core::domain::Task>& tasks) {
  std::string numbers;
  std::size_t open = 0;
  for (const auto& t : tasks) {
    if (!t.is_open()) continue;
    // The first number gets "#" and later ones ", #", so open tasks 4 and 9 build "#4, #9".
    numbers += (numbers.empty() ? "#" : ", #") + std::to_string(t.number);
    ++open;
  }
  if (open == 0) return std::nullopt;
  const bool one = open == 1;
  // With tasks 4 and 9 open this reads "2 open tasks (#4, #9)" and "finish or cancel them"; with
  // only task 4 open it reads "1 open task (#4)" and "finish or cancel it".
  return "\"" + std::string(initiative) + "\" still has " + std::to_string(open) + " open task" + (one ? "" : "s") +
         " (" + numbers + ") \u2014 finish or cancel " + (one ? "it" : "them") +
         ", or abandon the initiative and land what's there";
}

}  // namespace calvorine_lib::commands
