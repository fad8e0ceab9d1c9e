// An initiative's objective criteria run on real repositories: which run, where, how a command and a
// declared check become a verdict with its evidence, a stop part-way, the words of a run, the table
// of running evaluations and the gate on command texts that did not come from this person.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/command_gate.h"
#include "git_fixture.h"
#include "initiative/criteria.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace ini = calvorine_machine::initiative;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::SuccessCriterion;
using calvorine_machine::checks::CommandOutcome;
using calvorine_machine::project::RepoCheck;

// Leaving the timeout out stores nullopt, which is not the same as 0: command_time_limit turns the
// first into 540 and the second into 3'153'600'000.
SuccessCriterion command(std::string text, std::optional<std::uint64_t> timeout = std::nullopt) {
  return SuccessCriterion{SuccessCriterion::Command{std::move(text), timeout}};
}
SuccessCriterion check(std::string name) { return SuccessCriterion{SuccessCriterion::Check{std::move(name)}}; }
SuccessCriterion judged(std::string s) { return SuccessCriterion{SuccessCriterion::Judged{std::move(s)}}; }

// Tests fill initiative_ and checks_ before calling run(), whose callbacks read checks_ and append
// to progress_. The assertions then look at the returned runs and at the order of events.
class InitiativeCriteria : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    // The gate belongs to the whole process, not to the fixture. Clearing it here and again in
    // TearDown keeps a gate installed by one test from deciding about commands in the next.
    calvorine_machine::checks::install_command_gate({});
    initiative_.id = "ini-1";
    initiative_.name = "Search";
    initiative_.land_as_it_goes = true;  // runs in the repositories themselves
  }
  void TearDown() override {
    calvorine_machine::checks::install_command_gate({});
    GitFixture::TearDown();
  }
  // The order of names matters: a command criterion runs in the first repository, and the commits
  // in a run are listed in this order.
  ini::Workspace workspace(const std::vector<std::string>& names) {
    ini::Workspace ws;
    for (const auto& n : names) ws.repos.push_back(plain_repo(n).string());
    // This only names the directory. Worktrees appear under it once add_missing_worktrees has run,
    // so a test can check the case where there are none.
    ws.dir = root_ / "data" / "workspaces" / "initiative-0123456789abcdef";
    ws.branch = "calvorine/search";
    return ws;
  }
  calvorine_core::store::Result<std::vector<ini::CriterionRun>> run(const ini::Workspace& ws,
                                                                    std::optional<std::size_t> only = std::nullopt,
                                                                    calvorine_machine::checks::StopFlag stop = nullptr) {
    // Checks are looked up by the last component of the repository path. A repository without an
    // entry in checks_ gets an empty list, so it declares no checks.
    return ini::evaluate(
        ws, initiative_, only, [this](const std::string& repo) { return checks_[fs::path(repo).filename().string()]; },
        [](const std::string&) { return calvorine_machine::checks::EnvPairs{{"CRITERION_MARK", "marked"}}; },
        [this](const ini::CriterionProgress& p) { progress_.push_back(p); }, stop);
  }
  // Flattens the recorded events, in order of arrival, into short strings that compare in one go.
  // The numbers are zero-based positions in success_criteria, so a skipped judged criterion leaves
  // a gap.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : progress_) {
      if (const auto* s = std::get_if<ini::CriterionProgress::Started>(&p.v)) out.push_back("started " + std::to_string(s->index));
      if (const auto* f = std::get_if<ini::CriterionProgress::Finished>(&p.v)) out.push_back("finished " + std::to_string(f->run.index));
      if (const auto* s = std::get_if<ini::CriterionProgress::Stopped>(&p.v)) out.push_back("stopped " + std::to_string(s->index));
    }
    return out;
  }
  Initiative initiative_;
  std::map<std::string, std::vector<RepoCheck>> checks_;
  // Nothing clears this between two calls of run() in one test, so phases() has to be read before
  // a second run adds its events.
  std::vector<ini::CriterionProgress> progress_;
};

TEST_F(InitiativeCriteria, PlanSkipsJudgedCriteriaAndRefusesAJudgedOrMissingIndex) {
  initiative_.success_criteria = {check("tests"), judged("It reads well"), command("true")};
  // Index 1 is judged, so a plan for everything keeps 0 and 2 with their original positions.
  EXPECT_EQ(ini::evaluation_plan(initiative_, std::nullopt), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(ini::evaluation_plan(initiative_, 2), (std::vector<std::size_t>{2}));
  // The plan itself gives no reason for a refusal, it is just empty; the wording comes from
  // evaluate, as checked below.
  EXPECT_TRUE(ini::evaluation_plan(initiative_, 1).empty());
  const auto ws = workspace({"api"});
  auto judged_one = run(ws, 1);
  ASSERT_FALSE(judged_one);
  // Messages count from one while the code counts from zero: index 1 is "criterion 2", and index 3
  // below is "criterion 4" of 3.
  EXPECT_EQ(judged_one.error().display(), "criterion 2 is judged \u2014 it is assessed, not run");
  auto past = run(ws, 3);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "\"Search\" has no criterion 4 \u2014 it has 3");
  // Both refusals come before any criterion is started, so no event was reported.
  EXPECT_TRUE(progress_.empty());
}

