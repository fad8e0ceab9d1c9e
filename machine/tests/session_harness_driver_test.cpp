#include "agent/session/harness_driver.h"

#include <gtest/gtest.h>

namespace ss = calvorine_machine::agent::session;
namespace hs = calvorine_machine::harness;

namespace {

TEST(SessionHarnessDriver, StartRecordsKeepEveryFieldInTheDriversTerms) {
  ss::SessionSpec s;
  s.session_id = "sid";
  s.resume = true;
  s.fork_from = "old";
  s.prompt = "go";
  s.model = "m";
  s.effort = "high";
  s.add_dirs = {"/a"};
  s.read_only_dirs = {"/ro"};
  s.mcp = {std::string("http://127.0.0.1:1/mcp"), std::string("tok")};
  s.plan = true;
  s.skip_permissions = true;
  s.user_settings_only = true;
  auto h = ss::HarnessDriver::to_harness(s);
  EXPECT_EQ(h.session_id, "sid");
  EXPECT_TRUE(h.resume);
  EXPECT_EQ(h.fork_from, std::optional<std::string>("old"));
  EXPECT_EQ(h.prompt, "go");
  EXPECT_EQ(h.add_dirs, std::vector<std::filesystem::path>{"/a"});
  EXPECT_EQ(h.extra_dirs, std::vector<std::filesystem::path>{"/ro"});
  EXPECT_EQ(h.mcp.token, std::optional<std::string>("tok"));
  EXPECT_TRUE(h.plan_mode && h.skip_approvals && h.ignore_project_settings);

  ss::HeadlessSpec headless;
  headless.prompt = "p";
  headless.allow_web = true;
  headless.read_only = true;
  auto hh = ss::HarnessDriver::to_harness(headless);
  EXPECT_EQ(hh.session_id, std::nullopt);  // no id chosen: a run without a kept session
  EXPECT_TRUE(hh.web && hh.read_only);
  headless.session_id = "chosen";
  EXPECT_EQ(ss::HarnessDriver::to_harness(headless).session_id, std::optional<std::string>("chosen"));

  ss::ConversationSpec turn;
  turn.session_id = "c";
  turn.prompt = "q";
  auto ht = ss::HarnessDriver::to_harness(turn);
  EXPECT_EQ(ht.session_id, "c");
  EXPECT_EQ(ht.prompt, "q");
}

TEST(SessionHarnessDriver, AnswersThroughTheWrappedDriver) {
  for (auto id : {hs::HarnessId::Claude, hs::HarnessId::Codex, hs::HarnessId::Pi}) {
    const hs::Harness& h = hs::driver(id);
    ss::HarnessDriver d(h);
    EXPECT_EQ(d.cli_name(), std::string(h.cli_name()));
    EXPECT_EQ(d.caller_chosen_session_id(), h.capabilities().caller_chosen_session_id);
    EXPECT_EQ(d.native_sandbox(), h.capabilities().native_sandbox);
    ss::HeadlessSpec spec;
    spec.prompt = "hello";
    EXPECT_EQ(d.headless_argv(spec), h.headless_argv(ss::HarnessDriver::to_harness(spec)));
  }
}

}  // namespace
