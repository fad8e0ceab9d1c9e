// Approving a chat change set: the finish check of tasks it would finish, park or cancel while
// their work runs, the branch pinned before a rename, and the sync engine told of the tasks touched.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tasks/branch.h"
#include "state/common.h"
#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "session_commands_fixture.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "store/staged.h"

namespace {

namespace payload = calvorine_core::domain::payload;
namespace staged = calvorine_core::store::staged;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::TaskState;
using calvorine_test::SessionFixture;

class ChatChangeSet : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project_ = project_with_repo("CHS");
    calvorine_lib::commands::Services sv = calvorine_lib::commands::services();
    sv.notify_local_change = [this](std::string_view id) {
      if (id == project_) ++nudges_;
    };
    saved_services_ = calvorine_lib::commands::set_services(sv);
  }
  void TearDown() override {
    calvorine_lib::commands::set_services(saved_services_);
    SessionFixture::TearDown();
  }

  struct Staged {
    std::string task_id;  // empty: a task the set creates, with `title`
    EventPayload payload;
  };
  // Stages the events in one set of a fresh chat session (a created task takes the events after
  // it that name no task); the approval's arguments.
  std::string stage(const std::vector<Staged>& changes, bool approved = true) {
    const std::string sid = text_of(ok("global_chat_clear", R"({"projectId":)" + quote(project_) + "}"), "id");
    auto set = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                                 -> calvorine_core::store::Result<std::string> {
      auto s = CV_TRY(staged::ensure_open_set(c, sid, 10));
      std::string created;
      for (const Staged& ch : changes) {
        if (ch.task_id.empty() && created.empty()) {
          const auto* t = ch.payload.get_if<payload::TitleChanged>();
          created = CV_TRY(staged::stage_created_task(c, s.id, Actor::user(), t != nullptr ? t->title : "New", std::nullopt,
                                                      std::nullopt, false, 11))
                        .task_id;
          continue;
        }
        CV_TRY(staged::stage(c, s.id, ch.task_id.empty() ? created : ch.task_id, Actor::user(), ch.payload, 11));
      }
      return s.id;
    });
    EXPECT_TRUE(set) << set.error().display();
    return R"({"projectId":)" + quote(project_) + R"(,"sessionId":)" + quote(sid) + R"(,"setId":)" +
           quote(set ? *set : "") + R"(,"approved":)" + (approved ? "true" : "false") + "}";
  }
  // The task's session as this or another machine recorded it: started, and later stopped. (A live
  // session's program would outlive the test's clean-up and disturb the next test's agent.)
  void record_session(const std::string& task_id, bool running) {
    if (running) {
      append(project_, task_id, payload::SessionStarted{"s-" + task_id, repo_, std::nullopt, std::nullopt});
    } else {
      append(project_, task_id, payload::SessionStopped{"s-" + task_id, "done", std::nullopt});
    }
  }
  static payload::StateChanged to(TaskState s) {
    payload::StateChanged p;
    p.state = s;
    return p;
  }
  calvorine_lib::store::registry::Project project() {
    auto p = state_->with_registry([&](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::get_project(reg, project_);
    });
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : calvorine_lib::store::registry::Project{};
  }

  std::string project_;
  std::atomic<int> nudges_{0};
  calvorine_lib::commands::Services saved_services_;
};

TEST_F(ChatChangeSet, FinishingATaskWhoseSessionRunsIsRefusedAndChangesNothing) {
  struct Case {
    TaskState state;
    const char* doing;
  };
  for (const Case& c : {Case{TaskState::Done, "marking it done"}, Case{TaskState::OnHold, "putting it on hold"},
                        Case{TaskState::Canceled, "canceling it"}}) {
    SCOPED_TRACE(c.doing);
    const std::string busy = task(project_, "Busy");
    const std::string other = task(project_, "Other");
    record_session(busy, true);
    // The set renames another task first: nothing of it may land either.
    const std::string args = stage({{other, payload::TitleChanged{"Renamed"}}, {busy, to(c.state)}});
    const int nudged = nudges_.load();
    EXPECT_EQ(refusal("resolve_chat_change_set", args),
              "These changes can't be applied yet: CHS-" + std::to_string(read_task(project_, busy).number) +
                  " \u2014 this task's agent session is still running \u2014 " + c.doing +
                  " would leave that work going behind it. Stop that work, then approve them again.");
    EXPECT_NE(read_task(project_, busy).state, c.state);
    EXPECT_EQ(read_task(project_, other).title, "Other");
    EXPECT_EQ(nudges_.load(), nudged);
    // The set stays open: once the session has stopped the same approval goes through.
    record_session(busy, false);
    EXPECT_TRUE(ok("resolve_chat_change_set", args).is_null());
    EXPECT_EQ(read_task(project_, busy).state, c.state);
    EXPECT_EQ(read_task(project_, other).title, "Renamed");
  }
}