TEST_F(InitiativeCriteria, CommandsAndChecksBecomeVerdictsWithEvidenceAndTheCommitsTheyRanAt) {
  const auto ws = workspace({"api", "web"});
  checks_["api"] = {RepoCheck{"tests", "echo api fine", std::nullopt}};
  checks_["web"] = {RepoCheck{"tests", "echo web broke; exit 3", std::nullopt}};
  initiative_.success_criteria = {command("printf \"$CRITERION_MARK\\n\"; exit 1"), judged("Reads well"), check("tests"),
                                  check("lint")};
  auto runs = run(ws);
  ASSERT_TRUE(runs) << runs.error().display();
  // Four criteria give three runs, because the judged one leaves no entry. From there on the
  // position in the result and the index differ: (*runs)[1] has index 2.
  ASSERT_EQ(runs->size(), 3u);
  // Each run names the commits of all repositories, ten characters each, even the command that ran
  // only in the first one.
  const std::string commits = "api@" + must(ws.repos[0], {"rev-parse", "HEAD"}).substr(0, 10) + ", web@" +
                              must(ws.repos[1], {"rev-parse", "HEAD"}).substr(0, 10);
  // The command ran in the first repository with its environment, and failed.
  EXPECT_EQ((*runs)[0].index, 0u);
  EXPECT_FALSE((*runs)[0].passed);
  EXPECT_EQ((*runs)[0].evidence.substr(0, 7), "exit 1 ");
  EXPECT_NE((*runs)[0].evidence.find("\nmarked"), std::string::npos) << (*runs)[0].evidence;
  EXPECT_EQ((*runs)[0].commit, commits);
  // The check ran in both repositories; only the failing one is in the evidence.
  EXPECT_EQ((*runs)[1].index, 2u);
  EXPECT_FALSE((*runs)[1].passed);
  EXPECT_EQ((*runs)[1].evidence.rfind("web: exit 3 in ", 0), 0u) << (*runs)[1].evidence;
  EXPECT_EQ((*runs)[1].evidence.find("api:"), std::string::npos);
  // A check that no repository declares counts as a failed run with its reason as evidence; the
  // evaluation as a whole still succeeds.
  EXPECT_EQ((*runs)[2].evidence, "no repo declares a check named \"lint\"");
  EXPECT_FALSE((*runs)[2].passed);
  EXPECT_EQ(phases(), (std::vector<std::string>{"started 0", "finished 0", "started 2", "finished 2", "started 3",
                                                "finished 3"}));

  // Both passing: a line for each.
  checks_["web"] = {RepoCheck{"tests", "echo web fine", std::nullopt}};
  // The 2 is the position in success_criteria, while the result holds just that one run, at
  // position 0.
  auto again = run(ws, 2);
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE((*again)[0].passed);
  EXPECT_NE((*again)[0].evidence.find("api: exit 0 in "), std::string::npos);
  EXPECT_NE((*again)[0].evidence.find("\nweb: exit 0 in "), std::string::npos);
}

TEST_F(InitiativeCriteria, ABranchWithoutWorktreesHereIsRefusedAndWorktreesAreUsedWhenThere) {
  auto ws = workspace({"api"});
  // With this off the criteria need worktrees of the initiative's branch, so evaluate refuses
  // until they exist instead of falling back to the repositories.
  initiative_.land_as_it_goes = false;
  initiative_.success_criteria = {command("pwd")};
  auto refused = run(ws);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "\"Search\" has no initiative branch on this machine yet \u2014 it is made when the first task in it "
            "starts, and the criteria are run against it");
  auto made = ini::add_missing_worktrees(
      ws, [](const std::string&) -> calvorine_core::store::Result<std::string> { return std::string("main"); }, {});
  ASSERT_TRUE(made) << made.error().display();
  auto runs = run(ws);
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_TRUE((*runs)[0].passed);
  // The output of pwd shows that the command ran in the worktree and not in the plain repository.
  EXPECT_NE((*runs)[0].evidence.find((ws.dir / "api").string()), std::string::npos) << (*runs)[0].evidence;
}

