// What a Review Session's agent is told: the opening brief, each action's prompt, the full
// review's choices, the reader's action as the interface sends it, and the status read back from
// the agent's transcript.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "review_session/actions.h"
#include "review_session/prompts.h"
#include "review_session/status.h"

namespace {

namespace json = calvorine_core::json;
namespace rs = calvorine_lib::review_session;
namespace pr = calvorine_lib::review_session::prompts;
namespace mr = calvorine_machine::mcp::review;

// Turns an id into a text no raw id can be mistaken for, so a prompt showing "LBL-t9" proves that
// it went through the label function.
std::string label(const std::string& id) { return "LBL-" + id; }

// Builds a numbered place whose name follows from its number, so place 3 is called "fn3". Path,
// line and end line can each be left out to test how a partial location is written.
mr::ContextPlace place(std::uint32_t n, std::optional<std::string> path, std::optional<std::uint32_t> line,
                       std::optional<std::uint32_t> end, std::string role = "", std::string note = "") {
  mr::ContextPlace p;
  p.n = n;
  p.name = "fn" + std::to_string(n);
  p.path = std::move(path);
  p.line = line;
  p.end_line = end;
  p.role = std::move(role);
  p.note = std::move(note);
  return p;
}

// The size check must come first: with a tail longer than the text, the unsigned subtraction would
// wrap and compare would throw.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ReviewPrompts, AProbeInWordsCountsAndLocatesItsPlaces) {
  mr::ContextProbe probe;
  probe.key = "k";
  probe.name = "Untested";
  // The padding here and in `checked` must be gone from the sentence, which quotes "3 changed
  // functions" without it.
  probe.line = "  3 changed functions  ";
  probe.checked = " the tests ";
  EXPECT_EQ(pr::probe_in_words(probe),
            "The Untested Probe found: \"3 changed functions\" (it read: the tests). It numbers no places.");
  // With both texts empty, the "found" clause and the "it read" bracket disappear instead of
  // showing empty quotes.
  probe.line = "";
  probe.checked = "";
  // Start and end are the same line, so the location is `a.cc:4` and not a range. One place also
  // takes the singular "1 place".
  probe.places = {place(1, "a.cc", 4, 4, "caller", "  hot path ")};
  EXPECT_EQ(pr::probe_in_words(probe), "The Untested Probe. It numbers 1 place:\n1. `fn1` [caller]: hot path \u2014 `a.cc:4`\n");
  probe.places = {place(1, "a.cc", 4, 9), place(2, "b.cc", std::nullopt, 7), place(3, std::nullopt, 5, std::nullopt)};
  EXPECT_EQ(pr::probe_in_words(probe),
            "The Untested Probe. It numbers 3 places:\n1. `fn1` \u2014 `a.cc:4-9`\n2. `fn2` \u2014 `b.cc`\n3. `fn3`\n");
}

// No comma stands before "and", and a single item or none needs no joining word.
TEST(ReviewPrompts, EnglishListsJoinWithAndBeforeTheLast) {
  EXPECT_EQ(pr::english_list({}), "");
  EXPECT_EQ(pr::english_list({"tests"}), "tests");
  EXPECT_EQ(pr::english_list({"correctness", "security"}), "correctness and security");
  EXPECT_EQ(pr::english_list({"correctness", "security", "tests"}), "correctness, security and tests");
}

