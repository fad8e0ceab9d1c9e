// A shaping run's waiting entry (begin, submit, take) and the prompt body the shaping agent reads.
#include <gtest/gtest.h>

#include "initiative_shaping/pending.h"
#include "json/value.h"

namespace calvorine_test {
namespace {

namespace shaping = calvorine_lib::initiative_shaping;
namespace json = calvorine_core::json;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_machine::harness::HarnessId;

// Sets just the fields the prompt shows for a task and leaves the rest at their defaults.
Task task(std::int64_t number, std::string title, TaskState state = TaskState::Todo, std::string description = "") {
  Task t;
  t.number = number;
  t.title = std::move(title);
  t.state = state;
  t.description = std::move(description);
  return t;
}

// Counts occurrences that do not overlap, since each search resumes past the previous match.
// `what` must not be empty, or the position would never move and the loop would not end.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Follows one entry through its life: begin, a refused draft, two accepted ones, take, and a draft
// that comes too late.
TEST(ShapingRuns, RunIdsAreCheckedAndADraftWaitsForItsRun) {
  // One id for each way to fail: empty, one character over the limit, a space, a dot, and a letter
  // outside ASCII.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("a.b"),
                                std::string("caf\xC3\xA9")}) {
    EXPECT_EQ(shaping::subject(bad).error(), "a shaping run id is letters, digits, '-' and '_'") << bad;
  }
  // 62 + 2 = 64 characters, the longest id allowed, ending in the two punctuation marks that are
  // permitted. The 65 letters above are the first length refused.
  const std::string longest = std::string(62, 'x') + "-_";
  EXPECT_EQ(shaping::subject(longest).value(), "shape:" + longest);

  const std::string key = shaping::subject("run-1").value();
  // The flags stand for goal, criteria and tasks in that order, so this run wants a goal and
  // tasks. The refusal below names the same two.
  shaping::begin(key, shaping::Pending{{}, std::nullopt, std::nullopt, {true, false, true}, true});
  // A name alone does not make a draft usable, though it is accepted and reported when it comes
  // with a wanted part, as in the third submission.
  auto refused = shaping::submit(key, *json::parse(R"({"name":"Only a name"})"));
  EXPECT_EQ(refused.error(),
            "Refused: the draft had nothing usable in it. You were asked for \"goal\", \"tasks\"; send at least one of "
            "them, non-empty. A \"check\" criterion has to name one of the project's declared Checks verbatim.");
  EXPECT_EQ(shaping::submit(key, *json::parse(R"({"goal":"g","tasks":[{"title":"a"}]})")).value(),
            "Accepted: the Goal, 1 tasks. The person sees it as soon as you finish. You are done — end your turn now.");
  // A second accepted draft replaces the first as a whole; it does not add to it. The tasks number
  // 2 afterwards, not 1 + 2 = 3.
  EXPECT_EQ(shaping::submit(key, *json::parse(R"({"name":"N","goal":"g2","tasks":[{"title":"a"},{"title":"b"}]})")).value(),
            "Accepted: a name, the Goal, 2 tasks. The person sees it as soon as you finish. You are done — end your turn now.");
  auto taken = shaping::take(key);
  ASSERT_TRUE(taken && taken->slot);
  EXPECT_EQ(taken->slot->goal, "g2");  // the last accepted draft wins
  EXPECT_EQ(taken->slot->tasks.size(), 2U);
  // The first take removed the entry, so a second finds nothing, and a submission under that key
  // is refused as late.
  EXPECT_FALSE(shaping::take(key));
  EXPECT_EQ(shaping::submit(key, *json::parse(R"({"goal":"late"})")).error(),
            "nobody is waiting for this draft any more — the person stopped it or it finished. Stop now.");
}