TEST_F(InitiativeCriteria, ACommandThePersonDidNotAllowHereDoesNotRun) {
  const auto ws = workspace({"api"});
  // The evidence alone would not prove that nothing was executed; the absence of this file does.
  const fs::path marker = root_ / "ran";
  initiative_.success_criteria = {command("touch '" + marker.string() + "'")};
  calvorine_machine::checks::install_command_gate([](const std::string&) { return false; });
  auto runs = run(ws);
  // A command the gate turns down is reported as a failed run, not as an error of evaluate.
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_FALSE((*runs)[0].passed);
  EXPECT_NE((*runs)[0].evidence.find("did not come from you on this machine"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(InitiativeCriteria, AStopDuringTheSecondCriterionKeepsTheFirstRunOnly) {
  const auto ws = workspace({"api"});
  // The first ends at once, the second outlasts the stop by far, and the third would show up in
  // the events if evaluation went on after it.
  initiative_.success_criteria = {command("true"), command("sleep 30"), command("true")};
  // Registration has to come before the run: stop_evaluation finds the evaluation by this id, and
  // the guard's flag carries the stop into evaluate.
  auto guard = ini::EvaluationGuard::register_run("ini-1");
  EXPECT_TRUE(ini::is_evaluating("ini-1"));
  std::thread stopper([&] {
    // The delay gives the first command time to finish; a stop before that would leave no run to
    // keep.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(ini::stop_evaluation("ini-1"));
  });
  auto runs = run(ws, std::nullopt, guard.flag());
  // Join before the first ASSERT, which returns from the test on failure: destroying a thread that
  // is still joinable ends the process.
  stopper.join();
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].index, 0u);
  EXPECT_TRUE(guard.stopped());
  EXPECT_EQ(phases(), (std::vector<std::string>{"started 0", "finished 0", "started 1", "stopped 1"}));
}

TEST_F(InitiativeCriteria, AnOlderGuardLeavesANewerRegistrationInPlace) {
  EXPECT_FALSE(ini::stop_evaluation("ini-none"));
  EXPECT_FALSE(ini::is_evaluating("ini-none"));
  {
    // The optional lets the older guard go first. As plain locals they would be destroyed in
    // reverse order, the newer one before the older.
    auto older = std::make_optional(ini::EvaluationGuard::register_run("ini-2"));
    auto newer = ini::EvaluationGuard::register_run("ini-2");
    older.reset();
    EXPECT_TRUE(ini::is_evaluating("ini-2"));
    EXPECT_TRUE(ini::stop_evaluation("ini-2"));
    EXPECT_TRUE(newer.stopped());
  }
  EXPECT_FALSE(ini::is_evaluating("ini-2"));
}

TEST(InitiativeCriteriaWords, ARunInWordsAndTheTimeLimits) {
  CommandOutcome exited;
  exited.exit_code = 1;
  exited.duration_ms = 1200;
  exited.output_tail = "  \nfirst\nsecond\n ";
  // Durations round up, so 1200 ms reads as 2s. Blank space around the output is trimmed, but the
  // line feed inside it stays.
  EXPECT_EQ(ini::describe_run(exited), "exit 1 in 2s\nfirst\nsecond");
  CommandOutcome timed = exited;
  // The copy still has exit code 1, so this also shows that a time-out takes precedence over the
  // exit code.
  timed.timed_out = true;
  timed.output_tail = "";
  EXPECT_EQ(ini::describe_run(timed), "timed out after 2s");
  CommandOutcome never;
  EXPECT_EQ(ini::describe_run(never), "could not be run");

  // A long output keeps the end from a whole line, and never splits a character.
  CommandOutcome longer;
  longer.exit_code = 0;
  std::string out;
  for (int i = 0; i < 100; ++i) out += "line " + std::to_string(i) + " \u00e9\u00e9\u00e9\n";
  longer.output_tail = out;
  const std::string words = ini::describe_run(longer);
  // Drops the first line with the exit code and duration, so that the limit is measured on the
  // output alone.
  const std::string kept = words.substr(words.find('\n') + 1);
  EXPECT_LE(kept.size(), 600u);
  EXPECT_EQ(kept.rfind("line ", 0), 0u) << kept;
  EXPECT_TRUE(kept.ends_with("line 99 \u00e9\u00e9\u00e9")) << kept;
  // One long line without a line feed stays as cut.
  longer.output_tail = std::string(700, 'x');
  EXPECT_EQ(ini::describe_run(longer), "exit 0 in 0s\n" + std::string(600, 'x'));

  EXPECT_EQ(ini::command_time_limit({"x", std::nullopt}), 540u);
  // Zero does not mean an immediate time-out; it becomes a very large limit.
  EXPECT_EQ(ini::command_time_limit({"x", 0}), 3'153'600'000u);
  EXPECT_EQ(ini::command_time_limit({"x", 30}), 30u);
}

}  // namespace
}  // namespace calvorine_test
