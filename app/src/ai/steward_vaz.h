// The Steward's three questions put to the judgement service: does an initiative need the Steward
// now, would two members clash, would a task about to be filed overlap an open one; and the word
// scoring that picks which open tasks are worth asking about. No state; any thread, blocking.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/revadore.h"

namespace calvorine_lib::ai::steward_vaz {

struct Judgement {
  bool needs = false;
  std::uint8_t percent = 0;
  bool operator==(const Judgement&) const = default;
};

struct ProgressView {
  std::optional<std::string> stage;
  std::optional<std::uint8_t> percent;
  std::int64_t minutes_ago = 0;
};

struct MemberView {
  std::string title;
  std::string state;  // the task state's JSON form
  std::vector<std::string> waiting_on;
  std::optional<ProgressView> progress;
  std::string standing;  // "landed", "working", "ready", "waiting", "stuck", "waiting on a person"
  std::int64_t number = 0;
  std::int64_t minutes_since_it_moved = 0;
};

struct CheckInView {
  std::optional<std::int64_t> minutes_since_last_wake;
  std::string name;
  std::string goal;
  std::vector<MemberView> members;
  std::string driver_summary;
};

struct MemberBrief {
  std::string label;  // the project key, a hyphen and the number
  std::string title;
  std::string description;
};

struct ClashPair {
  MemberBrief starting;
  MemberBrief running;
};

struct OverlapCandidate {
  std::string id;
  std::string title;
  std::string description;
  std::int64_t number = 0;
  std::int64_t updated_at = 0;
  bool operator==(const OverlapCandidate&) const = default;
};

struct Overlap {
  std::string id;
  std::string title;
  std::string description;
  std::int64_t number = 0;
  std::int64_t updated_at = 0;
  std::uint8_t percent = 0;
  bool operator==(const Overlap&) const = default;
};

// The task about to be filed and the initiative it serves.
struct ProposedFiling {
  std::string_view title;
  std::string_view description;
  std::string_view initiative_name;
  std::string_view initiative_goal;
};

inline constexpr std::size_t kBatch = 24;
inline constexpr std::size_t kShortlist = 24;

// A `noul` number as a whole percentage: clamped to 0..1, times 100, halves away from zero.
std::uint8_t percent_of(float p);
// The lower-case words of at least three characters, split at everything neither alphabetic nor
// numeric, without the stop words.
std::set<std::string> words(std::string_view text);
// Trimmed and cut to 400 characters, with "…" when anything was cut.
std::string excerpt(std::string_view text);

revadore::Request check_in_request(const CheckInView& view);
revadore::Request clash_request(std::string_view name, std::string_view goal, const std::vector<ClashPair>& pairs);
revadore::Request overlap_request(const ProposedFiling& proposed, const std::vector<OverlapCandidate>& candidates);

std::expected<Judgement, std::string> read_check_in(const revadore::Response& reply);
std::expected<std::vector<std::uint8_t>, std::string> read_clashes(const revadore::Response& reply, std::size_t pairs);
std::optional<Overlap> read_overlap(const revadore::Response& reply, const std::vector<OverlapCandidate>& candidates);

// Each sends its requests one after the other through the judgement client at `base_url`.
std::expected<Judgement, std::string> needs_steward(std::string_view key, const CheckInView& view,
                                                   const std::string& base_url);
std::expected<std::vector<std::uint8_t>, std::string> clash_percents(std::string_view key, std::string_view name,
                                                                     std::string_view goal,
                                                                     const std::vector<ClashPair>& pairs,
                                                                     const std::string& base_url);
std::expected<std::optional<Overlap>, std::string> likely_overlap(std::string_view key, const ProposedFiling& proposed,
                                                                  const std::vector<OverlapCandidate>& candidates,
                                                                  const std::string& base_url);

// At most 24 candidates, those sharing most words with the filing first (a title word counts 2,
// a description word 1), then the most recently updated, then in the given order.
std::vector<OverlapCandidate> shortlist(const ProposedFiling& proposed, std::vector<OverlapCandidate> candidates);

}  // namespace calvorine_lib::ai::steward_vaz
