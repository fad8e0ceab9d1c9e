// What each session kind is offered against what answers: every tool a kind's list names, called
// with arguments its own schema asks for, reaches a handler; none answers "unknown tool".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "mcp/tools.h"
#include "json/value.h"
#include "store/initiatives.h"
#include "tool_server/tool_state.h"
#include "mcp_fixture.h"
#include "task_tools/dispatch.h"
#include "tool_handlers/tool_wiring.h"
#include "tool_server/review_sessions.h"
#include "review_session/services.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace tools = calvorine_machine::mcp::tools;
using calvorine_machine::harness::HarnessId;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

constexpr SessionKind kAllKinds[] = {
    SessionKind::Coding,  SessionKind::Planning,      SessionKind::Full,    SessionKind::Chat,
    SessionKind::Eval,    SessionKind::Global,        SessionKind::Fill,    SessionKind::Ask,
    SessionKind::Propose, SessionKind::CircuitDesign, SessionKind::Steward, SessionKind::Shape,
    SessionKind::Review,  SessionKind::ReviewEval,    SessionKind::Helper};

// A value of the property's declared type: the own task where the task acted on is named, another
// task where a second one is (a parent, a dependency).
json::Value sample(const std::string& key, const json::Value& property, const std::string& task_id,
                   const std::string& other_id) {
  if (const json::Value* choices = property.find("enum"); choices != nullptr && choices->is_array() &&
                                                          !choices->as_array().empty()) {
    return choices->as_array().front();
  }
  const json::Value* type = property.find("type");
  const std::string kind = type != nullptr && type->is_string() ? type->as_string() : "string";
  if (kind == "integer" || kind == "number") return json::Value(1);
  if (kind == "boolean") return json::Value(false);
  if (kind == "array") return json::Value(json::Array{});
  if (kind == "object") return json::Value(json::Object{});
  if (key == "task_id") return json::Value(task_id);
  if (key == "parent_id" || key == "depends_on") return json::Value(other_id);
  return json::Value("Launch");
}

// Every required argument of the definition, filled by its schema.
json::Value arguments_for(const json::Value& definition, const std::string& task_id, const std::string& other_id) {
  json::Value args(json::Object{});
  const json::Value* schema = definition.find("inputSchema");
  const json::Value* props = schema != nullptr ? schema->find("properties") : nullptr;
  const json::Value* required = schema != nullptr ? schema->find("required") : nullptr;
  if (props == nullptr || required == nullptr || !required->is_array()) return args;
  for (const json::Value& key : required->as_array()) {
    if (!key.is_string()) continue;
    const json::Value* property = props->find(key.as_string());
    args.set(key.as_string(), sample(key.as_string(), property != nullptr ? *property : json::Value(json::Object{}),
                                     task_id, other_id));
  }
  return args;
}

class OfferedTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    before_ = tools::neighbours();
    calvorine_lib::mcp::install_agent_tools();
    calvorine_lib::mcp::install_runner_tools(*app_);
  }
  void TearDown() override {
    tools::clear_routes();
    tools::set_neighbours(before_);
    McpFixture::TearDown();
  }
  tools::Neighbours before_;
};

TEST_F(OfferedTools, EveryToolAKindIsOfferedReachesAHandler) {
  const std::string project = add_project();
  const std::string own = add_task(project);
  const std::string other = add_task(project, "Another");
  // The plan tool is listed for programs that take the plan through it; writes to another task
  // are allowed beforehand, so no call waits for a person.
  state_->set_session_harness(own, HarnessId::Codex);
  state_->allow_cross_task(own);
  for (SessionKind kind : kAllKinds) {
    const TaskScope scope{project, own, std::nullopt, kind};
    const json::Value listed = state_->tools(scope);
    // The list holds the kind's whole catalogue: no tool is held back for want of a handler.
    std::vector<std::string> offered, catalogue;
    for (const json::Value& d : listed.as_array()) offered.push_back(d.find("name")->as_string());
    const json::Value whole = tools::list_for(kind, calvorine_machine::harness::driver(HarnessId::Codex));
    for (const json::Value& d : whole.as_array()) catalogue.push_back(d.find("name")->as_string());
    // Every catalogue entry is offered.
    for (const std::string& name : catalogue) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end())
          << calvorine_machine::mcp::to_string(kind) << " is not offered " << name;
    }
    for (const json::Value& definition : listed.as_array()) {
      const std::string name = definition.find("name")->as_string();
      SCOPED_TRACE(std::string(calvorine_machine::mcp::to_string(kind)) + " " + name);
      json::Value params(json::Object{});
      params.set("name", json::Value(name));
      params.set("arguments", arguments_for(definition, own, other));
      auto reply = state_->call(scope, params);
      // Refusals of the arguments or the task are answers; only a name nobody handles is the fault.
      const std::string refusal = reply ? std::string() : reply.error().display();
      EXPECT_FALSE(refusal.starts_with("unknown tool")) << refusal;
    }
  }
}

