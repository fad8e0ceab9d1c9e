// The groups of arms of `Task::apply`, one per source file, and the pending test of cross-machine
// requests they share. Internal to the task fold; called from `Task::apply` on the caller's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/event.h"
#include "domain/task.h"
#include "domain/task_fold.h"

namespace calvorine_core::domain::task_fold {

// Each group answers whether the event's kind is one of its own; it has then applied the event
// (possibly with no effect). The frame (`updatedAt`) has already run.
bool apply_field_kind(Task& task, const Event& e);                   // task_created … reported_by
bool apply_work_kind(Task& task, const Event& e, FoldIndex* index);  // notes, sessions, work records, runs
bool apply_review_kind(Task& task, const Event& e);                  // plans, cases, sign-offs, hand-offs, reviews
bool apply_request_kind(Task& task, const Event& e);                 // suggestions, requests, claims

// The plan decisions that plan events carry out, in the order of `RequestedPlanDecision`'s
// alternatives; a question (ask) is answered by a comment instead.
enum class PlanDecisionKind : std::uint8_t { Implement, Refine, Split, Leave };

// Marks the task's plan-decision request honoured at `at` when it is still open, is about
// `revision_id` and asked for `decision`.
void honor_plan_decision_request(Task& task, std::string_view revision_id, std::int64_t at, PlanDecisionKind decision);

// The first record of `list` that `pred` accepts, or null.
template <class T, class Pred>
T* find_first(std::vector<T>& list, Pred pred) {
  auto it = std::find_if(list.begin(), list.end(), pred);
  return it == list.end() ? nullptr : &*it;
}

// The record of `list` whose id is `id`, or null.
template <class T>
T* by_id(std::vector<T>& list, std::string_view id) {
  return find_first(list, [&](const T& x) { return x.id == id; });
}

// A request counts while it is not canceled, not honoured and `at` is strictly before it expires.
inline bool open_at(bool canceled, bool honoured, std::int64_t expires_at, std::int64_t at) {
  return !canceled && !honoured && at < expires_at;
}

}  // namespace calvorine_core::domain::task_fold
