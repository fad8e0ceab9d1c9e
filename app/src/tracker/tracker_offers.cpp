/*
 * Exposes the tracker operations as commands by handing their arguments to the service layer and
 * returning its result or error as it comes. The commands add no checks and keep no state of their
 * own, so rules about projects, links and connections belong in the service. Three helpers follow
 * for working through several connections: one picks the references to visit, one gathers their
 * offers, and one reduces a list of offers to a number that can be compared cheaply.
 */
#include "tracker/tracker_offers.h"

#include <cstring>

#include "json/write.h"

namespace calvorine_lib::commands {

namespace service = tracker::service;

CmdResult<std::vector<TrackerOffer>> list_tracker_offers(AppState& state, std::string project_id) {
  return service::offers(state, project_id);
}

CmdResult<Task> accept_tracker_offer(AppState& state, std::string project_id, std::optional<std::string> tracker,
                                     std::string key) {
  return service::accept_offer(state, project_id, tracker, key);
}

CmdResult<void> dismiss_tracker_offer(AppState& state, std::string project_id, std::optional<std::string> tracker,
                                      std::string key) {
  return service::dismiss_offer(state, project_id, tracker, key);
}

CmdResult<void> restore_tracker_offers(AppState& state, std::string project_id, std::optional<std::string> tracker) {
  return service::restore_offers(state, project_id, tracker);
}

CmdResult<SyncReport> sync_tracker(AppState& state, std::string project_id) {
  return service::sync_project(state, project_id);
}

CmdResult<Task> sync_tracked_task(AppState& state, std::string project_id, std::string task_id) {
  return service::sync_task(state, project_id, task_id);
}

CmdResult<store::tracker::TrackerSettings> connect_feedback_tracker(AppState& state, std::string project_id,
                                                                    std::string key) {
  return service::connect_feedback(state, project_id, key);
}

CmdResult<store::tracker::TrackerSettings> connect_tracker(AppState& state, std::string project_id,
                                                           std::string tracker_ref) {
  return service::bind(state, project_id, tracker_ref);
}

CmdResult<void> disconnect_tracker(AppState& state, std::string project_id, std::string tracker_ref) {
  return service::unbind(state, project_id, tracker_ref);
}

CmdResult<std::vector<store::tracker::TrackerSettings>> list_tracker_settings(AppState& state, std::string project_id) {
  return service::connected(state, project_id);
}

CmdResult<void> set_tracker_settings(AppState& state, std::string project_id, store::tracker::TrackerSettings settings) {
  return service::save_settings(state, project_id, settings);
}

CmdResult<Task> unlink_task_from_tracker(AppState& state, std::string project_id, std::string task_id) {
  return service::unlink(state, project_id, task_id);
}

// The application argument is unnamed because the default mapping does not depend on a project or
// on any state.
std::expected<tracker::JsonText, std::string> default_tracker_mapping(App&) {
  return service::default_tracker_mapping();
}

std::vector<std::string> swept_references(const std::vector<store::tracker::TrackerSettings>& connections) {
  std::vector<std::string> refs;
  for (const auto& c : connections) {
    // Connections with automatic sync off are left out; the rest keep their input order.
    if (c.auto_sync) refs.push_back(c.tracker_ref);
  }
  return refs;
}

std::vector<std::pair<std::string, CmdResult<std::vector<TrackerOffer>>>> collect_offers(
    AppState& state, const std::string& project_id, const std::vector<std::string>& references) {
  std::vector<std::pair<std::string, CmdResult<std::vector<TrackerOffer>>>> out;
  // Each reference is paired with its own result, error included, so one failing tracker does not
  // hide the offers of the others. A repeated reference is asked again.
  for (const auto& ref : references) out.emplace_back(ref, service::offers_for(state, project_id, ref));
  return out;
}

// Hashes the offers as JSON, so equal lists give equal numbers. The order counts: the same offers
// listed differently will normally give another number.
std::uint64_t offers_fingerprint(const std::vector<TrackerOffer>& offers) {
  std::string text;
  calvorine_core::json::write_json(text, offers);
  // This closing byte is part of the hashed input, so dropping it would change every fingerprint.
  // The value 0xFF does not occur in valid UTF-8.
  text.push_back(static_cast<char>(0xFF));
  return siphash13(text);
}

}  // namespace calvorine_lib::commands
