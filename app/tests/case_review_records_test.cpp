// The interface's lists of a project's tours and probe checks: every subject's records in stream
// order, each written in its own form, and tour_recorded refused on a task's stream.
#include <gtest/gtest.h>

#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;

// Tours and probe checks are appended straight to the store, then read back through the list
// commands. The last argument of each append, 10 to 40, is the time of the event, so a wrong order
// or time shows in the replies below.
TEST_F(TaskCommandsTest, ToursAndProbeChecksAreListedPerProject) {
  // A project with no tours yet answers with an empty array, not null or a refusal.
  EXPECT_EQ(ok("list_tours", "{" + P() + "}"), json::Value(json::Array{}));
  const std::string task = new_task();
  auto conn = events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  ASSERT_TRUE(conn);
  domain::payload::TourRecorded tour;
  tour.subject = domain::ChangesSubject{domain::ChangesSubject::Task{task}};
  tour.stops = {domain::TourStop{"api", "src/a.cpp", {3, 9}, "Start here."}};
  // The subject of this tour is the very task whose stream is used, and it is still refused. What
  // decides is the kind of event and the stream it is put on, not the subject; the same tour is
  // accepted on the project stream just below.
  auto refused_on_task = events::append_event(*conn, task, domain::Actor::agent("review:s1"), tour, 10);
  ASSERT_FALSE(refused_on_task);
  EXPECT_EQ(refused_on_task.error().display(), "event tour_recorded does not belong on stream " + task);
  ASSERT_TRUE(events::append_project_event(*conn, domain::Actor::agent("review:s1"), tour, 20));
  // The tour is reused with only its subject changed, so the two records differ by subject, actor
  // and time.
  tour.subject = domain::ChangesSubject{domain::ChangesSubject::Initiative{"i1"}};
  ASSERT_TRUE(events::append_project_event(*conn, domain::Actor::user(), tour, 30));
  domain::payload::ProbeVerified probe;
  probe.subject = domain::ChangesSubject{domain::ChangesSubject::Task{task}};
  probe.probe = "forgotten";
  probe.summary = "1 of 1 holds";
  probe.places = {domain::ProbePlace{1, "a#1", "parse", domain::EvidenceVerdict::Holds, "The test is absent."}};
  probe.tips = {{"api", "abc"}};
  ASSERT_TRUE(events::append_project_event(*conn, domain::Actor::agent("review:s2"), probe, 40));

  const json::Value tours = ok("list_tours", "{" + P() + "}");
  ASSERT_EQ(tours.as_array().size(), 2u);
  // The refused append left nothing behind: the first of the two tours is the one at 20, and the
  // second is the one at 30.
  EXPECT_EQ(tours.as_array()[0].find("by")->as_string(), "review:s1");
  EXPECT_EQ(tours.as_array()[1].find("by"), nullptr);  // a person's tour has no "by"
  EXPECT_EQ(tours.as_array()[1].find("subject")->find("kind")->as_string(), "initiative");
  // The tips of the tour were never set, and the key is left out rather than written as an empty
  // array.
  EXPECT_EQ(tours.as_array()[0].find("tips"), nullptr);
  const json::Value checks = ok("list_probe_checks", "{" + P() + "}");
  ASSERT_EQ(checks.as_array().size(), 1u);
  // The whole text is compared, so a field added to a place, or a renamed verdict, fails here.
  // Keys are written in alphabetical order, not in the order the place was filled in.
  EXPECT_EQ(json::to_string(*checks.as_array()[0].find("places")),
            R"([{"anchor":"a#1","n":1,"name":"parse","verdict":"holds","why":"The test is absent."}])");
  EXPECT_EQ(json::to_string(*checks.as_array()[0].find("recordedAt")), "40");
  // An id shaped like a path gets the plain not-found answer, with the id repeated as it was
  // given.
  EXPECT_EQ(refused("list_tours", R"({"projectId":"../x"})"), "project not found: ../x");
}

// Bad arguments come first, while the task's stream holds nothing but its creation, so one count
// afterwards covers the whole table. Accepted sign-offs follow, and then the rule that ties a
// slice to its own task.
TEST_F(TaskCommandsTest, SignOffsRecordedAndTheirArgumentsRead) {
  const std::string task = new_task();
  const std::string other = new_task("Other");
  // The args are spliced in after the project and task ids. An empty refusal means that only the
  // start of the message is checked, not its full wording.
  struct Case {
    std::string args;
    std::string refusal;
  };
  // Each row spoils one argument and keeps the others well formed, so the message can only be
  // about that one. A blank fingerprint has the right type, so its row gets a plain sentence in
  // place of the "invalid args" form.
  const std::vector<Case> cases = {
      {R"("subject":{"kind":"slice"},"tips":[],"contentFingerprint":"f")",
       "invalid args `subject` for command `sign_off`: missing field `taskId`"},
      {R"("subject":{"kind":"part"},"tips":[],"contentFingerprint":"f")",
       "invalid args `subject` for command `sign_off`: unknown variant `part`, expected `whole` or `slice`"},
      {R"("subject":"whole","tips":[],"contentFingerprint":"f")",
       "invalid args `subject` for command `sign_off`: invalid type: string \"whole\", expected internally tagged enum "
       "SignOffSubject"},
      {R"("tips":[],"contentFingerprint":"f")",
       "invalid args `subject` for command `sign_off`: command sign_off missing required key subject"},
      {R"("subject":{"kind":"whole"},"tips":{"repo":"a","commit":"b"},"contentFingerprint":"f")", ""},
      {R"("subject":{"kind":"whole"},"tips":null,"contentFingerprint":"f")", ""},
      {R"("subject":{"kind":"whole"},"tips":[],"contentFingerprint":"  ")",
       "a Sign-off needs the fingerprint of the code it covers"},
  };
  for (const Case& c : cases) {
    // The refusal text is kept because the two kinds of row compare it differently.
    const std::string text = refused("sign_off", "{" + PT(task) + "," + c.args + "}");
    if (c.refusal.empty()) {
      EXPECT_TRUE(text.starts_with("invalid args `tips` for command `sign_off`: ")) << c.args << " -> " << text;
    } else {
      EXPECT_EQ(text, c.refusal) << c.args;
    }
  }
  EXPECT_TRUE(events_of(task).size() == 1u);  // nothing appended by a refusal

  // The kind need not be the first key, and the stray taskId is accepted for a whole but not
  // stored. Tips may be given as pairs, so ["api","c1"] is read as repo api at commit c1 and
  // written back as an object.
  const json::Value whole = ok("sign_off", "{" + PT(task) + R"(,"subject":{"taskId":"x","kind":"whole"},)" +
                                               R"("tips":[["api","c1"]],"contentFingerprint":" fp "})");
  const json::Value& signed_off = whole.find("signOffs")->as_array().at(0);
  EXPECT_EQ(json::to_string(*signed_off.find("subject")), R"({"kind":"whole"})");
  // The fingerprint is stored trimmed: " fp " becomes "fp".
  EXPECT_EQ(signed_off.find("contentFingerprint")->as_string(), "fp");
  EXPECT_EQ(json::to_string(*signed_off.find("tips")), R"([{"commit":"c1","repo":"api"}])");
  // A second sign-off of the whole from this machine replaces the first; an empty tips list is none.
  const json::Value again = ok("sign_off", "{" + PT(task) + R"(,"subject":{"kind":"whole"},"tips":[],"contentFingerprint":"fp2"})");
  ASSERT_EQ(again.find("signOffs")->as_array().size(), 1u);
  EXPECT_EQ(again.find("signOffs")->as_array()[0].find("tips"), nullptr);
  // A slice is signed off on its own task's stream; naming another task is refused and records nothing.
  EXPECT_EQ(refused("sign_off", "{" + PT(task) + R"(,"subject":{"kind":"slice","taskId":")" + other +
                                    R"("},"tips":[],"contentFingerprint":"s"})"),
            "a Slice is signed off on its own Task's stream: " + other + " is not " + task);
  // The count is taken on the task that was named, not the one the command ran on: it still holds
  // only its creation event.
  EXPECT_EQ(events_of(other).size(), 1u);
  // The subject is the same as in the refused call; only the task the command runs on has changed,
  // and now both ids agree.
  const json::Value slice = ok("sign_off", "{" + PT(other) + R"(,"subject":{"kind":"slice","taskId":")" + other +
                                               R"("},"tips":[],"contentFingerprint":"s"})");
  EXPECT_EQ(slice.find("id")->as_string(), other);
  EXPECT_EQ(slice.find("signOffs")->as_array().size(), 1u);
}

}  // namespace
}  // namespace calvorine_test

