// The tracker commands of a project (offers, accepting, dismissing and restoring them, sweeping the
// trackers, reconciling one task), the pieces of the background poll that choose, collect and
// fingerprint offers, and FeedbackScope, the findings a fix request sends back. Any thread; the
// tracker calls block and run without the state's lock.
#pragma once

#include "util/siphash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/common.h"
#include "json/codec.h"
#include "tracker/service.h"
#include "lib/app.h"

namespace calvorine_lib::commands {

using tracker::service::SyncReport;
using tracker::service::TrackerOffer;

enum class FeedbackScope : std::uint8_t { Unresolved, Blockers, All };
CALVORINE_JSON_ENUM(FeedbackScope, "unresolved", "blockers", "all")

CmdResult<std::vector<TrackerOffer>> list_tracker_offers(AppState& state, std::string project_id);
CmdResult<Task> accept_tracker_offer(AppState& state, std::string project_id, std::optional<std::string> tracker,
                                     std::string key);
CmdResult<void> dismiss_tracker_offer(AppState& state, std::string project_id, std::optional<std::string> tracker,
                                      std::string key);
CmdResult<void> restore_tracker_offers(AppState& state, std::string project_id, std::optional<std::string> tracker);
CmdResult<SyncReport> sync_tracker(AppState& state, std::string project_id);
CmdResult<Task> sync_tracked_task(AppState& state, std::string project_id, std::string task_id);
// The new connection's settings; the pasted key is kept only in the credential store.
CmdResult<store::tracker::TrackerSettings> connect_feedback_tracker(AppState& state, std::string project_id,
                                                                    std::string key);

// ---- Connections ---------------------------------------------------------------------------------
CmdResult<store::tracker::TrackerSettings> connect_tracker(AppState& state, std::string project_id,
                                                           std::string tracker_ref);
CmdResult<void> disconnect_tracker(AppState& state, std::string project_id, std::string tracker_ref);
CmdResult<std::vector<store::tracker::TrackerSettings>> list_tracker_settings(AppState& state, std::string project_id);
CmdResult<void> set_tracker_settings(AppState& state, std::string project_id, store::tracker::TrackerSettings settings);
CmdResult<Task> unlink_task_from_tracker(AppState& state, std::string project_id, std::string task_id);
// Needs no state and never fails.
std::expected<tracker::JsonText, std::string> default_tracker_mapping(App& app);

// ---- The poll's pieces ----------------------------------------------------------------------

// The references of the connections with "autoSync", in the connections' order.
std::vector<std::string> swept_references(const std::vector<store::tracker::TrackerSettings>& connections);
// One (reference, offers_for result) per reference, in order.
std::vector<std::pair<std::string, CmdResult<std::vector<TrackerOffer>>>> collect_offers(
    AppState& state, const std::string& project_id, const std::vector<std::string>& references);
// SipHash-1-3 (keys 0) of the list's compact JSON followed by one 0xFF byte.
std::uint64_t offers_fingerprint(const std::vector<TrackerOffer>& offers);
using calvorine_core::util::siphash13;

}  // namespace calvorine_lib::commands