TEST(ReviewPrompts, TheBriefNamesEachCheckoutAndHowTheReaderIsFollowed) {
  mr::ReviewBinding binding;
  binding.title = "ALP-1 \"Fix it\"";
  // The binding has no repos yet, so the brief carries a placeholder bullet in their place. The
  // false flag makes the agent ask for the reader's position with `get_review_context`; the true
  // flag further down announces a `[Review page]` line instead.
  const auto bare = pr::review_session_briefing(binding, &label, false, "");
  // rfind with position 0 can match at the very start only, so this is a prefix test. The tests
  // below use the same form.
  EXPECT_EQ(bare.rfind("You are the Review Session for ALP-1 \"Fix it\": an independent reviewer", 0), 0u);
  EXPECT_NE(bare.find("(the Changes):\n- (no repo of these Changes has a branch on this machine)\nYour working directory"),
            std::string::npos);
  EXPECT_NE(bare.find("\n\nBefore you answer each message, call `get_review_context`: it says where"), std::string::npos);
  EXPECT_TRUE(ends_with(bare, "say in one or two sentences what you are bound to and wait for the reader."));

  mr::BoundRepo repo;
  repo.repo = "api";
  repo.branch = "task/1";
  repo.base = "main";
  // Sixteen characters go in and the brief shows the first ten, 0123456789.
  repo.tip = "0123456789abcdef";
  repo.worktree = "/w/api";
  repo.slices = {{"t1", "m1", "p1"}, {"t2", "m2", "p2"}};
  binding.repos = {repo};
  // The last argument is extra text that goes after the closing sentence, parted from it by a
  // blank line; when it is empty, as in the first call, the brief ends with that sentence.
  const auto hooked = pr::review_session_briefing(binding, &label, true, "## Impact\n\nx");
  EXPECT_NE(hooked.find("- `api`: branch `task/1` against `main`, checked out (detached) at 0123456789 in `/w/api` "
                        "\u2014 Slices merged into it: LBL-t1, LBL-t2\nYour working"),
            std::string::npos);
  EXPECT_NE(hooked.find("\n\nEvery message the reader sends you starts with a `[Review page]` line"), std::string::npos);
  EXPECT_TRUE(ends_with(hooked, "wait for the reader.\n\n## Impact\n\nx"));
}

// `opens` must match from the first character of the prompt, while `holds` may stand anywhere in
// it and is skipped when empty.
TEST(ReviewPrompts, EachActionPromptOpensWithItsRequestAndKeepsItsConditions) {
  mr::ContextClaim claim;
  claim.task_id = "t9";
  claim.case_revision = "rev-3";
  // Index 0 is a real Evidence number and must be written as "Evidence 0"; treating zero as absent
  // would lose it.
  claim.evidence_index = 0;
  claim.text = "  it retries  ";
  // Without an index and with nothing but spaces as text, the opening falls back to the Case and
  // its revision.
  mr::ContextClaim blank = claim;
  blank.evidence_index.reset();
  blank.text = "   ";
  mr::ContextProbe one;
  one.key = "pk";
  one.name = "Partners";
  one.places = {place(1, "a.cc", 1, std::nullopt)};
  struct Case {
    std::string prompt;
    std::string opens;
    std::string holds;
  };
  const Case cases[] = {
      {pr::find_evidence_prompt(claim, &label),
       "Find Evidence for the claim the reader is following: Evidence 0 (0-based) of LBL-t9's Case \u2014 \"it "
       "retries\" (revision `rev-3`).\n\nLook for",
       ""},
      {pr::find_evidence_prompt(blank, &label),
       "Find Evidence for the claim the reader is following: LBL-t9's Case (revision `rev-3`).", ""},
      {pr::find_evidence_prompt(std::nullopt, &label), "Find Evidence for every claim of the Cases of these Changes", ""},
      {pr::verify_probe_prompt(one), "Verify the Partners Probe.\n\nThe Partners Probe. It numbers 1 place:\n1. `fn1`",
       "Record ALL 1 place with ONE call to `verify_probe` (`probe`: `pk`)"},
      {pr::explain_probe_prompt(one), "Explain the Partners Probe.\n\n", "light the places with `draw_overlay` (`probe`: `pk`)."},
      {pr::ask_probe_prompt(one, "  why here?  "), "About the Partners Probe on the Code Map: why here?\n\n",
       "draw them with `draw_overlay` (`probe`: `pk`) as well"},
      {pr::ask_map_prompt(" the cache ", "  Node X\n  ", " who calls it? ", "pk"),
       "From the Code Map, about  the cache : who calls it?\n\nNode X\n\nIt is answered in a small popover",
       "draw them with `draw_overlay` (`probe`: `pk`) as well"},
      {pr::ask_map_prompt("the cache", "  ", "and then?", std::nullopt),
       "A follow-up from the Code Map, still about the cache: and then?\nIt is answered", "draw them with `draw_overlay` as well"},
      {pr::check_the_case_prompt({}, false, ""),
       "Check the Case.\n\nNo task of these Changes filed a Case, so there is no Evidence to check: say so in one line, "
       "then review the Whole diff (`get_scope_diff`) against each task's brief.\n\nHow to report",
       ""},
      {pr::check_the_case_prompt({"A (task_id `a`)", "B (task_id `b`)"}, true, ""),
       "Check the Case.\n\nCheck the Case of: A (task_id `a`), B (task_id `b`). For each",
       "argued for is worth a finding.\n\nThese are an Initiative's Changes: name `slice_task_id` on every finding \u2014 "
       "the Slice whose work it is about. Your verdict is kept with this session.\n\nHow to report"},
      {pr::check_fix_report_prompt(), "Check the Fix Report.\n\nRead it with `get_fix_report`", "which finding to read first."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.prompt.rfind(c.opens, 0), 0u) << c.prompt;
    if (!c.holds.empty()) {
      EXPECT_NE(c.prompt.find(c.holds), std::string::npos) << c.prompt;
    }
  }
  // The blank claim must not leave a dash followed by an empty quotation.
  EXPECT_EQ(pr::find_evidence_prompt(blank, &label).find("\u2014 \""), std::string::npos);
  EXPECT_TRUE(ends_with(pr::record_tour_prompt(""), "step through it with `t` / `Shift+T`."));
  EXPECT_TRUE(ends_with(pr::record_tour_prompt("IMPACT"), "`Shift+T`.\n\nIMPACT"));
}

