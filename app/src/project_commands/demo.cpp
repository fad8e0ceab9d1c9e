/*
 * Turns a fixed table of samples into ledger events: each row becomes a created task, followed by
 * events for its description, priority, labels, comment and state, in that order. seed_demo does
 * this on an open ledger, and seed_demo_tasks supplies the clock and the project's ledger. The
 * first error ends the seeding and is returned in place of the count.
 */
#include "project_commands/demo.h"

#include <array>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "store/events_tasks.h"
#include "util/uuid.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Priority;
using calvorine_core::domain::TaskState;

namespace {

// One row of the table. It holds plain pointers to string literals, which lets the whole table be
// constexpr.
struct Sample {
  const char* title;
  const char* description;
  // Two slots at most: a sample with one label fills the second with nullptr, which the seeding
  // skips.
  std::array<const char*, 2> labels;  // nullptr: no further label
  // Backlog means that no state event is written and the task stays as create_task left it.
  TaskState state;
  Priority priority;
  const char* comment;  // nullptr: none
};

// A board a new person can read at a glance: several states and priorities, labels and a few comments.
constexpr std::array<Sample, 8> kSamples{{
    {"Add Apple Pay to checkout", "Support Apple Pay as a payment method at checkout.", {"payments", "frontend"},
     TaskState::InProgress, Priority::High, "Spiking the Stripe integration first."},
    {"Fix flaky cart total test", "`cart.spec.ts` fails intermittently in CI.", {"tests", "flaky"}, TaskState::Todo,
     Priority::Medium, nullptr},
    {"Dark mode for settings page", "Settings page ignores the theme toggle.", {"frontend", "ui"},
     TaskState::InReview, Priority::Low, "PR is up \u2014 needs a design pass."},
    {"Rate-limit the login endpoint", "Add per-IP rate limiting to prevent brute force.", {"security", "backend"},
     TaskState::Backlog, Priority::Urgent, nullptr},
    {"Migrate users table to UUID ids", "Replace auto-increment ids with UUIDs.", {"backend", "migration"},
     TaskState::ChangesRequested, Priority::High, "Needs a backfill plan for existing rows."},
    {"Onboarding empty states", "Friendlier empty states for first-run.", {"ui", nullptr}, TaskState::Done,
     Priority::Low, nullptr},
    {"Investigate slow dashboard query", "Dashboard load >3s for large accounts.", {"performance", "backend"},
     TaskState::NeedsAttention, Priority::High, "EXPLAIN shows a missing index."},
    {"Write API docs for webhooks", "Document webhook payloads and retry semantics.", {"docs", nullptr},
     TaskState::Todo, Priority::None, nullptr},
}};

}  // namespace

// All events of one task carry the same time, so within a task only the order of the appends tells
// them apart.
LinkResult<std::uint64_t> seed_demo(sqlite::Connection& ledger, std::int64_t now) {
  std::uint64_t created = 0;
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    const Sample& s = kSamples[i];
    // With now = 1000 the first task is stamped 1000 and the eighth 1007, so no two samples share
    // a creation time.
    const std::int64_t at = now + static_cast<std::int64_t>(i);
    auto task = CV_TRY(events::create_task(ledger, Actor::user(), s.title, std::nullopt, std::nullopt, at));
    // The id that create_task made ties the events below to this task.
    const std::string id = task.task.id;
    payload::DescriptionChanged d;
    d.description = s.description;
    CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(std::move(d)), at));
    payload::PriorityChanged p;
    p.priority = s.priority;
    CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(std::move(p)), at));
    // One event per label: the Apple Pay sample gets two, the onboarding sample one.
    for (const char* label : s.labels) {
      if (label == nullptr) continue;
      CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(payload::LabelAdded{label}), at));
    }
    if (s.comment != nullptr) {
      payload::CommentAdded c;
      // A fresh id for each comment, so seeding a second time does not reuse the ids of the first.
      c.comment_id = calvorine_core::util::new_uuid_v4();
      c.body = s.comment;
      CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(std::move(c)), at));
    }
    // Of the samples only the login rate-limit one is in Backlog and skips this step.
    if (s.state != TaskState::Backlog) {
      payload::StateChanged st;
      st.state = s.state;
      // Work under way was started by the program, not typed in by the person.
      const Actor by = s.state == TaskState::InProgress ? Actor::system() : Actor::user();
      // The Apple Pay sample is the only one InProgress, so its state event is the only event here
      // written as the system actor.
      CV_TRY(events::append_event(ledger, id, by, EventPayload(std::move(st)), at));
    }
    ++created;
  }
  return created;
}

// The clock is read once, before the ledger is asked for, and that one value is the base for all
// the stamps.
LinkResult<std::uint64_t> seed_demo_tasks(AppState& state, const std::string& project_id) {
  const std::int64_t now = store::registry::now_millis();
  return with_project_ledger(state, project_id, [&](sqlite::Connection& c) { return seed_demo(c, now); });
}

}  // namespace calvorine_lib::commands
