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

struct Sample {
  const char* title;
  const char* description;
  Priority priority;
  TaskState state;
  const char* comment;  // nullptr: none
};

constexpr std::array<Sample, 8> kSamples{{
    {"Welcome to your board", "Each card is a task. Open one to see its details, comments and history.",
     Priority::None, TaskState::Todo, "Comments keep the conversation next to the work."},
    {"Drag a task to change its state", "Move this card between columns to try the workflow.", Priority::Low,
     TaskState::Backlog, nullptr},
    {"Break big work into sub-tasks", "A task can hold sub-tasks; the parent waits until they are finished.",
     Priority::Medium, TaskState::Todo, nullptr},
    {"Make one task wait on another", "Add a dependency so this task starts only after its blocker lands.",
     Priority::Medium, TaskState::Backlog, nullptr},
    {"Plan before building", "Ask for a plan first when the approach is not obvious yet.", Priority::High,
     TaskState::Planning, nullptr},
    {"Review finished work", "Tasks in review collect findings until the changes are signed off.", Priority::Medium,
     TaskState::InReview, "Leave a review comment to see how findings travel back."},
    {"Set a due date", "Give this task a due date and a reminder a few days before it.", Priority::Low,
     TaskState::Todo, nullptr},
    {"Celebrate a finished task", "Done tasks stay on the board until you archive the project.", Priority::None,
     TaskState::Done, nullptr},
}};

}  // namespace

LinkResult<std::uint64_t> seed_demo(sqlite::Connection& ledger, std::int64_t now) {
  std::uint64_t created = 0;
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    const Sample& s = kSamples[i];
    const std::int64_t at = now + static_cast<std::int64_t>(i);
    auto task = CV_TRY(events::create_task(ledger, Actor::user(), s.title, std::nullopt, std::nullopt, at));
    const std::string id = task.task.id;
    payload::DescriptionChanged d;
    d.description = s.description;
    CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(std::move(d)), at));
    if (s.priority != Priority::None) {
      payload::PriorityChanged p;
      p.priority = s.priority;
      CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(std::move(p)), at));
    }
    if (s.state != TaskState::Backlog) {
      payload::StateChanged st;
      st.state = s.state;
      CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(std::move(st)), at));
    }
    if (s.comment != nullptr) {
      payload::CommentAdded c;
      c.comment_id = calvorine_core::util::new_uuid_v4();
      c.body = s.comment;
      CV_TRY(events::append_event(ledger, id, Actor::user(), EventPayload(std::move(c)), at));
    }
    ++created;
  }
  return created;
}

LinkResult<std::uint64_t> seed_demo_tasks(AppState& state, const std::string& project_id) {
  const std::int64_t now = store::registry::now_millis();
  return with_project_ledger(state, project_id, [&](sqlite::Connection& c) { return seed_demo(c, now); });
}

}  // namespace calvorine_lib::commands