// Reads an action through the codec. A failure is recorded with the text that caused it, and a
// default action is returned so that the test can go on.
rs::ReviewAction action_of(const std::string& text) {
  auto a = json::from_text<rs::ReviewAction>(text);
  EXPECT_TRUE(a) << text << ": " << (a ? "" : a.error().message());
  return a ? *a : rs::ReviewAction{};
}

TEST(ReviewPrompts, TheFullReviewFollowsItsDepthAspectsAndNits) {
  // The options go through the action reader, so its defaults and limits are tested along with the
  // prompt. The flags say whether the Changes have Slices and whether the agent can start
  // subagents; the empty list means no Case was filed.
  const auto full = [](const std::string& options, bool slices, bool subagents) {
    const auto a = action_of(R"({"full_review":)" + options + "}");
    return pr::full_review_prompt(std::get<rs::ReviewAction::FullReview>(a.v).options, {}, slices, subagents, "");
  };
  // Empty options mean correctness alone at standard depth, nits off and at most 10 findings. The
  // other six aspects are named as not reviewed.
  const auto plain = full("{}", false, false);
  EXPECT_NE(plain.find("for a full review of these Changes, for correctness. This request"), std::string::npos);
  EXPECT_NE(plain.find("- **Correctness** (`aspect: \"correctness\"`). "), std::string::npos);
  EXPECT_NE(plain.find(" Name the aspects you were not asked to review \u2014 matches the Case, security, performance, "
                       "tests, design and simplicity and API and compatibility \u2014 as not reviewed.\n\nHow to report"),
            std::string::npos);
  EXPECT_NE(plain.find("**Standard.** One finder per aspect, run by you one after another"), std::string::npos);
  EXPECT_NE(plain.find("File at most 10. Nits are off"), std::string::npos);
  EXPECT_NE(plain.find("No task of these Changes filed a Case: read each task's brief"), std::string::npos);
  EXPECT_EQ(plain.find("These are an Initiative's Changes"), std::string::npos);

  // The aspects arrive out of order and with a repeat. The prompt names them once, correctness
  // ahead of security, whatever order the reader picked.
  const auto two = full(R"({"aspects":["security","correctness","security"],"nits":true})", true, true);
  EXPECT_NE(two.find("for correctness and security. This"), std::string::npos);
  EXPECT_LT(two.find("- **Correctness**"), two.find("- **Security**"));
  EXPECT_NE(two.find("each a subagent, all started in one turn so they run side by side"), std::string::npos);
  // At standard depth nits get 5 places on top of the 10. At quick depth, below, they count
  // against the limit of 5.
  EXPECT_NE(two.find("File at most 10, plus at most 5 nits. Nits are on"), std::string::npos);
  EXPECT_NE(two.find("(and `slice_task_id` for a Slice's Case).\n\nThese are an Initiative's Changes: name `slice_task_id` "
                     "on every finding \u2014 the Slice whose work it is about \u2014 or the call is refused."),
            std::string::npos);

  // Subagents are available here, yet quick depth has the agent run its one finder itself.
  const auto quick = full(R"({"depth":"quick","nits":true})", false, true);
  EXPECT_NE(quick.find("File at most 5 (nits count against it)."), std::string::npos);
  EXPECT_NE(quick.find("Run the one finder yourself"), std::string::npos);
  EXPECT_EQ(quick.find("subagent"), std::string::npos) << "quick never splits the work";

  const auto deep = full(R"({"depth":"deep","aspects":["tests"]})", false, false);
  EXPECT_NE(deep.find("**Deep.** One finder per aspect, run by you one after another, and each finder reads the change "
                      "from the callers' side"),
            std::string::npos);
  EXPECT_NE(deep.find("File at most 20."), std::string::npos);

  // With all seven aspects chosen nothing is left to list as not reviewed, so that sentence must
  // be missing. The instructions are trimmed and quoted with "> ".
  const auto all = full(R"({"aspects":["correctness","intent","security","performance","tests","design","compat"],)"
                        R"("instructions":"  look at the cache  "})",
                        false, false);
  EXPECT_EQ(all.find("Name the aspects you were not asked"), std::string::npos);
  EXPECT_NE(all.find("\n\n> look at the cache"), std::string::npos);
  // Instructions made of spaces count as none, so the passage that introduces them is left out.
  EXPECT_EQ(full(R"({"instructions":"   "})", false, false).find("verbatim"), std::string::npos);
  // The cut to 4000 characters happens while the action is read: the options already hold the
  // shortened text before a prompt is made from them.
  const auto cut = action_of(R"({"full_review":{"instructions":")" + std::string(5000, 'x') + R"("}})");
  EXPECT_EQ(std::get<rs::ReviewAction::FullReview>(cut.v).options.instructions->size(), 4000u);
}