TEST(ShapingPrompt, TheBodyNamesWhatIsThereAndAsksOnlyForWhatIsWanted) {
  shaping::PromptInput in;
  // A name of nothing but spaces counts as no name, so the body says "not chosen yet" and the
  // closing request asks for one.
  in.initiative.name = "  ";
  in.creating = true;
  in.parts = {true, true, true};
  // 65 other tasks against a limit of 60 listed: 60 lines and then "…and 5 more."
  for (int i = 0; i < 65; ++i) in.others.push_back(task(i + 1, "Other " + std::to_string(i)));
  const std::string body = shaping::build_shaping_prompt(in);
  EXPECT_TRUE(body.starts_with("## The Initiative\n\nIt is not created yet:")) << body.substr(0, 80);
  EXPECT_NE(body.find("Name: not chosen yet\nCurrent Goal: none written yet\nCurrent Success Criteria: none yet\n\n"
                      "It has no member tasks yet.\n\n"),
            std::string::npos);
  // An initiative still being created gets no state line; the stored one further down does.
  EXPECT_EQ(body.find("State:"), std::string::npos);
  EXPECT_NE(body.find("None — do not propose any \"check\" criteria."), std::string::npos);
  // This initiative has no members, so each "- #" line counted here comes from the other tasks.
  EXPECT_EQ(count(body, "- #"), 60U);
  EXPECT_NE(body.find("…and 5 more.\n"), std::string::npos);
  EXPECT_NE(body.find("They did not say beyond the Initiative itself."), std::string::npos);
  EXPECT_TRUE(body.ends_with("Draft: \"name\" (a short name for it, two to five words, naming the outcome; its tasks "
                             "carry the name), \"goal\", \"criteria\", \"tasks\"."))
      << body.substr(body.size() - 200);

  // A stored initiative with a goal, criteria and members, asked only for tasks.
  shaping::PromptInput stored;
  stored.initiative.name = "Faster search";
  stored.initiative.goal = " Search answers in 50 ms ";
  stored.initiative.success_criteria = {{calvorine_core::domain::SuccessCriterion::Command{"make bench", std::nullopt}}};
  // Runs of tabs, newlines and spaces in the description become single spaces before it is cut, so
  // the limit applies to the tidied text.
  stored.members = {task(4, "Cache", TaskState::InProgress, "Keep\tthe\n\nhot   rows " + std::string(500, 'r'))};
  stored.parts = {false, false, true};
  // Claude is both the one agent set up and the project's choice. The last value is the person's
  // own words, which the body quotes line by line, giving two "> " lines here.
  stored.agents = shaping::Harnesses{{HarnessId::Claude}, HarnessId::Claude, "half on\nCodex"};
  stored.readmes = {{"api", "  # API\n"}};
  const std::string b = shaping::build_shaping_prompt(stored);
  EXPECT_TRUE(b.starts_with("## The project\n\n### api (README, first part)\n\n# API\n\n## The Initiative\n\n"));
  EXPECT_NE(b.find("State: active\nCurrent Goal:\nSearch answers in 50 ms\nCurrent Success Criteria:\n- command: `make bench`\n"),
            std::string::npos);
  // The description is cut at 400 characters and then gets an ellipsis. "Keep the hot rows " takes
  // 18 of them, which leaves 400 - 18 = 382 of the 500 r's.
  const std::string line = "- #4 [in_progress] Cache\n  Keep the hot rows " + std::string(400 - 18, 'r') + "…\n";
  EXPECT_NE(b.find(line), std::string::npos);
  EXPECT_NE(b.find("The person said:\n\n> half on\n> Codex\n\n"), std::string::npos);
  // The match stops after "model " so that the test does not depend on which model is named.
  EXPECT_NE(b.find("- `claude` (the project's): model "), std::string::npos);
  EXPECT_NE(b.find("codex and pi are not set up on this machine, so no task can run on them; say so in \"notes\" if "
                   "the person asked for them."),
            std::string::npos);
  // The goal is not among the wanted parts, so the agent is told to leave it as written. Since
  // there are members, the tasks request is narrowed to work they do not cover.
  EXPECT_TRUE(b.ends_with("Draft: \"tasks\" (only work its current member tasks do not already cover). Work toward "
                          "the Goal as written; do not rewrite it."));
  // Agents given while tasks are not asked for: no section about them.
  stored.parts = {true, false, false};
  EXPECT_EQ(shaping::build_shaping_prompt(stored).find("## What the work should run on"), std::string::npos);
}

TEST(ShapingPrompt, TheSourceTaskListsAtMostFortyChangedFilesAndThePreviousDraftKeepsItsOrder) {
  shaping::PromptInput in;
  in.initiative.name = "N";
  in.parts = {true, false, false};
  shaping::SourceTask source{"VOQ-42", task(42, " Login ", TaskState::InReview, "Make login fast"), {}, false};
  std::vector<shaping::ChangedFile> api, web;
  // These 40 files use up the whole limit, which is shared by all repositories. The 41st file, in
  // web, is therefore only counted: its heading is followed directly by "…and 1 more."
  for (int i = 0; i < 40; ++i) api.push_back({"M", "src/a" + std::to_string(i) + ".rs"});
  web.push_back({"A", "web/x.ts"});
  source.changes = {{"api", api}, {"web", web}};
  in.source = source;
  // The draft has no name, and the printed JSON opens with "goal": an absent name is left out,
  // while empty criteria still print as [].
  in.previous = calvorine_lib::initiative_shaping::InitiativeShape{std::nullopt, "Old goal", {}, {}, "n"};
  // Blank feedback counts as none, so the body says a different take was asked for.
  in.feedback = "  ";
  const std::string b = shaping::build_shaping_prompt(in);
  EXPECT_NE(b.find("## The task it is turned from\n\nVOQ-42 \"Login\" [in_review]\nMake login fast\n\n"
                   "It already has code changes on its branch."),
            std::string::npos);
  EXPECT_EQ(count(b, "- M src/a"), 40U);
  EXPECT_NE(b.find("\n\napi:\n- M src/a0.rs\n"), std::string::npos);
  EXPECT_NE(b.find("\nweb:\n…and 1 more.\n\n"), std::string::npos);
  EXPECT_NE(b.find("## Your previous draft\n\n{\n  \"goal\": \"Old goal\",\n  \"criteria\": [],"), std::string::npos)
      << b.substr(b.find("## Your previous draft"), 120);
  EXPECT_NE(b.find("They asked for a different take on it.\n\n"), std::string::npos);
  EXPECT_TRUE(b.ends_with("Draft: \"goal\"."));  // the initiative itself has no goal yet

  source.changes.clear();
  source.landed = true;
  // `in.source` holds its own copy, so changes to `source` reach the prompt only through this
  // second assignment.
  in.source = source;
  EXPECT_NE(shaping::build_shaping_prompt(in).find("It has no code changes yet, so the shaping starts from its description alone.\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace calvorine_test
