// The interface's lists of a project's tours and probe checks: every subject's records in stream
// order, each written in its own form, and tour_recorded refused on a task's stream.
#include <gtest/gtest.h>

#include "domain/payloads/plans_reviews.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;

TEST_F(TaskCommandsTest, ToursAndProbeChecksAreListedPerProject) {
  EXPECT_EQ(ok("list_tours", "{" + P() + "}"), json::Value(json::Array{}));
  const std::string task = new_task();
  auto conn = events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  ASSERT_TRUE(conn);
  domain::payload::TourRecorded tour;
  tour.subject = domain::ChangesSubject{domain::ChangesSubject::Task{task}};
  tour.stops = {domain::TourStop{"api", "src/a.cpp", {3, 9}, "Start here."}};
  auto refused_on_task = events::append_event(*conn, task, domain::Actor::agent("review:s1"), tour, 10);
  ASSERT_FALSE(refused_on_task);
  EXPECT_EQ(refused_on_task.error().display(), "event tour_recorded does not belong on stream " + task);
  ASSERT_TRUE(events::append_project_event(*conn, domain::Actor::agent("review:s1"), tour, 20));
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
  EXPECT_EQ(tours.as_array()[0].find("by")->as_string(), "review:s1");
  EXPECT_EQ(tours.as_array()[1].find("by"), nullptr);  // a person's tour has no "by"
  EXPECT_EQ(tours.as_array()[1].find("subject")->find("kind")->as_string(), "initiative");
  EXPECT_EQ(tours.as_array()[0].find("tips"), nullptr);
  const json::Value checks = ok("list_probe_checks", "{" + P() + "}");
  ASSERT_EQ(checks.as_array().size(), 1u);
  EXPECT_EQ(json::to_string(*checks.as_array()[0].find("places")),
            R"([{"anchor":"a#1","n":1,"name":"parse","verdict":"holds","why":"The test is absent."}])");
  EXPECT_EQ(json::to_string(*checks.as_array()[0].find("recordedAt")), "40");
  EXPECT_EQ(refused("list_tours", R"({"projectId":"../x"})"), "project not found: ../x");
}

}  // namespace
}  // namespace calvorine_test
