// Every way a branch name enters a task goes through one check: creating a task, a template that
// carries a base branch, and the base-branch and branch edits refuse the same names and keep the
// same ones.
#include <functional>
#include <string>
#include <vector>

#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

using BranchNameEntries = TaskCommandsTest;

std::string not_a_branch(const std::string& name) { return "\u201c" + name + "\u201d is not a branch name git accepts"; }

TEST_F(BranchNameEntries, EveryEntryRefusesAndKeepsTheSameNames) {
  const std::string existing = new_task("Already here");
  const std::size_t tasks_before = ok("list_tasks", "{" + P() + "}").as_array().size();
  const std::size_t events_before = events_of(existing).size();

  // Each entry with the name given; the answer of the call.
  struct Entry {
    const char* what;
    std::function<Answer(const std::string&)> call;
  };
  int template_n = 0;
  const std::vector<Entry> entries = {
      {"create_task",
       [&](const std::string& name) {
         return call("create_task", "{" + P() + ",\"title\":\"T\",\"baseBranch\":" + q(name) + "}");
       }},
      {"create_task_from_template",
       [&](const std::string& name) {
         const std::string id = "tmpl-" + std::to_string(++template_n);
         ok("save_task_template", "{\"template\":{\"id\":" + q(id) + ",\"name\":\"With a base\",\"task\":{\"title\":"
                                      "\"From a template\",\"baseBranch\":" + q(name) + "}}}");
         return call("create_task_from_template", "{" + P() + ",\"templateId\":" + q(id) + ",\"arguments\":{}}");
       }},
      {"set_task_base_branch",
       [&](const std::string& name) {
         return call("set_task_base_branch", "{" + PT(existing) + ",\"baseBranch\":" + q(name) + "}");
       }},
      {"set_task_branch",
       [&](const std::string& name) {
         return call("set_task_branch", "{" + PT(existing) + ",\"branch\":" + q(name) + "}");
       }},
  };

  // Names git could read as an option, with a line break or a control character, or that git
  // refuses as a branch.
  const std::vector<std::string> refused_names = {
      "--upload-pack=touch /tmp/owned", "-c", "-", "main\nsecond", "tab\there", "two..dots", "has space",
      "ends.lock", "a~1", "colon:name", "end/", "x\x7f",
  };
  for (const Entry& e : entries) {
    for (const std::string& name : refused_names) {
      const Answer a = e.call(name);
      EXPECT_FALSE(a.ok) << e.what << " " << q(name);
      EXPECT_EQ(a.error(), not_a_branch(name)) << e.what << " " << q(name);
    }
  }
  // Nothing of the refused calls was written: no task made, no event on the existing one.
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), tasks_before);
  EXPECT_EQ(events_of(existing).size(), events_before);

  // A good name, trimmed, is kept by every entry.
  const json::Value made = ok("create_task", "{" + P() + ",\"title\":\"T\",\"baseBranch\":\"  release/2.0 \"}");
  EXPECT_EQ(made.find("baseBranch")->as_string(), "release/2.0");
  ok("save_task_template",
     R"({"template":{"id":"good","name":"Good","task":{"title":"G","baseBranch":" release/2.0 "}}})");
  const json::Value from_template =
      ok("create_task_from_template", "{" + P() + R"(,"templateId":"good","arguments":{}})");
  EXPECT_EQ(from_template.find("baseBranch")->as_string(), "release/2.0");
  const json::Value based = ok("set_task_base_branch", "{" + PT(existing) + R"(,"baseBranch":" release/2.0"})");
  EXPECT_EQ(based.find("baseBranch")->as_string(), "release/2.0");
  const json::Value pinned = ok("set_task_branch", "{" + PT(existing) + R"(,"branch":"feature/x "})");
  EXPECT_EQ(pinned.find("branch")->as_string(), "feature/x");
  // A blank base at creation is no base.
  const json::Value blank = ok("create_task", "{" + P() + ",\"title\":\"T\",\"baseBranch\":\"  \"}");
  EXPECT_TRUE(blank.find("baseBranch") == nullptr || blank.find("baseBranch")->is_null());
}

}  // namespace
}  // namespace calvorine_test
