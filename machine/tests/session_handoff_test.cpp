// Handing review findings to the author agent: the notes as the agent reads them and the prompt's
// branches.
#include <gtest/gtest.h>

#include "handoff_notes.h"
#include "session/handoff.h"

namespace {

namespace sc = calvorine_machine::session;
namespace domain = calvorine_core::domain;
using calvorine_test::handoff::finding;
using calvorine_test::handoff::note;
using domain::ReviewSeverity;

TEST(HandoffNotes, RenderHeadBodyAndReopen) {
  struct Case {
    const char* what;
    sc::Note note;
    std::size_t number;
    std::string expected;
  };
  sc::Note full = note("first line\n\nthird line", false, "c1");
  full.title = "Null check";
  full.severity = ReviewSeverity::ShouldFix;
  sc::Note asked = note("why this?", true, "c2");
  asked.severity = ReviewSeverity::Blocker;  // a question's tag wins over its severity
  asked.reopen = "Reopened: the answer missed the point.";
  sc::Note bare = note("just context");
  sc::Note titled_only = note("x\ny");
  titled_only.title = "Title";
  const Case cases[] = {
      {"severity, title and finding", full, 1,
       "1. [should fix] Null check (finding `c1`)\n   first line\n\n   third line"},
      {"question with reopen text", asked, 3,
       "3. [question] (finding `c2`)\n   Answer in words, no code changes.\n   why this?\n   Reopened: the answer "
       "missed the point."},
      {"no head: the body follows the number", bare, 2, "2. just context"},
      {"title alone", titled_only, 4, "4. Title\n   x\n   y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.note.render(c.number), c.expected) << c.what;
}

TEST(HandoffPrompt, BranchesOnQuestionsCountAndHeldBack) {
  const std::string kWork = "Work through them, then commit your work";
  const std::string kAsk = "Every item is a Question: the reviewer asked";
  const std::string kOne = "One item below is marked [question]. It asks for an answer in words, not a change: answer "
                           "with `answer_finding` (kind `answered`), and make no code changes for it. Everything else "
                           "in the list is a change to make.\n\n";
  const std::string kSome = "Some items below are marked [question]. They ask for an answer in words, not a change: "
                            "answer with `answer_finding` (kind `answered`), and make no code changes for them. "
                            "Everything else in the list is a change to make.\n\n";
  struct Case {
    const char* what;
    std::vector<sc::Note> notes;
    std::string head;          // the count sentence
    std::string instructions;  // the paragraph's opening words
    std::string preface;       // what the list begins with ("" for none)
  };
  const Case cases[] = {
      {"one change", {note("a", false, "c1")}, "with 1 comment to address.", kWork, "1. (finding `c1`)"},
      {"all questions", {note("a", true, "c1"), note("b", true, "c2")}, "with 2 comments to address.", kAsk,
       "1. [question] (finding `c1`)"},
      {"one question of three", {note("a", true, "c1"), note("b", false, "c2"), note("c", false, "c3")},
       "with 3 comments to address.", kWork, kOne},
      {"two questions of three", {note("a", true, "c1"), note("b", true, "c2"), note("c", false, "c3")},
       "with 3 comments to address.", kWork, kSome},
      // Questions without findings are not findings: the work paragraph, and the preface still counts them.
      {"no findings at all", {note("a", true), note("b")}, "with 2 comments to address.", kWork, kOne},
  };
  for (const auto& c : cases) {
    const std::string prompt = sc::handoff_prompt(c.notes, 0, false);
    EXPECT_TRUE(prompt.starts_with("A review of your changes came back " + c.head)) << c.what << "\n" << prompt;
    const std::string list = sc::handoff_list(c.notes);
    EXPECT_TRUE(list.starts_with(c.preface)) << c.what << "\n" << list;
    EXPECT_TRUE(sc::answer_instructions(c.notes).starts_with(c.instructions)) << c.what;
    // Instructions, the anchoring sentence, then the list, and nothing after it when nothing was held back.
    const std::string expected_tail = sc::answer_instructions(c.notes) +
                                      "\n\nA comment that names a file and line is anchored there: read that code "
                                      "before deciding what to do about it.\n\n" + list;
    EXPECT_TRUE(prompt.ends_with(expected_tail)) << c.what;
  }
  const std::vector<sc::Note> two{note("a", false, "c1"), note("b", false, "c2")};
  EXPECT_TRUE(sc::handoff_prompt(two, 2, true)
                  .ends_with("(finding `c2`)\n   b\n\nOnly the blockers are in this list; 2 other comments were "
                             "deliberately held back for now."));
  EXPECT_EQ(sc::handoff_list({}), "");
  EXPECT_EQ(sc::handoff_list(two), "1. (finding `c1`)\n   a\n\n2. (finding `c2`)\n   b");
}

}  // namespace
