// Reading from an agent program's terminal that it stopped to wait for the person: the questions
// it draws as menus and the model server's errors it prints, through the escapes it draws them with.
// The files under data/screens are what the real programs drew against a model server that failed
// (500, 529) or answered, captured from their terminals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/session/screen_wait.h"

namespace calvorine_machine::agent::session {
namespace {

using Kind = ScreenWait::Kind;

TEST(ScreenWait, QuestionsAndErrorsAreReadThroughTheEscapesTheyAreDrawnWith) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<ScreenWait> want;
  };
  const Case cases[] = {
      {"claude's trust menu, words placed by cursor moves",
       "\x1b[2J\x1b[1;1H\x1b[1mTrust\x1b[1Cthis\x1b[1Cfolder?\x1b[0m\r\n \xe2\x9d\xaf 1. Yes\r\n   2. No, exit",
       ScreenWait{Kind::Question, "Trust this folder?"}},
      {"codex's hook review", "\x1b[38;5;3mHooks need review\x1b[39m\r\n  Trust all and continue",
       ScreenWait{Kind::Question, "Hooks need review"}},
      {"a server error as printed, with the retry hint",
       "  \xe2\x8e\xbf  API Error: 500 {\"type\":\"error\",\"error\":{\"message\":\"boom\"}}\r\n"
       "\x1b[2mSend a message to try again\x1b[22m",
       ScreenWait{Kind::ModelError, "API Error: 500 {\"type\":\"error\",\"error\":{\"message\":\"boom\"}}"}},
      {"overloaded", "API Error: Repeated 529 Overloaded errors \xc2\xb7 check status\r\n",
       ScreenWait{Kind::ModelError, "API Error: Repeated 529 Overloaded errors \xc2\xb7 check status"}},
      {"the error drawn after a question answered earlier wins",
       "Trust this folder?\r\n 1. Yes\r\n\x1b[3;1HAPI Error: 503 unavailable", ScreenWait{Kind::ModelError, "API Error: 503 unavailable"}},
      {"an error wrapped at the terminal's edge, then the prompt",
       "API Error: 500 Internal server error. This is a\r\n     server-side issue, usually temporary\r\n> Try again",
       ScreenWait{Kind::ModelError, "API Error: 500 Internal server error. This is a server-side issue, usually temporary"}},
      {"the agent's own prose about API errors", "I fixed the API Error: handling in the client.", std::nullopt},
      {"ordinary work", "\x1b[32m\xe2\x97\x8f\x1b[0m Bash(git commit -m \"Add hello\")\r\n  \xe2\x8e\xbf  done", std::nullopt},
      {"a title and a cut escape", "\x1b]0;claude\x07Working\x1b[", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = screen_wait(c.output);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? got->text : std::string("none"));
    if (got) {
      EXPECT_EQ(got->kind, c.want->kind);
      EXPECT_EQ(got->text, c.want->text);
    }
  }
}

