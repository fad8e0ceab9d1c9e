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

std::vector<std::string> swept_references(const std::vector<store::tracker::TrackerSettings>& connections) {
  std::vector<std::string> refs;
  for (const auto& c : connections) {
    if (c.auto_sync) refs.push_back(c.tracker_ref);
  }
  return refs;
}

std::vector<std::pair<std::string, CmdResult<std::vector<TrackerOffer>>>> collect_offers(
    AppState& state, const std::string& project_id, const std::vector<std::string>& references) {
  std::vector<std::pair<std::string, CmdResult<std::vector<TrackerOffer>>>> out;
  for (const auto& ref : references) out.emplace_back(ref, service::offers_for(state, project_id, ref));
  return out;
}

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t offers_fingerprint(const std::vector<TrackerOffer>& offers) {
  std::string text;
  calvorine_core::json::write_json(text, offers);
  text.push_back(static_cast<char>(0xFF));
  return siphash13(text);
}

}  // namespace calvorine_lib::commands
