// Reading from an agent program's terminal that it stopped to wait for the person: the questions
// it draws as menus and the model server's errors it prints, through the escapes it draws them with.
#include <gtest/gtest.h>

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

TEST(ScreenWait, FocusReportsAreNoAnswer) {
  EXPECT_FALSE(answers_the_screen("\x1b[I"));
  EXPECT_FALSE(answers_the_screen("\x1b[O\x1b[I"));
  EXPECT_TRUE(answers_the_screen("\r"));
  EXPECT_TRUE(answers_the_screen("\x1b[I\x1b[B"));
}

}  // namespace
}  // namespace calvorine_machine::agent::session