TEST(ReviewActions, TheActionIsReadFromAStringOrAOneKeyObject) {
  EXPECT_EQ(action_of(R"("check_case")").v.index(), 0u);
  // An action without data may be sent as a bare string or as a key with null; both give the same
  // alternative.
  EXPECT_EQ(action_of(R"({"check_case":null})").v.index(), 0u);
  // The unknown "extra" is ignored, a missing context reads as empty text, and a missing probe
  // stays absent.
  const auto map = action_of(R"({"ask_map":{"about":"x","question":"q","extra":1}})");
  const auto& m = std::get<rs::ReviewAction::AskMap>(map.v);
  EXPECT_EQ(m.context, "");
  EXPECT_FALSE(m.probe);
  EXPECT_FALSE(map.probe());
  const auto ask = action_of(R"({"ask_probe":{"probe":{"key":"k","name":"N"},"question":"q"}})");
  ASSERT_TRUE(ask.probe());
  EXPECT_EQ(ask.probe()->key, "k");

  // Refused are data on an action that takes none, a missing required field, full_review without
  // its options object, unknown names, an object with no key or two, and a plain number.
  const char* refused[] = {
      R"({"check_case":5})",
      R"({"ask_map":{"question":"q"}})",
      R"({"ask_probe":{"question":"q"}})",
      R"("full_review")",
      R"("look_around")",
      R"({"check_case":null,"record_tour":null})",
      R"({})",
      R"(5)",
      R"({"full_review":{"aspects":["speed"]}})",
      R"({"full_review":{"depth":"thorough"}})",
  };
  for (const char* text : refused) EXPECT_FALSE(json::from_text<rs::ReviewAction>(text)) << text;
  // What is written reads back the same.
  for (const char* text : {R"("record_tour")", R"({"verify_probe":{"key":"k","name":"N"}})",
                           R"({"ask_map":{"about":"a","question":"q","context":"c","probe":{"key":"k","name":"N"}}})"}) {
    const auto a = action_of(text);
    // Both sides are compared as JSON values, so a field lost on the way through text would show
    // up as a difference.
    EXPECT_EQ(rs::to_value(action_of(json::to_text(a))), rs::to_value(a)) << text;
  }
}

