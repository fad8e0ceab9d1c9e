// Which templates a project makes tasks from, and the id every stored template needs: through the
// command table, on a real registry and ledger.
#include <string>

#include "registry/projects.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

class TemplateScope : public TaskCommandsTest {
 protected:
  std::string save(const std::string& template_json) {
    auto v = ok("save_task_template", "{\"template\":" + template_json + "}");
    return v.is_object() ? v.find("id")->as_string() : std::string();
  }
  Answer make(const std::string& template_id) {
    return call("create_task_from_template", "{" + P() + ",\"templateId\":" + q(template_id) + ",\"arguments\":{}}");
  }
};

// A project makes tasks only from its own templates and those of every project: another
// project's template reads as gone here, and nothing is made.
TEST_F(TemplateScope, AnotherProjectsTemplateMakesNoTaskHere) {
  auto other = calvorine_lib::store::registry::create_project(reg_->connection(), "Other", "OTH", {}, 1);
  ASSERT_TRUE(other) << other.error().display();
  const std::string theirs = save(R"({"id":"theirs","name":"Theirs","projectId":)" + q(other->id) +
                                  R"(,"task":{"title":"Their task"}})");
  const std::string ours =
      save(R"({"id":"ours","name":"Ours","projectId":)" + q(project_) + R"(,"task":{"title":"Our task"}})");
  const std::string everyone = save(R"({"id":"everyone","name":"Everyone","task":{"title":"Anyone's task"}})");

  EXPECT_EQ(make(theirs).error(), "that template no longer exists");
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 0u);
  EXPECT_EQ(make(ours).value().find("title")->as_string(), "Our task");
  EXPECT_EQ(make(everyone).value().find("title")->as_string(), "Anyone's task");
}

TEST_F(TemplateScope, ATemplateWithoutAnIdIsRefused) {
  for (const std::string id : {"", "   "}) {
    EXPECT_EQ(refused("save_task_template", R"({"template":{"id":)" + q(id) + R"(,"name":"Nameless"}})"),
              "every template needs an id")
        << "[" << id << "]";
  }
  EXPECT_TRUE(ok("list_task_templates", "{" + P() + "}").as_array().empty());
}

}  // namespace
}  // namespace calvorine_test
