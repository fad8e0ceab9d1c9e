// A model name reaches an agent program's command line only when it cannot read as an option, in
// every driver and every kind of start; the refusal the starts answer with.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness/harness.h"
#include "harness/model_name.h"

namespace {

namespace hs = calvorine_machine::harness;
using Words = std::vector<std::string>;

bool has(const Words& words, const std::string& word) { return std::find(words.begin(), words.end(), word) != words.end(); }

// The four command lines of a driver, each asked for the given model.
std::vector<std::pair<std::string, Words>> lines_with(const hs::Harness& h, const std::string& model) {
  hs::SessionSpec session;
  session.model = model;
  session.prompt = "go";
  hs::HeadlessSpec headless;
  headless.model = model;
  headless.prompt = "go";
  hs::ConversationSpec conversation;
  conversation.model = model;
  conversation.session_id = "s";
  conversation.prompt = "go";
  hs::PopOutSpec pop_out;
  pop_out.program = "/bin/agent";
  pop_out.session_id = "s";
  pop_out.model = model;
  return {{"interactive", h.interactive_argv(session)},
          {"headless", h.headless_argv(headless)},
          {"conversation", h.conversation_argv(conversation)},
          {"pop-out", h.pop_out_argv(pop_out)}};
}

TEST(HarnessModelName, ANameThatReadsAsAnOptionNeverReachesTheCommandLine) {
  for (auto id : {hs::HarnessId::Claude, hs::HarnessId::Codex, hs::HarnessId::Pi}) {
    const hs::Harness& h = hs::driver(id);
    for (const std::string bad : {"--dangerously-skip-permissions", "-Zq", "--model=evil", "opus\" --yolo \"", "opus\nrm -rf ~",
                                  "opus\u202Eevil"}) {
      for (const auto& [kind, words] : lines_with(h, bad)) {
        EXPECT_FALSE(has(words, bad)) << h.cli_name() << " " << kind << " " << bad;
      }
    }
    // A plain name is passed as given.
    for (const auto& [kind, words] : lines_with(h, "opus-4")) EXPECT_TRUE(has(words, "opus-4")) << h.cli_name() << " " << kind;
  }
}

TEST(HarnessModelName, RefusalsInTheSystemsWords) {
  EXPECT_EQ(hs::model_refusal("--dangerously-skip-permissions"),
            "`--dangerously-skip-permissions` is not a model name: it would read as an option");
  EXPECT_EQ(hs::model_refusal("-m"), "`-m` is not a model name: it would read as an option");
  for (const char* fine : {"opus", "gpt-5-codex", "anthropic/claude-sonnet-4", "o3-mini", ""}) {
    EXPECT_EQ(hs::model_refusal(fine), std::nullopt) << fine;
  }
  // Quotes, control characters and the hidden ones: a name that could end a quoted word of a
  // launcher script, or show as another name than it is.
  const std::string held = "that is not a model name: it holds a quote, a control character or a hidden character";
  for (const char* bad : {"opus\"; touch x; \"", "it's", "op`id`us", "opus\\", "opus\nnext", "opus\r", "op\tus",
                          "opus\x7f", "opus\u202E4", "op\u200Bus", "opus\u2028", "\xC2\x85opus"}) {
    EXPECT_EQ(hs::model_refusal(bad), held) << bad;
    EXPECT_EQ(hs::passable_model(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(hs::model_refusal("claude-opus-4.1[1m]"), std::nullopt);
  EXPECT_EQ(hs::passable_model(std::string("-x")), std::nullopt);
  EXPECT_EQ(hs::passable_model(std::string("opus")), "opus");
  EXPECT_EQ(hs::passable_model(std::nullopt), std::nullopt);
}

}  // namespace