TEST(ReviewStatus, TimesAreReadAsUtcMilliseconds) {
  // The fraction is read by place value and cut at milliseconds: .5 is 500, .05 is 50 and .123456
  // is 123. Space around the text is allowed, but the T and the final Z are required, so an offset
  // of +00:00 gives nothing.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2024-02-29T12:34:56.789Z", 1709210096789},
      {"2024-02-29T12:34:56Z", 1709210096000},
      {"2024-02-29T12:34:56.5Z", 1709210096500},
      {"2024-02-29T12:34:56.05Z", 1709210096050},
      {"2024-02-29T12:34:56.123456Z", 1709210096123},
      {"1970-01-01T00:00:00Z", 0},
      {"  2024-02-29T12:34:56Z \n", 1709210096000},
      {"2024-02-29T12:34:56+00:00", std::nullopt},
      {"2024-02-29 12:34:56Z", std::nullopt},
      {"2024-02T12:34:56Z", std::nullopt},
      {"2024-02-29T12:34:5xZ", std::nullopt},
      {"2024-02-29T12:34:56.5aZ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rs::iso_millis(text), want) << text;
}

TEST(ReviewStatus, AnswersAreTheAssistantsProseWithTheTurnTheyBelongTo) {
  // Tool marker lines are dropped and the remaining lines trimmed, so a message made of markers
  // alone has no prose.
  EXPECT_EQ(rs::prose_of("[tool: Read]\r\n  [tool result]  \n"), "");
  EXPECT_EQ(rs::prose_of("[tool: Read]\n  First\n[tool result]\nsecond  \n"), "First\nsecond");

  using Message = calvorine_machine::store::transcripts::TranscriptMessage;
  // Three of the five messages become answers. The user's message is left out, and so is u2, which
  // holds a tool marker and no prose. The message without an id is named "line-1" after its
  // position counted from 0.
  const std::vector<Message> messages = {
      {std::nullopt, "user", "a question", "2024-01-01T00:00:00Z"},
      {std::nullopt, "assistant", "no id", std::nullopt},
      {"u2", "assistant", "[tool: Grep]", "1970-01-01T00:00:02.500Z"},
      {"u3", "assistant", "at 2500", "1970-01-01T00:00:02.500Z"},
      {"u4", "assistant", "at 500", "1970-01-01T00:00:00.500Z"},
  };
  auto turn = [](const char* file, std::int64_t at) {
    calvorine_machine::mcp::review::ReviewTurn t;
    t.context.file = file;
    t.at = at;
    return t;
  };
  // An answer belongs to the latest turn that is not after it: 2500 falls to "two", sent at 2000.
  // One older than all the turns, at 500, takes the first, and one without a time takes the last.
  const auto answers = rs::answers_of(messages, {turn("one", 1000), turn("two", 2000), turn("three", 3000)});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].id, "line-1");
  EXPECT_EQ(answers[0].at, std::nullopt);
  EXPECT_EQ(answers[0].context.file, "three");
  EXPECT_EQ(answers[1].id, "u3");
  EXPECT_EQ(answers[1].at, 2500);
  EXPECT_EQ(answers[1].context.file, "two");
  EXPECT_EQ(answers[2].text, "at 500");
  EXPECT_EQ(answers[2].context.file, "one");
  // With no turns to choose from, an answer keeps an empty context.
  for (const auto& a : rs::answers_of(messages, {})) EXPECT_EQ(a.context, mr::ReviewContext{});
}

}  // namespace