TEST_F(ChatChangeSet, OnlyFinishingChangesOfKnownTasksAreChecked) {
  const std::string busy = task(project_, "Busy");
  record_session(busy, true);
  // Review and work in progress leave the session going by design; a task the set creates has no work.
  EXPECT_TRUE(ok("resolve_chat_change_set", stage({{busy, to(TaskState::InReview)}})).is_null());
  EXPECT_EQ(read_task(project_, busy).state, TaskState::InReview);
  EXPECT_TRUE(ok("resolve_chat_change_set", stage({{"", payload::TitleChanged{"Made here"}}, {"", to(TaskState::Done)}}))
                  .is_null());
}

TEST_F(ChatChangeSet, ARenamedTaskWhoseBranchExistsKeepsItsBranch) {
  const std::string started = task(project_, "Started work");
  const std::string unstarted = task(project_, "Not started");
  const std::string branch = calvorine_lib::commands::task_branch_name(project(), read_task(project_, started));
  run_git(repo_, {"branch", branch});

  EXPECT_TRUE(ok("resolve_chat_change_set", stage({{started, payload::TitleChanged{"A new name"}},
                                                   {unstarted, payload::TitleChanged{"Another name"}}}))
                  .is_null());
  EXPECT_EQ(read_task(project_, started).title, "A new name");
  EXPECT_EQ(read_task(project_, started).branch, std::optional<std::string>(branch));
  // A branch that was never made follows the new title.
  EXPECT_EQ(read_task(project_, unstarted).title, "Another name");
  EXPECT_EQ(read_task(project_, unstarted).branch, std::nullopt);
  // The pin holds on: a second rename keeps the same branch.
  EXPECT_TRUE(ok("resolve_chat_change_set", stage({{started, payload::TitleChanged{"Third name"}}})).is_null());
  EXPECT_EQ(read_task(project_, started).branch, std::optional<std::string>(branch));
}

TEST_F(ChatChangeSet, TheSyncEngineHearsOfAnApprovalThatTouchedTasksOnly) {
  const std::string t = task(project_, "Task");
  EXPECT_TRUE(ok("resolve_chat_change_set", stage({{t, payload::TitleChanged{"Discarded"}}}, false)).is_null());
  EXPECT_EQ(nudges_.load(), 0);
  EXPECT_EQ(read_task(project_, t).title, "Task");

  EXPECT_TRUE(ok("resolve_chat_change_set", stage({{t, payload::TitleChanged{"Kept"}}, {t, to(TaskState::InProgress)}}))
                  .is_null());
  EXPECT_EQ(nudges_.load(), 1) << "told once for the whole set";

  // A set that only fires a trigger that is gone touches no task: the fire is reported, nothing is told.
  const std::string sid = text_of(ok("global_chat_clear", R"({"projectId":)" + quote(project_) + "}"), "id");
  auto set = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                               -> calvorine_core::store::Result<std::string> {
    auto s = CV_TRY(staged::ensure_open_set(c, sid, 10));
    CV_TRY(staged::stage_fire(c, s.id, "no-such-trigger", "Nightly", {}, "fire Nightly", 12));
    return s.id;
  });
  ASSERT_TRUE(set) << set.error().display();
  testing::internal::CaptureStderr();
  const auto answer = ok("resolve_chat_change_set", R"({"projectId":)" + quote(project_) + R"(,"sessionId":)" +
                                                        quote(sid) + R"(,"setId":)" + quote(*set) + R"(,"approved":true})");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answer.is_null());
  EXPECT_NE(err.find("chat: could not fire the Trigger \"Nightly\": "), std::string::npos) << err;
  EXPECT_EQ(nudges_.load(), 1);
}

}  // namespace