std::string screen(const std::string& name) {
  std::ifstream in(std::string(CALVORINE_MACHINE_TEST_DATA) + "/screens/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScreenWait, EachProgramsFailedModelServerIsReadTheWayThatProgramDrawsIt) {
  using calvorine_machine::harness::HarnessId;
  const std::string pi_500 =
      R"(Error: Retry failed after 3 attempts: 500 {"type":"error","error":{"type":"api_error","message":"Internal server error"}})";
  const std::string pi_529 =
      R"(Error: Retry failed after 3 attempts: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  const std::string codex_500 = "We\xe2\x80\x99re currently experiencing high demand, which may cause temporary errors.";
  const std::string codex_529 =
      "unexpected status 529 <unknown status code>: Overloaded, url: http://127.0.0.1:45727/v1/responses";
  // codex's own status mark once the person's next message is on its way.
  const std::string codex_works_again = "\x1b]7501;state=working:app=codex\x1b\\";
  const std::string codex_error = screen("codex-error-500.txt");
  struct Case {
    const char* name;
    std::string output;
    std::optional<HarnessId> program;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"pi gave up on a 500", screen("pi-gave-up-500.txt"), HarnessId::Pi, pi_500},
      {"pi gave up on a 529", screen("pi-gave-up-529.txt"), HarnessId::Pi, pi_529},
      {"pi still retrying a 500", screen("pi-retrying-500.txt"), HarnessId::Pi, std::nullopt},
      {"pi still retrying a 529", screen("pi-retrying-529.txt"), HarnessId::Pi, std::nullopt},
      {"pi's retries, then its giving up", screen("pi-retrying-500.txt") + screen("pi-gave-up-500.txt"), HarnessId::Pi,
       pi_500},
      {"pi idle after its answer", screen("pi-idle.txt"), HarnessId::Pi, std::nullopt},
      {"codex after a 500", codex_error, HarnessId::Codex, codex_500},
      {"codex after a 529", screen("codex-error-529.txt"), HarnessId::Codex, codex_529},
      {"codex's status mark before the error's row is drawn", codex_error.substr(0, codex_error.find("\xe2\x96\xa0")),
       HarnessId::Codex, std::nullopt},
      {"codex at work again after its error", codex_error + codex_works_again, HarnessId::Codex, std::nullopt},
      {"codex at work", screen("codex-working.txt"), HarnessId::Codex, std::nullopt},
      {"codex done with its turn", screen("codex-done.txt"), HarnessId::Codex, std::nullopt},
      {"an unknown program is read every way", screen("pi-gave-up-529.txt"), std::nullopt, pi_529},
      // Each program's words count only in its own terminal: a tool's output is no failed server.
      {"pi's words in claude's terminal", screen("pi-gave-up-500.txt"), HarnessId::Claude, std::nullopt},
      {"codex's words in pi's terminal", codex_error, HarnessId::Pi, std::nullopt},
      {"claude's words in codex's terminal", "API Error: 500 boom\r\n", HarnessId::Codex, std::nullopt},
      {"claude's words in its own", "API Error: 500 boom\r\n", HarnessId::Claude, "API Error: 500 boom"},
      {"a pi row that merely starts with Error", "Error: could not read the file\r\n", HarnessId::Pi, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = screen_wait(c.output, c.program);
    ASSERT_EQ(got.has_value(), c.error.has_value()) << (got ? got->text : std::string("none"));
    if (!got) continue;
    EXPECT_EQ(got->kind, Kind::ModelError);
    EXPECT_EQ(got->text, *c.error);
  }
}

// The page's terminal answers the program's queries as it draws the replayed output; that is no
// answer of the person's, and must not clear a failed model server's reason.
TEST(ScreenWait, TheTerminalsOwnReportsAreNoAnswer) {
  const struct {
    const char* sent;
    bool answers;
  } cases[] = {
      {"\x1b[I", false},
      {"\x1b[O\x1b[I", false},
      {"\x1b[?1;2c", false},                          // device attributes
      {"\x1b[>0;276;0c", false},                      // secondary device attributes
      {"\x1b[12;40R", false},                         // cursor position
      {"\x1b[0n", false},                             // status
      {"\x1b[?2004;2$y", false},                      // a private mode's report
      {"\x1b[8;24;80t", false},                       // the window's size
      {"\x1b]11;rgb:0000/0000/0000\x1b\\", false},     // background colour
      {"\x1b]10;rgb:ffff/ffff/ffff\x07", false},       // foreground colour
      {"\x1bP>|xterm.js(5.5.0)\x1b\\", false},          // terminal version
      {"\x1b[?0u", false},                            // keyboard protocol flags
      {"\x1b[?1;2c\x1b[I\x1b[12;40R", false},
      {"\r", true},
      {"y", true},
      {"\x03", true},
      {"\x1b[I\x1b[B", true},                          // focus, then the down arrow
      {"\x1b[A", true},
      {"\x1b[15~", true},                             // F5
      {"\x1b[200~text\x1b[201~", true},                // a paste
      {"\x1b[?1;2c1", true},                          // a report, then a key
      {"\x1b]11;rgb:0", true},                        // a report cut off reads as typing
  };
  for (const auto& c : cases) EXPECT_EQ(answers_the_screen(c.sent), c.answers) << ::testing::PrintToString(std::string(c.sent));
}

}  // namespace
}  // namespace calvorine_machine::agent::session