namespace calvorine_test {
namespace {

// An initiative's sign-offs are stored on the project stream, and the command answers with the
// list of them rather than with a task.
TEST_F(TaskCommandsTest, InitiativeSignOffsRecordedOnTheProjectStream) {
  namespace domain = calvorine_core::domain;
  namespace events = calvorine_core::store::events;
  const std::string task = new_task();
  {
    // The connection lives only inside this block, so it is gone before the commands run.
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
    ASSERT_TRUE(conn);
    // Known only from the task that names it: no initiative_created on the project stream yet.
    ASSERT_TRUE(events::append_event(*conn, task, domain::Actor::user(),
                                     domain::payload::InitiativeChanged{std::string("Faster parse")}, 50));
  }
  // The id comes from the title given above: "Faster parse" is lowercased, its space is kept, and
  // the prefix is put in front.
  const std::string id = "initiative:faster parse";
  // The fingerprint is left out so that each call can add its own. Tips are given here as objects,
  // the other accepted form beside pairs.
  const std::string args = R"(,"initiativeId":")" + id + R"(","tips":[{"repo":"api","commit":"c1"}])";
  // In the raw string the \n reaches the parser as a JSON escape, so the fingerprint is a space, a
  // line break and a space. It counts as blank.
  EXPECT_EQ(refused("sign_off_initiative", "{" + P() + args + R"(,"contentFingerprint":" \n "})"),
            "a Sign-off needs the fingerprint of the code it covers");
  EXPECT_EQ(refused("sign_off_initiative", "{" + P() + R"(,"initiativeId":"nope","tips":[],"contentFingerprint":"f"})"),
            "no initiative has the id nope");
  // The initiative's own creation must not be written before the checks pass, or the blank
  // fingerprint would leave one event here.
  EXPECT_TRUE(events_of("__project__").empty());  // refusals record nothing

  const json::Value first = ok("sign_off_initiative", "{" + P() + args + R"(,"contentFingerprint":" fp "})");
  ASSERT_EQ(first.as_array().size(), 1u);
  EXPECT_EQ(json::to_string(*first.as_array()[0].find("subject")), R"({"kind":"whole"})");
  EXPECT_EQ(first.as_array()[0].find("contentFingerprint")->as_string(), "fp");
  EXPECT_EQ(json::to_string(*first.as_array()[0].find("tips")), R"([{"commit":"c1","repo":"api"}])");
  auto recorded = events_of("__project__");
  // The first sign-off writes two events, and the creation has to come before the sign-off that
  // refers to it.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_NE(recorded[0].payload.get_if<domain::payload::InitiativeCreated>(), nullptr);
  EXPECT_NE(recorded[1].payload.get_if<domain::payload::InitiativeSignedOff>(), nullptr);

  // Once recorded it is not created again; the same signer's second sign-off replaces the first.
  const json::Value again = ok("sign_off_initiative", "{" + P() + R"(,"initiativeId":")" + id +
                                                          R"(","tips":[],"contentFingerprint":"fp2"})");
  ASSERT_EQ(again.as_array().size(), 1u);
  EXPECT_EQ(again.as_array()[0].find("contentFingerprint")->as_string(), "fp2");
  // Two events from before plus one new sign-off. Replacing happens when the stream is read: both
  // sign-offs stay recorded, and the reply shows the later one.
  EXPECT_EQ(events_of("__project__").size(), 3u);
}

}  // namespace
}  // namespace calvorine_test
