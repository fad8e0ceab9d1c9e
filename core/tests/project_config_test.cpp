#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/project_config.h"
#include "json/codec.h"
#include "util/text.h"

namespace calvorine_core::domain {
namespace {

// A project stream in replay order; each event's id is its label.
class Stream {
 public:
  Stream& add(EventPayload payload, Actor actor = Actor::user(), std::string id = {}) {
    Event e;
    e.seq = static_cast<std::int64_t>(events.size()) + 1;
    e.id = id.empty() ? "ev-" + std::to_string(e.seq) : std::move(id);
    e.task_id = std::string(kProjectStream);
    e.hlc = Hlc{1'000 + e.seq, 0};
    e.replica_id = "replica-1";
    e.actor = std::move(actor);
    e.timestamp = 1'000 + e.seq;
    e.author_user_id = "user-1";
    e.payload = std::move(payload);
    events.push_back(std::move(e));
    return *this;
  }
  Stream& label(std::string id, std::string name, std::string color) {
    return add(payload::LabelCreated{std::move(id), std::move(name), std::move(color)});
  }
  ProjectConfig fold() const { return fold_project(events); }
  // The timestamp the next event will carry.
  std::int64_t next_time() const { return 1'000 + static_cast<std::int64_t>(events.size()) + 1; }

  std::vector<Event> events;
};

std::vector<std::string> names(const ProjectConfig& c) {
  std::vector<std::string> out;
  for (const Label& l : c.labels) out.push_back(l.name);
  return out;
}

TEST(ProjectConfigFold, EmptyStreamHasNothing) {
  const ProjectConfig c = fold_project({});
  EXPECT_TRUE(c.labels.empty());
  EXPECT_TRUE(c.initiatives.empty());
  EXPECT_TRUE(c.settings.empty());
  EXPECT_FALSE(c.default_circuit.has_value());
  EXPECT_FALSE(c.default_circuit_mentioned);
  EXPECT_TRUE(c.repos.empty());
  EXPECT_TRUE(c.tours.empty());
  EXPECT_TRUE(c.probe_checks.empty());
}

TEST(ProjectConfigLabels, CreateUnderAnEqualNameJoinsTheExistingLabel) {
  Stream s;
  s.label("1", "Docs", "#111111").label("2", "  docs\u00A0", "#222222");
  ProjectConfig c = s.fold();
  ASSERT_EQ(c.labels.size(), 1u);
  EXPECT_EQ(c.labels[0], (Label{"1", "Docs", "#222222", std::nullopt, std::nullopt}));

  // Both ids reach it.
  s.add(payload::LabelRecolored{"2", "#333333"}).add(payload::LabelDescribed{"1", "  the manual  "});
  c = s.fold();
  ASSERT_EQ(c.labels.size(), 1u);
  EXPECT_EQ(c.labels[0].color, "#333333");
  EXPECT_EQ(c.labels[0].description, "the manual");
}

TEST(ProjectConfigLabels, DeletedLabelComesBackWhenItsNameIsCreatedAgain) {
  Stream s;
  s.label("1", "Docs", "#111111").add(payload::LabelDescribed{"1", "kept"}).add(payload::LabelDeleted{"1"});
  EXPECT_TRUE(s.fold().labels.empty());

  s.label("9", "DOCS", "#999999");
  ProjectConfig c = s.fold();
  ASSERT_EQ(c.labels.size(), 1u);
  EXPECT_EQ(c.labels[0], (Label{"1", "Docs", "#999999", "kept", std::nullopt}));

  s.add(payload::LabelRecolored{"1", "#aaaaaa"});
  EXPECT_EQ(s.fold().labels[0].color, "#aaaaaa");
  s.add(payload::LabelRecolored{"9", "#bbbbbb"});
  EXPECT_EQ(s.fold().labels[0].color, "#bbbbbb");
}

TEST(ProjectConfigLabels, RenameOntoAnotherNameMergesForGood) {
  Stream s;
  s.label("1", "A", "#aaaaaa").label("2", "B", "#bbbbbb").add(payload::LabelRenamed{"2", " a "});
  ProjectConfig c = s.fold();
  ASSERT_EQ(c.labels.size(), 1u);
  EXPECT_EQ(c.labels[0], (Label{"1", "A", "#aaaaaa", std::nullopt, std::nullopt}));

  // The old id now reaches A; renaming through it renames A; a new B is a new label.
  s.add(payload::LabelRecolored{"2", "#cccccc"}).label("3", "B", "#dddddd");
  c = s.fold();
  ASSERT_EQ(c.labels.size(), 2u);
  EXPECT_EQ(c.labels[0], (Label{"1", "A", "#cccccc", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.labels[1], (Label{"3", "B", "#dddddd", std::nullopt, std::nullopt}));
}

TEST(ProjectConfigLabels, ARenameFreesTheOldNameAndTakesTheNewOne) {
  Stream s;
  s.label("1", "Bug", "#aaaaaa").add(payload::LabelRenamed{"1", "Defect"});
  // "Bug" is free again: a new label, not the renamed one coming back.
  s.label("2", " bug ", "#bbbbbb");
  ProjectConfig c = s.fold();
  ASSERT_EQ(c.labels.size(), 2u);
  EXPECT_EQ(c.labels[0], (Label{"2", "bug", "#bbbbbb", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.labels[1], (Label{"1", "Defect", "#aaaaaa", std::nullopt, std::nullopt}));
  // "Defect" is taken: a new label of that name joins the renamed one, and renaming onto it merges.
  s.label("3", "DEFECT", "#cccccc").add(payload::LabelRenamed{"2", "defect"});
  c = s.fold();
  ASSERT_EQ(c.labels.size(), 1u);
  EXPECT_EQ(c.labels[0], (Label{"1", "Defect", "#cccccc", std::nullopt, std::nullopt}));
  // The merged label's name is free once more, and its ids reach the survivor.
  s.label("4", "Bug", "#dddddd").add(payload::LabelRecolored{"2", "#eeeeee"});
  c = s.fold();
  ASSERT_EQ(c.labels.size(), 2u);
  EXPECT_EQ(c.labels[0], (Label{"4", "Bug", "#dddddd", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.labels[1], (Label{"1", "Defect", "#eeeeee", std::nullopt, std::nullopt}));
}

TEST(ProjectConfigLabels, RenameRules) {
  Stream s;
  s.label("1", "A", "#aaaaaa").add(payload::LabelRenamed{"1", " \t "});
  EXPECT_EQ(names(s.fold()), (std::vector<std::string>{"A"}));
  s.add(payload::LabelRenamed{"1", "a "});  // its own name in another case
  EXPECT_EQ(names(s.fold()), (std::vector<std::string>{"a"}));
  s.add(payload::LabelRenamed{"1", "Alpha"}).add(payload::LabelRenamed{"404", "Ghost"});
  EXPECT_EQ(names(s.fold()), (std::vector<std::string>{"Alpha"}));
}

TEST(ProjectConfigLabels, GuidanceFlagUntilABriefingIsSet) {
  Stream s;
  s.label("1", "Api", "#aaaaaa")
      .add(payload::LabelDescribed{"1", " Public endpoints "})
      .add(payload::LabelAgentGuidanceSet{"1", true});
  EXPECT_EQ(s.fold().labels[0].agent_briefing, "Public endpoints");

  s.add(payload::LabelDescribed{"1", "Endpoints v2"});
  EXPECT_EQ(s.fold().labels[0].agent_briefing, "Endpoints v2");

  // A cleared briefing outranks the flag, which stays true.
  s.add(payload::LabelAgentBriefingSet{"1", std::nullopt});
  EXPECT_EQ(s.fold().labels[0].agent_briefing, std::nullopt);
  s.add(payload::LabelAgentGuidanceSet{"1", true});
  EXPECT_EQ(s.fold().labels[0].agent_briefing, std::nullopt);

  s.add(payload::LabelAgentBriefingSet{"1", "  Keep it stable.  "}).add(payload::LabelDescribed{"1", "   "});
  const Label l = s.fold().labels[0];
  EXPECT_EQ(l.agent_briefing, "Keep it stable.");
  EXPECT_EQ(l.description, std::nullopt);
}

TEST(ProjectConfigLabels, AnIdCreatedTwiceReachesOnlyTheSecond) {
  Stream s;
  s.label("1", "First", "#111111").label("1", "Second", "#222222").add(payload::LabelRecolored{"1", "#333333"});
  const ProjectConfig c = s.fold();
  ASSERT_EQ(c.labels.size(), 2u);
  EXPECT_EQ(c.labels[0], (Label{"1", "First", "#111111", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.labels[1], (Label{"1", "Second", "#333333", std::nullopt, std::nullopt}));
}

TEST(ProjectConfigLabels, SortedByKeyStably) {
  Stream s;
  s.label("1", "beta", "x").label("2", "Alpha", "x").label("3", "alpha2", "x");
  EXPECT_EQ(names(s.fold()), (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
}

TEST(ProjectConfigLabels, KeysTrimUnicodeSpaceAndLowerCaseFully) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"  ÉTÉ ", "été", true},
      {"Docs", "\tDOCS\n", true},
      {"Über", "über", true},
      {"Docs\u00A0", "docs", true},
      {"\u3000Docs", "docs", true},
      {"a  b", "a b", false},
      {"STRASSE", "straße", false},  // lower-casing, not case folding
      {"", " \u2003 ", true},
      {"ΣΑΣ", "σας", true},          // final sigma
      {"e\u0301", "é", false},        // no normalisation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labels_eq(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_EQ(label_key("  ÉTÉ "), "été");
  EXPECT_EQ(repo_key(" API "), "api");
  EXPECT_EQ(initiative_key("İ"), "i\u0307");
}

// ASCII names take a short way to their key; it must agree with the Unicode rules for every character.
TEST(ProjectConfigLabels, AsciiKeysAgreeWithTheUnicodeRules) {
  for (int c = 0; c < 0x80; ++c) {
    const char ch = static_cast<char>(c);
    for (const std::string& name : {std::string(1, ch), std::string(1, ch) + "Ab" + ch + "Z", "Ab" + std::string(1, ch),
                                    std::string(1, ch) + std::string(1, ch) + "x Y" + std::string(1, ch)}) {
      EXPECT_EQ(label_key(name), util::lower_full(util::trim(name))) << "character " << c;
    }
  }
  EXPECT_EQ(label_key(" \t\v\f\r\n "), "");
  EXPECT_EQ(label_key("\x1f Docs \x1c"), "\x1f docs \x1c");  // separators that are no Unicode white space
}

TEST(ProjectConfigLabels, NextColourSkipsTakenPaletteColours) {
  auto with = [](std::vector<std::string> colours) {
    std::vector<Label> labels;
    for (std::string& c : colours) labels.push_back(Label{"id", "n", std::move(c), std::nullopt, std::nullopt});
    return next_label_color(labels);
  };
  EXPECT_EQ(with({}), "#3b82f6");
  EXPECT_EQ(with({"#3b82f6", " #8B5CF6 "}), "#ec4899");
  EXPECT_EQ(with({"#3b82f6", "#123456", "red", "3b82f6"}), "#8b5cf6");
  EXPECT_EQ(with({"#3b82f6", "#3b82f6"}), "#8b5cf6");
  EXPECT_EQ(with({"#3B82F6", "#8b5cf6", "#EC4899", "#f59e0b", "#10b981", "#06b6d4", "#ef4444", "#6366F1"}), "#3b82f6");
}

TEST(ProjectConfigLabels, JsonLeavesAbsentTextsOutAndGuidanceIsTrimmed) {
  EXPECT_EQ(json::to_text(Label{"1", "Docs", "#fff", std::nullopt, std::nullopt}),
            R"({"id":"1","name":"Docs","color":"#fff"})");
  EXPECT_EQ(json::to_text(Label{"1", "Docs", "#fff", "manual", std::nullopt}),
            R"({"id":"1","name":"Docs","color":"#fff","description":"manual"})");
  EXPECT_EQ(json::to_text(Label{"1", "D", "c", "d", "b"}),
            R"({"id":"1","name":"D","color":"c","description":"d","agentBriefing":"b"})");

  EXPECT_EQ((Label{"1", "D", "c", std::nullopt, " \u00A0Do this.\n"}).agent_guidance(), "Do this.");
  EXPECT_EQ((Label{"1", "D", "c", std::nullopt, "  "}).agent_guidance(), std::nullopt);
  EXPECT_EQ((Label{"1", "D", "c", "desc", std::nullopt}).agent_guidance(), std::nullopt);
}

TEST(ProjectConfigSettings, LastValueWinsAndAClearedKeyIsStillMentioned) {
  Stream s;
  s.add(payload::ProjectSettingChanged{"agent_model", "opus"})
      .add(payload::ProjectSettingChanged{"rebase_model", " m "})
      .add(payload::ProjectSettingChanged{"agent_model", std::nullopt});
  const ProjectConfig c = s.fold();
  EXPECT_TRUE(c.mentions("agent_model"));
  EXPECT_EQ(c.setting("agent_model"), std::nullopt);
  EXPECT_EQ(c.setting("rebase_model"), " m ");  // neither key nor value is trimmed
  EXPECT_FALSE(c.mentions("Agent_model"));
  EXPECT_FALSE(c.mentions("auto_accept_threshold"));
}

TEST(ProjectConfigSettings, DefaultCircuitClearedStaysMentioned) {
  Stream s;
  s.add(payload::DefaultCircuitChanged{"c-1", "Review"});
  ProjectConfig c = s.fold();
  EXPECT_EQ(c.default_circuit, (DefaultCircuitRef{"c-1", "Review"}));
  EXPECT_TRUE(c.default_circuit_mentioned);

  s.add(payload::DefaultCircuitChanged{std::nullopt, "ignored"});
  c = s.fold();
  EXPECT_EQ(c.default_circuit, std::nullopt);
  EXPECT_TRUE(c.default_circuit_mentioned);

  EXPECT_EQ(json::to_text(DefaultCircuitRef{"c-1", std::nullopt}), R"({"circuitId":"c-1","name":null})");
}

TEST(ProjectConfigSettings, RepoBindingsReplaceWholeAndLoseCredentials) {
  Stream s;
  s.add(payload::RepoBindingSet{"Api", "https://u:p@git.example.com/api.git", " main "})
      .add(payload::RepoBindingSet{"  ", "https://x/y", "main"})
      .add(payload::RepoBindingSet{"web", " https://tok@git.example.com/web ", "  "});
  ProjectConfig c = s.fold();
  ASSERT_EQ(c.repos.size(), 2u);
  EXPECT_EQ(c.repos[0], (RepoBinding{"Api", "https://git.example.com/api.git", "main"}));
  EXPECT_EQ(c.repos[1], (RepoBinding{"web", "https://git.example.com/web", std::nullopt}));

  s.add(payload::RepoBindingSet{" api ", std::nullopt, "dev"});
  c = s.fold();
  ASSERT_EQ(c.repos.size(), 2u);
  EXPECT_EQ(c.repo("API"), (RepoBinding{"api", std::nullopt, "dev"}));
  EXPECT_EQ(c.repo("nope"), std::nullopt);
}

TEST(ProjectConfigSettings, RemoteWithoutCredentials) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"https://user:secret@host.example:8443/team/repo.git", "https://host.example:8443/team/repo.git"},
      {"ssh://git@host/repo", "ssh://host/repo"},
      {"https://a@b@host/repo", "https://host/repo"},
      {"https://host/path/with@sign", "https://host/path/with@sign"},
      {"git@github.com:team/repo.git", "git@github.com:team/repo.git"},
      {"  https://tok@host  ", "https://host"},
      {"\u00A0git@host:x\u3000", "git@host:x"},
      {"file:///srv/repo@1", "file:///srv/repo@1"},
      {"https://u@host?x#y", "https://host?x#y"},  // only '/' ends the authority
      {"https://host", "https://host"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(remote_without_credentials(c.in), c.out) << c.in;
}

TEST(ProjectConfigSettings, ToursAndProbesOncePerEventWithTheAgentAsAuthor) {
  Stream s;
  payload::TourRecorded tour;
  tour.subject = ChangesSubject{ChangesSubject::Task{"t-1"}};
  payload::ProbeVerified probe;
  probe.probe = "p";
  probe.summary = "ok";
  s.add(tour, Actor::agent("review:s1"), "tour-1")
      .add(tour, Actor::agent("review:s1"), "tour-1")
      .add(tour, Actor::user(), "tour-2")
      .add(probe, Actor::system(), "probe-1")
      .add(probe, Actor::system(), "probe-1");
  const ProjectConfig c = s.fold();
  ASSERT_EQ(c.tours.size(), 2u);
  EXPECT_EQ(c.tours[0].id, "tour-1");
  EXPECT_EQ(c.tours[0].by, "review:s1");
  EXPECT_EQ(c.tours[0].recorded_at, 1'001);
  EXPECT_EQ(c.tours[0].subject, tour.subject);
  EXPECT_EQ(c.tours[1].by, std::nullopt);
  ASSERT_EQ(c.probe_checks.size(), 1u);
  EXPECT_EQ(c.probe_checks[0].summary, "ok");
  EXPECT_EQ(c.probe_checks[0].by, std::nullopt);
}

// ---- initiatives

payload::InitiativeCreated created(std::string id, std::string name,
                                   InitiativeState state = InitiativeState::Active) {
  return payload::InitiativeCreated{std::move(id), std::move(name), state, false};
}

const Initiative& only(const ProjectConfig& c) {
  EXPECT_EQ(c.initiatives.size(), 1u);
  return c.initiatives.at(0);
}

TEST(ProjectConfigInitiatives, CreationUnderATakenNameAndMergingRenames) {
  Stream s;
  s.add(created("i-1", "Launch", InitiativeState::Draft))
      .add(created("i-2", " LAUNCH ", InitiativeState::Paused))
      .add(payload::InitiativeGoalSet{"i-2", "  ship  "});
  Initiative ini = only(s.fold());
  EXPECT_EQ(ini.id, "i-1");
  EXPECT_EQ(ini.name, "Launch");
  EXPECT_EQ(ini.state, InitiativeState::Draft);
  EXPECT_EQ(ini.goal, "ship");

  // Renamed onto another's name: gone, and its old id now changes the other one.
  s.add(created("i-3", "Beta")).add(payload::InitiativeRenamed{"i-3", "launch"});
  s.add(payload::InitiativeLandingSet{"i-3", true});
  ini = only(s.fold());
  EXPECT_EQ(ini.id, "i-1");
  EXPECT_TRUE(ini.land_as_it_goes);

  // An id created again under a new name reaches the new initiative.
  s.add(created("i-1", "Gamma")).add(payload::InitiativeGoalSet{"i-1", "g"});
  const ProjectConfig c = s.fold();
  ASSERT_EQ(c.initiatives.size(), 2u);
  EXPECT_EQ(c.initiatives[0].name, "Gamma");
  EXPECT_EQ(c.initiatives[0].goal, "g");
  EXPECT_EQ(c.initiatives[1].name, "Launch");
  EXPECT_EQ(c.initiatives[1].goal, "ship");
}

TEST(ProjectConfigInitiatives, DescribedNameIsCarriedOver) {
  Stream s;
  s.add(payload::InitiativeDescribed{" Infra ", "  the base  "}).add(payload::InitiativeDescribed{"  ", "x"});
  const Initiative ini = only(s.fold());
  EXPECT_EQ(ini.id, "initiative:infra");
  EXPECT_EQ(ini.name, "Infra");
  EXPECT_EQ(ini.state, InitiativeState::Active);
  EXPECT_TRUE(ini.land_as_it_goes);
  EXPECT_EQ(ini.goal, "the base");
}

TEST(ProjectConfigInitiatives, GoalClaimLifecycle) {
  Stream s;
  s.add(created("i", "A")).add(payload::InitiativeGoalClaimed{"i", " done ", std::nullopt, {}});
  const std::int64_t first_claim = s.next_time() - 1;
  s.add(payload::InitiativeClaimApproved{"i"}).add(payload::InitiativeClaimRejected{"i", " tests "});
  Initiative ini = only(s.fold());
  EXPECT_EQ(ini.state, InitiativeState::Active);
  ASSERT_TRUE(ini.claim.has_value());
  EXPECT_EQ(ini.claim->at, first_claim);
  EXPECT_EQ(ini.claim->approved_at, std::nullopt);
  EXPECT_EQ(ini.claim->rejected, (ClaimRejection{first_claim + 2, "tests"}));

  s.add(payload::InitiativeGoalClaimed{"i", "again", "  ", {}}, Actor::agent("steward:i"));
  const std::int64_t second_claim = s.next_time() - 1;
  s.add(payload::InitiativeClaimApproved{"i"}).add(payload::InitiativeClaimApproved{"i"});
  s.add(payload::InitiativeClaimAccepted{"i"});
  ini = only(s.fold());
  EXPECT_EQ(ini.state, InitiativeState::Reached);
  ASSERT_TRUE(ini.claim.has_value());
  EXPECT_EQ(ini.claim->at, second_claim);
  EXPECT_EQ(ini.claim->by, Actor::agent("steward:i"));
  EXPECT_EQ(ini.claim->summary, "again");
  EXPECT_EQ(ini.claim->changes_summary, std::nullopt);
  EXPECT_EQ(ini.claim->approved_at, second_claim + 1);  // the first approval holds
  EXPECT_EQ(ini.claim->accepted_at, second_claim + 3);
  EXPECT_EQ(ini.claim->rejected, std::nullopt);

  // Ended: no state change, no new claim.
  s.add(payload::InitiativeStateChanged{"i", InitiativeState::Paused})
      .add(payload::InitiativeGoalClaimed{"i", "late", std::nullopt, {}});
  ini = only(s.fold());
  EXPECT_EQ(ini.state, InitiativeState::Reached);
  EXPECT_EQ(ini.claim->summary, "again");
}

TEST(ProjectConfigInitiatives, StateChangeClearsParkingButNotOnAbandoned) {
  Stream s;
  s.add(created("i", "A"))
      .add(payload::InitiativeParked{"i", ParkCause::Budget, " over ", 500})
      .add(payload::InitiativeStateChanged{"i", InitiativeState::Paused});
  Initiative ini = only(s.fold());
  EXPECT_EQ(ini.state, InitiativeState::Paused);
  EXPECT_EQ(ini.parked, std::nullopt);
  EXPECT_EQ(ini.spent_cents, 500u);

  s.add(payload::InitiativeStateChanged{"i", InitiativeState::Abandoned})
      .add(payload::InitiativeGoalClaimed{"i", "x", std::nullopt, {}})
      .add(payload::InitiativeParked{"i", ParkCause::Member, " away ", std::nullopt});
  ini = only(s.fold());
  EXPECT_EQ(ini.state, InitiativeState::Abandoned);
  EXPECT_EQ(ini.claim, std::nullopt);
  // Rules that leave the state alone still apply to an ended initiative.
  ASSERT_TRUE(ini.parked.has_value());
  EXPECT_EQ(ini.parked->reason, "away");
}

TEST(ProjectConfigInitiatives, VerdictsFollowTheCriteria) {
  const SuccessCriterion judged{SuccessCriterion::Judged{"Users can sign in"}};
  const SuccessCriterion padded{SuccessCriterion::Judged{"  Users can sign in "}};
  const SuccessCriterion command{SuccessCriterion::Command{"make test", 60}};
  const SuccessCriterion blank{SuccessCriterion::Check{"  "}};
  Stream s;
  s.add(created("i", "A"))
      .add(payload::InitiativeCriteriaSet{"i", {padded, blank, command}})
      .add(payload::InitiativeCriterionVerdict{"i", judged, VerdictOutcome::Unmet, std::nullopt, std::nullopt})
      .add(payload::InitiativeCriterionVerdict{"i", padded, VerdictOutcome::Claimed, " seen ", "  "})
      .add(payload::InitiativeCriterionVerdict{"i", SuccessCriterion{SuccessCriterion::Command{"make test", 30}},
                                               VerdictOutcome::Failing, std::nullopt, std::nullopt})
      .add(payload::InitiativeCriterionVerdict{"i", blank, VerdictOutcome::Passing, std::nullopt, std::nullopt});
  const std::int64_t second_verdict = 1'004;
  Initiative ini = only(s.fold());
  ASSERT_EQ(ini.success_criteria, (std::vector<SuccessCriterion>{judged, command}));
  ASSERT_EQ(ini.verdicts.size(), 2u);
  ASSERT_TRUE(ini.verdicts[0].has_value());
  EXPECT_EQ(*ini.verdicts[0],
            (CriterionVerdict{VerdictOutcome::Claimed, second_verdict, "seen", std::nullopt, Actor::user()}));
  EXPECT_EQ(ini.verdicts[1], std::nullopt);  // the verdict was for another time-out

  s.add(payload::InitiativeCriteriaSet{"i", {command}});
  ini = only(s.fold());
  EXPECT_EQ(ini.verdicts, (std::vector<std::optional<CriterionVerdict>>{std::nullopt}));
  s.add(payload::InitiativeCriteriaSet{"i", {command, judged}});
  ini = only(s.fold());
  ASSERT_EQ(ini.verdicts.size(), 2u);
  ASSERT_TRUE(ini.verdicts[1].has_value());
  EXPECT_EQ(ini.verdicts[1]->outcome, VerdictOutcome::Claimed);
}

TEST(ProjectConfigInitiatives, PlansSupersedeAndOnlyProposedOnesAreApproved) {
  Stream s;
  s.add(created("i", "A"))
      .add(payload::InitiativePlanProposed{"i", "r1", "first"})
      .add(payload::InitiativePlanProposed{"i", "r1", "dup"})
      .add(payload::InitiativePlanProposed{"i", "r2", "second"}, Actor::agent("steward:i"))
      .add(payload::InitiativePlanApproved{"i", "r1"})
      .add(payload::InitiativePlanSuperseded{"i", "r2", "  too broad "})
      .add(payload::InitiativePlanSuperseded{"i", "r2", "  "});
  const Initiative ini = only(s.fold());
  ASSERT_EQ(ini.plan_revisions.size(), 2u);
  EXPECT_EQ(ini.plan_revisions[0].status, PlanRevisionStatus::Superseded);
  EXPECT_EQ(ini.plan_revisions[0].decided_at, std::nullopt);
  EXPECT_TRUE(ini.plan_revisions[0].user_authored);
  EXPECT_EQ(ini.plan_revisions[0].text, "first");
  EXPECT_EQ(ini.plan_revisions[1].number, 2u);
  EXPECT_FALSE(ini.plan_revisions[1].user_authored);
  EXPECT_EQ(ini.plan_revisions[1].status, PlanRevisionStatus::Superseded);
  EXPECT_EQ(ini.plan_revisions[1].feedback, "too broad");
  EXPECT_EQ(ini.plan_revisions[1].decided_at, 1'007);
}

TEST(ProjectConfigInitiatives, WakesSpinOffsAndOrders) {
  Stream s;
  s.add(created("i", "A"))
      .add(payload::InitiativeSpinOffFiled{"i", "t-1", "t-0"})
      .add(payload::InitiativeSpinOffFiled{"i", "t-1", "t-9"})
      .add(payload::InitiativeWakeStarted{"i", "w1", " tick ", 1, 3})
      .add(payload::InitiativeSpinOffFiled{"i", "t-2", "t-0"})
      .add(payload::InitiativeWakeLogged{"i", "w0", "old", "old", 40, std::nullopt})
      .add(payload::InitiativeWakeLogged{"i", "w1", " saw ", "  ", 2, " review "})
      .add(payload::InitiativeStartOrderSet{"i", {" a", "a", "", "b"}, std::nullopt})
      .add(payload::InitiativeKeptApartSet{"i", {{"a", "a"}, {"b", "c", " "}}, std::nullopt});
  const Initiative ini = only(s.fold());
  EXPECT_EQ(ini.wake_spent_cents, 42u);
  ASSERT_TRUE(ini.last_wake.has_value());
  EXPECT_EQ(ini.last_wake->trigger, "tick");
  EXPECT_EQ(ini.last_wake->ended_at, 1'007);
  EXPECT_EQ(ini.last_wake->saw, "saw");
  EXPECT_EQ(ini.last_wake->decided, std::nullopt);
  EXPECT_EQ(ini.last_wake->cost_cents, 2u);
  EXPECT_EQ(ini.last_wake->waiting_on, "review");
  ASSERT_EQ(ini.spin_offs.size(), 2u);
  EXPECT_EQ(ini.spin_offs[0].from_task_id, "t-0");
  EXPECT_TRUE(ini.spin_offs[0].triaged);
  EXPECT_FALSE(ini.spin_offs[1].triaged);  // filed after the wake started
  EXPECT_EQ(ini.start_order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ini.kept_apart, (std::vector<std::vector<std::string>>{{"b", "c"}}));
}

TEST(ProjectConfigInitiatives, ProposalsReviewAndSignOffs) {
  Stream s;
  payload::InitiativeReviewCommentAdded change;
  change.initiative_id = "i";
  change.comment_id = "c1";
  change.kind = ReviewCommentKind::Change;
  change.severity = ReviewSeverity::Blocker;
  payload::InitiativeReviewCommentAdded question = change;
  question.comment_id = "c2";
  question.kind = ReviewCommentKind::Question;
  s.add(created("i", "A"))
      .add(payload::InitiativeProposalMade{"i", "p1", ProposedChange{ProposedChange::Cancel{"t-1"}}, " dup "},
           Actor::agent("steward:i"))
      .add(payload::InitiativeProposalAnswered{"i", "p1", true, "  "})
      .add(payload::InitiativeProposalAnswered{"i", "p1", false, "changed my mind"})
      .add(change)
      .add(question)
      .add(change)
      .add(payload::InitiativeReviewCommentStatusChanged{"i", "c1", ReviewCommentStatus::Addressed})
      .add(payload::InitiativeSignedOff{"i", {}, "fp1"}, Actor::user(), "so-1")
      .add(payload::InitiativeSignedOff{"i", {}, "fp2"}, Actor::user(), "so-2");
  const Initiative ini = only(s.fold());
  ASSERT_EQ(ini.proposals.size(), 1u);
  EXPECT_EQ(ini.proposals[0].reason, "dup");
  ASSERT_TRUE(ini.proposals[0].answer.has_value());
  EXPECT_TRUE(ini.proposals[0].answer->accepted);
  EXPECT_EQ(ini.proposals[0].answer->reason, std::nullopt);
  ASSERT_EQ(ini.review_findings.size(), 2u);
  EXPECT_EQ(ini.review_findings[0].status, ReviewCommentStatus::Addressed);
  EXPECT_EQ(ini.review_findings[0].severity, ReviewSeverity::Blocker);
  EXPECT_EQ(ini.review_findings[1].severity, std::nullopt);
  // The same signer on the same subject: the later sign-off replaces the earlier one.
  ASSERT_EQ(ini.sign_offs.size(), 1u);
  EXPECT_EQ(ini.sign_offs[0].id, "so-2");
  EXPECT_EQ(ini.sign_offs[0].content_fingerprint, "fp2");
  EXPECT_EQ(ini.sign_offs[0].author_user_id, "user-1");
}

TEST(ProjectConfigInitiatives, SortedByKeyAndUnknownIdsIgnored) {
  Stream s;
  s.add(created("i-b", "beta"))
      .add(created("i-a", "Alpha"))
      .add(payload::InitiativeGoalSet{"i-x", "nowhere"})
      .add(payload::InitiativeBranchPinned{"i-a", " feat/a "})
      .add(payload::InitiativeBranchPinned{"i-a", "feat/b"})
      .add(payload::InitiativeDriverClaimed{"i-b", "  "});
  const ProjectConfig c = s.fold();
  ASSERT_EQ(c.initiatives.size(), 2u);
  EXPECT_EQ(c.initiatives[0].name, "Alpha");
  EXPECT_EQ(c.initiatives[0].branch, "feat/a");
  ASSERT_TRUE(c.initiatives[1].driver.has_value());
  EXPECT_EQ(*c.initiatives[1].driver, (InitiativeDriver{"replica-1", std::nullopt, "user-1", 1'006}));
}

}  // namespace
}  // namespace calvorine_core::domain
