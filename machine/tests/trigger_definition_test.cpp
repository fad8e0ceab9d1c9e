/*
 * Checks how a Trigger is read from JSON, written back and validated. Reading is lenient about
 * absent optional keys, key order and positional arrays, but strict about duplicates, unknown
 * kinds and missing required keys; writing puts out the full set of keys. Validation is a separate
 * step on a Trigger already built, and returns a list of findings in place of failing at the
 * first. The tests mostly start from a small valid definition and alter one part of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "trigger/trigger.h"

namespace calvorine_machine::trigger {
namespace {

// Gives "ok" for text that reads, so one string comparison covers both outcomes.
std::string read_error(std::string_view text) {
  auto r = json::from_text<Trigger>(text);
  return r ? std::string("ok") : r.error().display();
}

// Holds just the required keys. It begins with "{", so inserting at position 1 puts further keys
// in front of the existing ones.
constexpr std::string_view kLean =
    R"({"id":"t","projectId":"p","name":"n","source":{"kind":"manual"},"target":{"kind":"start_task","taskId":"k"}})";

TEST(TriggerDefinition, LeanDefinitionReadsWithDefaultsAndIsWrittenWhole) {
  auto t = json::from_text<Trigger>(kLean);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->description, "");
  EXPECT_TRUE(t->enabled);
  EXPECT_EQ(t->circuit_id, std::nullopt);
  EXPECT_TRUE(t->arguments.empty());
  EXPECT_FALSE(t->allow_overlap);
  EXPECT_EQ(t->target, TriggerTarget{TriggerTarget::StartTask{"k"}});
  // The defaults are written out too: an absent circuit becomes null, no arguments become {} and
  // unset times become 0.
  EXPECT_EQ(json::to_text(*t),
            R"({"id":"t","projectId":"p","name":"n","description":"","enabled":true,"source":{"kind":"manual"},)"
            R"("target":{"kind":"start_task","taskId":"k"},"circuitId":null,"arguments":{},"allowOverlap":false,)"
            R"("createdAt":0,"updatedAt":0})");

  // Arguments are written by key; the parsed value reads the same.
  t->arguments = {{"b", "2"}, {"a", "1"}};
  t->circuit_id = "c1";
  const std::string text = json::to_text(*t);
  EXPECT_NE(text.find(R"("circuitId":"c1","arguments":{"a":"1","b":"2"})"), std::string::npos) << text;
  // The round trip is checked by two routes, through text here and through a JSON value tree
  // below.
  EXPECT_EQ(*json::from_text<Trigger>(text), *t);
  EXPECT_EQ(*json::from_value<Trigger>(to_value(*t)), *t);
}

TEST(TriggerDefinition, ReadingRules) {
  // "kind" may come after the other keys; an action without a name reads with an empty one.
  auto late_kind = json::from_text<TriggerSource>(R"({"actionId":"a","on":{"failure":null},"kind":"action"})");
  ASSERT_TRUE(late_kind) << late_kind.error().display();
  // The outcome was given as an object with a null value, {"failure":null}, and reads as the plain
  // outcome.
  const TriggerSource failing{TriggerSource::Action{.action_id = "a", .action_name = "", .on = ActionOutcome::Failure}};
  EXPECT_EQ(*late_kind, failing);
  EXPECT_EQ(json::from_text<TriggerTarget>(R"({"templateId":"x","kind":"make_task"})").value(),
            TriggerTarget{TriggerTarget::MakeTask{"x"}});
  // A target may also be an array, with the kind first and its field after it.
  EXPECT_EQ(json::from_text<TriggerTarget>(R"(["start_task","k"])").value(), TriggerTarget{TriggerTarget::StartTask{"k"}});

  // Does for a bare target what read_error does for a whole Trigger.
  auto target_error = [](std::string_view text) {
    auto r = json::from_text<TriggerTarget>(text);
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_NE(target_error(R"({"templateId":"x"})").find("missing field `kind`"), std::string::npos);
  // A repeated key is refused even when both values agree.
  EXPECT_NE(target_error(R"({"kind":"make_task","kind":"make_task","templateId":"x"})").find("duplicate field `kind`"),
            std::string::npos)
      << target_error(R"({"kind":"make_task","kind":"make_task","templateId":"x"})");
  EXPECT_NE(target_error(R"({"kind":"run_task","taskId":"x"})")
                .find("unknown variant `run_task`, expected `make_task` or `start_task`"),
            std::string::npos);
  EXPECT_NE(target_error(R"({"kind":"start_task"})").find("missing field `taskId`"), std::string::npos);
  // Unlike the Action's name, the outcome has no default, so leaving it out is an error.
  auto on_missing = json::from_text<TriggerSource>(R"({"kind":"action","actionId":"a"})");
  ASSERT_FALSE(on_missing);
  EXPECT_NE(on_missing.error().display().find("missing field `on`"), std::string::npos);

  std::string twice(kLean);
  // The text now begins {"name":"m","id":"t", and the original name follows later as the
  // duplicate.
  twice.insert(1, R"("name":"m",)");
  EXPECT_NE(read_error(twice).find("duplicate field `name`"), std::string::npos) << read_error(twice);
  std::string null_description(kLean);
  // The default covers an absent description, not a null one.
  null_description.insert(1, R"("description":null,)");
  EXPECT_NE(read_error(null_description).find("invalid type: null"), std::string::npos);
  std::string null_circuit(kLean);
  // null is a valid value for the circuit, since it means none. armedAt is not among the keys a
  // Trigger is written with, and reading passes over it.
  null_circuit.insert(1, R"("circuitId":null,"armedAt":9,)");
  EXPECT_EQ(read_error(null_circuit), "ok");
  EXPECT_NE(read_error(R"({"id":"t","projectId":"p","name":"n","source":{"kind":"schedule","rule":"r"},)"
                       R"("target":{"kind":"start_task","taskId":"k"}})")
                .find("missing field `timeZone`"),
            std::string::npos);

  // Positional form: seven to twelve elements.
  const std::string seven = R"(["t","p","n","d",false,["manual"],["make_task","x"])";
  // Seven elements end with the target; the five after it fall back to their defaults.
  auto positional = json::from_text<Trigger>(seven + "]");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_FALSE(positional->enabled);
  EXPECT_EQ(positional->updated_at, 0);
  // Five more make twelve: circuit, arguments, overlap and the two times. Six elements are too few
  // and thirteen too many, as the next two checks show.
  EXPECT_EQ(json::from_text<Trigger>(seven + R"(,null,{"a":"1"},true,1,2])").value().arguments.at("a"), "1");
  EXPECT_FALSE(json::from_text<Trigger>(R"(["t","p","n","d",false,["manual"]])"));
  EXPECT_FALSE(json::from_text<Trigger>(seven + R"(,null,{},true,1,2,3])"));
}

// A Trigger with no findings, so whatever validate reports in a test comes from what that test
// changed.
Trigger base() {
  return Trigger{.id = "t",
                 .project_id = "p",
                 .name = "Nightly",
                 .source = TriggerSource{TriggerSource::Manual{}},
                 .target = TriggerTarget{TriggerTarget::MakeTask{"tmpl"}}};
}

// Turns each finding into its field name, with "!" added when it blocks, and keeps the order. A
// finding without a field would read "?".
std::vector<std::string> fields_of(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) out.push_back(i.field.value_or("?") + (i.blocking ? "!" : ""));
  return out;
}

TEST(TriggerValidate, FindingsInOrder) {
  EXPECT_TRUE(validate(base()).empty());

  Trigger blank = base();
  // Blank is judged by Unicode white space: a no-break space here and an em space in the template
  // id below count as nothing entered.
  blank.name = " \t\u00a0";
  blank.source = TriggerSource{TriggerSource::Action{.action_id = "  ", .action_name = "", .on = ActionOutcome::Either}};
  blank.target = TriggerTarget{TriggerTarget::MakeTask{"\u2003"}};
  // Arguments are fine for a target that makes Tasks, so they add no finding to the three
  // expected.
  blank.arguments = {{"x", "1"}};
  const auto issues = validate(blank);
  EXPECT_EQ(fields_of(issues), (std::vector<std::string>{"name!", "source.actionId!", "target.templateId!"}));
  ASSERT_EQ(issues.size(), 3U);
  EXPECT_EQ(issues[0].message, "Give the Trigger a name — it's how you'll fire it from the palette and the chat.");
  EXPECT_EQ(issues[1].message, "Pick the Action whose runs fire this.");
  EXPECT_EQ(issues[2].message, "Pick the template it makes Tasks from.");

  Trigger standing = base();
  standing.target = TriggerTarget{TriggerTarget::StartTask{"task-1"}};
  // A standing Task takes no arguments. That is reported without blocking, so the Trigger can
  // still be used.
  standing.arguments = {{"x", "1"}};
  EXPECT_EQ(fields_of(validate(standing)), (std::vector<std::string>{"arguments"}));
  EXPECT_EQ(validate(standing)[0].message,
            "A Trigger that starts a standing Task fills nothing in, so its arguments are unused.");
  // An empty task id blocks and is listed ahead of the note on arguments.
  standing.target = TriggerTarget{TriggerTarget::StartTask{""}};
  EXPECT_EQ(fields_of(validate(standing)), (std::vector<std::string>{"target.taskId!", "arguments"}));
  EXPECT_EQ(validate(standing)[0].message, "Pick the Task it starts.");

  Trigger scheduled = base();
  // 45 does not divide 60, so the schedule parser refuses the rule and its sentence becomes the
  // finding's message.
  scheduled.source = TriggerSource{TriggerSource::Schedule{.rule = "every 45 minutes", .time_zone = "Europe/Oslo"}};
  const auto refused = validate(scheduled);
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0],
            (Issue{.message = "Minutes have to divide the hour evenly: 1, 2, 3, 4, 5, 6, 10, 12, 15, 20 or 30.",
                   .blocking = true,
                   .field = "source.rule"}));
  scheduled.source = TriggerSource{TriggerSource::Schedule{.rule = "every 15 minutes", .time_zone = "Europe/Oslo"}};
  EXPECT_TRUE(validate(scheduled).empty());

  // A finding without a field leaves the key out instead of writing null.
  EXPECT_EQ(json::to_text(std::vector<Issue>{{.message = "m", .blocking = false, .field = std::nullopt},
                                             {.message = "n", .blocking = true, .field = "name"}}),
            R"([{"message":"m","blocking":false},{"message":"n","blocking":true,"field":"name"}])");
}

}  // namespace
}  // namespace calvorine_machine::trigger