TEST_F(OfferedTools, AReviewSessionIsOfferedItsWholeListAndEveryToolAnswers) {
  namespace rv = calvorine_machine::mcp::review;
  calvorine_lib::review_session::install_review_services(state_);
  const std::string project = add_project();
  const std::string own = add_task(project);
  auto binding = std::make_shared<rv::ReviewBinding>();
  binding->subject = calvorine_core::domain::ChangesSubject{calvorine_core::domain::ChangesSubject::Task{own}};
  binding->session = "s1";
  binding->project = project;
  // The impact pass has run, so the context answers without its wait.
  binding->impact->fill({});
  rv::ReviewEntry entry;
  entry.binding = binding;
  rv::sessions_of(state_)->insert("s1", entry);
  const TaskScope scope{project, "review:s1", std::nullopt, SessionKind::Review};
  const json::Value listed = state_->tools(scope);
  // Nothing the kind's catalogue holds is left out for want of a handler.
  std::vector<std::string> offered, catalogue;
  for (const json::Value& d : listed.as_array()) offered.push_back(d.find("name")->as_string());
  const json::Value kind_list = tools::list(SessionKind::Review);
  for (const json::Value& d : kind_list.as_array()) catalogue.push_back(d.find("name")->as_string());
  EXPECT_EQ(offered, catalogue);
  for (const char* name : {"get_review_context", "get_scope_diff", "get_slice", "get_slice_transcript", "check_evidence",
                           "add_evidence", "get_fix_report", "record_tour", "verify_probe", "draw_overlay",
                           "check_answer", "get_findings", "add_review_comment", "submit_verdict"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end()) << name;
  }
  for (const json::Value& definition : listed.as_array()) {
    const std::string name = definition.find("name")->as_string();
    SCOPED_TRACE(name);
    json::Value params(json::Object{});
    params.set("name", json::Value(name));
    params.set("arguments", arguments_for(definition, own, own));
    auto reply = state_->call(scope, params);
    const std::string refusal = reply ? std::string() : reply.error().display();
    EXPECT_FALSE(refusal.starts_with("unknown tool")) << refusal;
    EXPECT_EQ(refusal.find("not bound"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("has ended"), std::string::npos) << refusal;
  }
}

TEST_F(OfferedTools, APlanningSessionSetsItsTasksInitiative) {
  const std::string project = add_project();
  const std::string own = add_task(project);
  const TaskScope scope{project, own, std::nullopt, SessionKind::Planning};
  const json::Value listed = state_->tools(scope);
  bool offered = false;
  for (const json::Value& definition : listed.as_array()) offered |= definition.find("name")->as_string() == "set_initiative";
  EXPECT_TRUE(offered);
  auto reply = state_->call(scope, json::Value::object({{"name", json::Value("set_initiative")},
                                                        {"arguments", json::Value::object({{"initiative", json::Value("Launch")}})}}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(task(project, own).initiative, std::optional<std::string>("Launch"));
  // A name no initiative had is made one, in draft and landing at the end, as a person's would be.
  auto made = app_state_->with_ledger(project, [](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::initiatives::get_initiative(c, "launch");
  });
  ASSERT_TRUE(made && *made) << (made ? "none" : made.error().display());
  EXPECT_EQ((*made)->state, calvorine_core::domain::InitiativeState::Draft);
  EXPECT_FALSE((*made)->land_as_it_goes);
  EXPECT_FALSE((*made)->id.starts_with("initiative:")) << "written to the stream, not carried over";
}

}  // namespace
}  // namespace calvorine_test
