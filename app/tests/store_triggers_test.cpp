/*
 * Exercises stored triggers and the record of their fires. Saving a trigger writes its JSON
 * definition next to plain columns, and reading combines the two, with the times taken from the
 * row. The arming time is state of its own: it is set on the first save, moved when the source
 * changes or the trigger is enabled again, and raised for every trigger by rearm_all. Fires live
 * in a second table, where recording one also trims that trigger's history to the newest
 * kFiresKept. Listings skip a row whose JSON cannot be read, while a lookup of that same trigger
 * fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "registry/triggers.h"

namespace calvorine_lib::store::triggers {
namespace {

using calvorine_machine::trigger::ActionOutcome;
using calvorine_machine::trigger::FireStatus;
using calvorine_machine::trigger::TriggerSource;

TriggerSource schedule(std::string rule, std::string zone) {
  return TriggerSource{TriggerSource::Schedule{.rule = std::move(rule), .time_zone = std::move(zone)}};
}
// The outcome is part of the source, so the same action can be watched for success or for failure,
// and the two differ when sources are compared.
TriggerSource action(std::string id, std::string name, ActionOutcome on) {
  return TriggerSource{TriggerSource::Action{.action_id = std::move(id), .action_name = std::move(name), .on = on}};
}
TriggerSource manual() { return TriggerSource{TriggerSource::Manual{}}; }

// The times 1 and 2 are placeholders that no test passes as now, so a result showing them would
// reveal that save had kept the caller's values.
Trigger make(std::string id, std::string project, std::string name, TriggerSource source = manual()) {
  return Trigger{.id = std::move(id), .project_id = std::move(project), .name = std::move(name), .enabled = true,
                 .source = std::move(source), .created_at = 1, .updated_at = 2};
}

// The defaults describe a started fire without a task in project p1, so a test spells out just
// what it varies.
TriggerFire fire(std::string id, std::string trigger, std::int64_t at, FireStatus status = FireStatus::Started,
                 std::optional<std::string> task = std::nullopt, std::string project = "p1") {
  return TriggerFire{.id = std::move(id), .trigger_id = std::move(trigger), .project_id = std::move(project),
                     .fired_at = at, .status = status, .task_id = std::move(task)};
}

class StoreTriggers : public calvorine_test::RegistryTest {
 protected:
  void save_ok(const Trigger& t, std::int64_t now) {
    auto r = save(db(), t, now);
    ASSERT_TRUE(r) << r.error().display();
  }
  // The result has two layers: the outer one is a database or parse failure, the inner one a
  // missing row. Both are recorded as failures, and an empty trigger is returned so the test can
  // go on without dereferencing nothing.
  StoredTrigger get_ok(const std::string& id) {
    auto r = get(db(), id);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    EXPECT_TRUE(r && *r) << "no trigger " << id;
    return r && *r ? **r : StoredTrigger{};
  }
  // Collects the name from each definition, not from the name column, in the order the query
  // returns. This matters where the two differ.
  std::vector<std::string> names_of(const std::string& project) {
    std::vector<std::string> out;
    auto listed = query(db(), Listing::OfProject, {project});
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().display());
    if (listed)
      for (const StoredTrigger& s : *listed) out.push_back(s.trigger.name);
    return out;
  }
  // Returns ids alone, in listing order, so a comparison checks filter, order and limit together.
  std::vector<std::string> fire_ids(FireFilter filter, const std::string& id, std::int64_t limit) {
    std::vector<std::string> out;
    auto listed = fires_where(db(), filter, id, limit);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().display());
    if (listed)
      for (const TriggerFire& f : *listed) out.push_back(f.id);
    return out;
  }
};

TEST_F(StoreTriggers, NewTriggerIsArmedAtNowAndReadsBackWithTheRowTimes) {
  // A missing trigger is a successful lookup with no value, not an error.
  EXPECT_EQ(get(db(), "t1").value(), std::nullopt);
  const Trigger t = make("t1", "p1", "Nightly", schedule("every day at 02:00", "Europe/Oslo"));
  save_ok(t, 1000);

  const StoredTrigger s = get_ok("t1");
  // On a first save all three times come from now, and the 1 and 2 set by make are ignored.
  EXPECT_EQ(s.armed_at, 1000);
  EXPECT_EQ(s.trigger.created_at, 1000);
  EXPECT_EQ(s.trigger.updated_at, 1000);
  Trigger expected = t;
  expected.created_at = expected.updated_at = 1000;
  EXPECT_EQ(s.trigger, expected);
  EXPECT_EQ(scalar("SELECT enabled || ',' || project_id || ',' || armed_at FROM triggers WHERE id = 't1'"),
            "1,p1,1000");

  // The definition column holds the trigger as given; the columns win on reading.
  EXPECT_EQ(scalar("SELECT definition FROM triggers WHERE id = 't1'"), json::to_text(t));
  // The stored trigger is written as the trigger's own fields with armedAt added at the end. The
  // times shown are the row's 1000, although the definition column still holds 1 and 2.
  EXPECT_EQ(json::to_text(s),
            R"({"id":"t1","projectId":"p1","name":"Nightly","description":"","enabled":true,)"
            R"("source":{"kind":"schedule","rule":"every day at 02:00","timeZone":"Europe/Oslo"},)"
            R"("target":{"kind":"make_task","templateId":""},"circuitId":null,"arguments":{},"allowOverlap":false,)"
            R"("createdAt":1000,"updatedAt":1000,"armedAt":1000})");
  // The value form and the text form are built separately, so this checks that they agree.
  const json::Value value = to_value(s);
  EXPECT_EQ(value, *json::parse(json::to_text(s)));
}

TEST_F(StoreTriggers, SavingAgainKeepsArmingAndCreationUnlessTheSourceChanges) {
  const TriggerSource base = schedule("0 2 * * *", "UTC");
  const TriggerSource on_action = action("a1", "Deploy", ActionOutcome::Success);
  // Each row saves a trigger twice, at 100 with the source before and at 200 with the source
  // after. rearms says whether the second save may move the arming time.
  struct Case {
    const char* what;
    TriggerSource before;
    TriggerSource after;
    bool rearms;
  };
  // The whole source is compared, not just the part that decides when it fires. A new time zone
  // under the same rule re-arms, and so does a new action name under the same id.
  const Case cases[] = {
      {"unchanged schedule", base, base, false},
      {"schedule rule", base, schedule("0 3 * * *", "UTC"), true},
      {"schedule time zone only", base, schedule("0 2 * * *", "Europe/Oslo"), true},
      {"schedule to manual", base, manual(), true},
      {"manual to schedule", manual(), base, true},
      {"manual stays manual", manual(), manual(), false},
      {"unchanged action", on_action, on_action, false},
      {"action name only", on_action, action("a1", "Deploy prod", ActionOutcome::Success), true},
      {"action id", on_action, action("a2", "Deploy", ActionOutcome::Success), true},
      {"action outcome", on_action, action("a1", "Deploy", ActionOutcome::Failure), true},
      {"action to schedule", on_action, base, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh id per case makes its first save a real creation, untouched by the rows of earlier
    // cases.
    const std::string id = "t" + std::to_string(++n);
    save_ok(make(id, "p1", "Name", c.before), 100);
    Trigger next = make(id, "p1", "Renamed", c.after);  // a new name alone never re-arms
    save_ok(next, 200);
    const StoredTrigger s = get_ok(id);
    // The creation time stays at 100 and the update time moves to 200 in every case; the arming
    // time alone depends on the source.
    EXPECT_EQ(s.armed_at, c.rearms ? 200 : 100);
    EXPECT_EQ(s.trigger.created_at, 100);
    EXPECT_EQ(s.trigger.updated_at, 200);
    EXPECT_EQ(s.trigger.name, "Renamed");
    EXPECT_EQ(s.trigger.source, c.after);
  }
}

TEST_F(StoreTriggers, DisablingKeepsTheArmingTimeAndEnablingAgainRearms) {
  Trigger t = make("t1", "p1", "Nightly", schedule("0 2 * * *", "UTC"));
  save_ok(t, 100);
  t.enabled = false;
  save_ok(t, 200);
  // Disabling is saved in the row but leaves the arming time at 100.
  EXPECT_EQ(get_ok("t1").armed_at, 100);
  EXPECT_EQ(scalar("SELECT enabled FROM triggers WHERE id = 't1'"), "0");
  save_ok(t, 300);  // still disabled
  EXPECT_EQ(get_ok("t1").armed_at, 100);
  t.enabled = true;
  // The step from disabled to enabled re-arms at 400 although the source is unchanged. It depends
  // on the stored state, so the save at 200 has to come first.
  save_ok(t, 400);
  EXPECT_EQ(get_ok("t1").armed_at, 400);
  save_ok(t, 500);  // enabled and enabled: no change
  EXPECT_EQ(get_ok("t1").armed_at, 400);

  // No arming time stays none when nothing calls for one.
  exec("UPDATE triggers SET armed_at = NULL");
  save_ok(t, 600);
  const StoredTrigger s = get_ok("t1");
  // The trigger was enabled before and after, with the same source, so saving must not fill in a
  // missing arming time. It stays empty and is written as null.
  EXPECT_EQ(s.armed_at, std::nullopt);
  EXPECT_TRUE(json::to_text(s).ends_with(R"("createdAt":100,"updatedAt":600,"armedAt":null})")) << json::to_text(s);
}

TEST_F(StoreTriggers, ListsByTrimmedNameCaseInsensitivelyAndAllOldestFirst) {
  // The save times 30, 10, 20 and 5 deliberately disagree with the order of the names, so sorting
  // by the wrong column would show.
  save_ok(make("t-b", "p1", "  beta\t"), 30);
  save_ok(make("t-a", "p1", "Alpha"), 10);
  save_ok(make("t-g", "p1", "gamma"), 20);
  save_ok(make("t-o", "p2", "Other"), 5);

  EXPECT_EQ(scalar("SELECT name FROM triggers WHERE id = 't-b'"), "beta");
  // Sorting uses the trimmed name column, so beta falls between Alpha and gamma; by its stored
  // definition, the leading spaces would put it first. The returned trigger still carries the name
  // with its spaces and tab.
  EXPECT_EQ(names_of("p1"), (std::vector<std::string>{"Alpha", "  beta\t", "gamma"}));  // definitions keep the name
  EXPECT_EQ(names_of("p2"), (std::vector<std::string>{"Other"}));
  EXPECT_TRUE(names_of("nobody").empty());

  auto all = list_all(db());
  ASSERT_TRUE(all) << all.error().display();
  std::vector<std::string> ids;
  for (const StoredTrigger& s : *all) ids.push_back(s.trigger.id);
  // This listing crosses projects and follows the creation times 5, 10, 20 and 30.
  EXPECT_EQ(ids, (std::vector<std::string>{"t-o", "t-a", "t-g", "t-b"}));
}

TEST_F(StoreTriggers, BrokenDefinitionIsSkippedByListingsButFailsLookups) {
  save_ok(make("good", "p1", "Good"), 10);
  // The definition lacks its closing brace, so it is not valid JSON, while the other columns are
  // in order.
  exec("INSERT INTO triggers (id, project_id, name, enabled, definition, armed_at, created_at, updated_at) "
       "VALUES ('bad', 'p1', 'Bad', 1, '{\"id\":\"bad\"', NULL, 20, 20)");

  // The capture surrounds the listing alone, and it is read before the checks so that the text
  // holds nothing but the listing's own output.
  testing::internal::CaptureStderr();
  const std::vector<std::string> names = names_of("p1");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(names, (std::vector<std::string>{"Good"}));
  EXPECT_TRUE(err.starts_with("skipping unreadable trigger: ")) << err;
  // One newline means one line per skipped row, even though the parse error is part of the
  // message.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  auto looked_up = get(db(), "bad");
  ASSERT_FALSE(looked_up);
  // A caller asking for this one trigger has to learn that it is unreadable. Returning no value
  // would make it look as if it did not exist.
  EXPECT_EQ(looked_up.error().kind(), StoreError::Kind::Json);
  EXPECT_TRUE(looked_up.error().display().starts_with("serialization error: ")) << looked_up.error().display();
  // Saving over it needs the stored version first, so it fails the same way and leaves the row.
  auto saved = save(db(), make("bad", "p1", "Bad"), 30);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), StoreError::Kind::Json);

  // A column of the wrong type is a database error, and it ends the listing.
  exec("DELETE FROM triggers WHERE id = 'bad'");
  // SQLite stores text in an integer column when it cannot be converted, so the wrong type
  // surfaces on reading.
  exec("UPDATE triggers SET created_at = 'soon' WHERE id = 'good'");
  auto listed = query(db(), Listing::OfProject, {"p1"});
  ASSERT_FALSE(listed);
  // The error kind separates the two cases: bad JSON concerns one row and is skipped, while a
  // column that cannot be read stops the whole query.
  EXPECT_EQ(listed.error().kind(), StoreError::Kind::Sqlite);
}

TEST_F(StoreTriggers, RearmAllMovesEveryProjectsTriggers) {
  save_ok(make("t1", "p1", "One", schedule("0 2 * * *", "UTC")), 100);
  save_ok(make("t2", "p2", "Two"), 200);
  // Starts t2 without an arming time, to show that rearm_all fills one in as well as raising an
  // existing one.
  exec("UPDATE triggers SET armed_at = NULL WHERE id = 't2'");
  ASSERT_TRUE(rearm_all(db(), 900));
  EXPECT_EQ(get_ok("t1").armed_at, 900);
  EXPECT_EQ(get_ok("t2").armed_at, 900);
  // Re-arming is not an edit, so the update time keeps its value from the save.
  EXPECT_EQ(get_ok("t1").trigger.updated_at, 100);
}

TEST_F(StoreTriggers, FiresAreStoredListedNewestFirstAndReplacedById) {
  // The fires are recorded out of time order and spread over triggers and projects, so the lists
  // below cannot come out right by insertion order.
  ASSERT_TRUE(record_fire(db(), fire("f1", "t1", 10, FireStatus::Skipped)));
  ASSERT_TRUE(record_fire(db(), fire("f2", "t1", 30, FireStatus::Started, "task-1")));
  ASSERT_TRUE(record_fire(db(), fire("f3", "t2", 20, FireStatus::Failed, std::nullopt, "p1")));
  ASSERT_TRUE(record_fire(db(), fire("f4", "t3", 40, FireStatus::Started, std::nullopt, "p2")));

  // IFNULL is needed because joining text with NULL gives NULL in SQL, which would hide the status
  // too.
  EXPECT_EQ(scalar("SELECT status || ',' || IFNULL(task_id, 'NULL') FROM trigger_fires WHERE id = 'f1'"),
            "skipped,NULL");
  // The record column holds the complete fire as JSON; the columns beside it repeat the parts that
  // queries filter and sort on.
  EXPECT_EQ(scalar("SELECT record FROM trigger_fires WHERE id = 'f2'"), json::to_text(fire("f2", "t1", 30,
                                                                                         FireStatus::Started, "task-1")));
  EXPECT_EQ(fire_ids(FireFilter::Trigger, "t1", 50), (std::vector<std::string>{"f2", "f1"}));
  // The limit applies after sorting, so a limit of 1 gives the newest fire and not the first one
  // recorded.
  EXPECT_EQ(fire_ids(FireFilter::Trigger, "t1", 1), (std::vector<std::string>{"f2"}));
  // A project list mixes triggers: f3 belongs to t2 but at time 20 lands between f2 at 30 and f1
  // at 10.
  EXPECT_EQ(fire_ids(FireFilter::Project, "p1", 50), (std::vector<std::string>{"f2", "f3", "f1"}));
  EXPECT_EQ(fire_ids(FireFilter::Project, "p2", 50), (std::vector<std::string>{"f4"}));

  auto listed = fires_where(db(), FireFilter::Trigger, "t1", 1);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), fire("f2", "t1", 30, FireStatus::Started, "task-1"));

  // The same id again replaces the earlier row.
  ASSERT_TRUE(record_fire(db(), fire("f1", "t1", 50, FireStatus::Failed, "task-2")));
  // The second record under f1 updates every part, and with time 50 it moves ahead of f2 at 30.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trigger_fires WHERE id = 'f1'"), "1");
  EXPECT_EQ(scalar("SELECT status || ',' || task_id || ',' || fired_at FROM trigger_fires WHERE id = 'f1'"),
            "failed,task-2,50");
  EXPECT_EQ(fire_ids(FireFilter::Trigger, "t1", 50), (std::vector<std::string>{"f1", "f2"}));

  // An unreadable record is left out with one line.
  exec("INSERT INTO trigger_fires (id, trigger_id, project_id, fired_at, status, task_id, record) "
       "VALUES ('junk', 't1', 'p1', 99, 'started', NULL, '[1]')");
  testing::internal::CaptureStderr();
  const std::vector<std::string> ids = fire_ids(FireFilter::Trigger, "t1", 50);
  const std::string err = testing::internal::GetCapturedStderr();
  // The unreadable row has time 99 and would have come first. Its record is valid JSON but an
  // array, so being parsable is not enough.
  EXPECT_EQ(ids, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(err.starts_with("skipping unreadable trigger fire: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(StoreTriggers, EachTriggerKeepsItsNewestFires) {
  // These two fires are older than all those of t1 that follow. They would be the first to go if
  // the limit were counted over the whole table instead of per trigger.
  ASSERT_TRUE(record_fire(db(), fire("other-1", "t2", 0)));
  ASSERT_TRUE(record_fire(db(), fire("other-2", "t2", 1)));
  // Fires f1 to f200 get the times 1001 to 1200, which fills the limit exactly. The literal 200
  // below also ties the test to that value of kFiresKept.
  for (int i = 1; i <= kFiresKept; ++i) ASSERT_TRUE(record_fire(db(), fire("f" + std::to_string(i), "t1", 1000 + i)));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trigger_fires WHERE trigger_id = 't1'"), "200");

  // One more fire pushes out the oldest: f1 at 1001 goes, so the smallest time left is 1002 and
  // the count stays at 200.
  ASSERT_TRUE(record_fire(db(), fire("f201", "t1", 1201)));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trigger_fires WHERE trigger_id = 't1'"), "200");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trigger_fires WHERE id = 'f1'"), "0");
  EXPECT_EQ(scalar("SELECT MIN(fired_at) FROM trigger_fires WHERE trigger_id = 't1'"), "1002");
  EXPECT_EQ(fire_ids(FireFilter::Trigger, "t2", 10), (std::vector<std::string>{"other-2", "other-1"}));

  // A late-recorded old fire is itself beyond the newest 200 and goes at once.
  ASSERT_TRUE(record_fire(db(), fire("ancient", "t1", 5)));
  // Recording it still reports success, so a caller cannot take success to mean that the fire is
  // kept.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trigger_fires WHERE id = 'ancient'"), "0");
}

TEST_F(StoreTriggers, LastStartedTaskSkipsTasklessSkippedAndFailedFires) {
  // A trigger without fires has no last task, which is a plain empty result.
  EXPECT_EQ(last_started_task(db(), "t1").value(), std::nullopt);
  ASSERT_TRUE(record_fire(db(), fire("a", "t1", 10, FireStatus::Started, "task-old")));
  ASSERT_TRUE(record_fire(db(), fire("b", "t1", 20, FireStatus::Started, "task-mid")));
  ASSERT_TRUE(record_fire(db(), fire("c", "t1", 30, FireStatus::Started)));
  ASSERT_TRUE(record_fire(db(), fire("d", "t1", 40, FireStatus::Skipped, "task-skipped")));
  ASSERT_TRUE(record_fire(db(), fire("e", "t1", 50, FireStatus::Failed, "task-failed")));
  ASSERT_TRUE(record_fire(db(), fire("x", "t2", 60, FireStatus::Started, "task-other")));
  // Going back from the newest, e failed, d was skipped and c has no task, so b at 20 is the
  // answer. The fire at 60 belongs to another trigger.
  EXPECT_EQ(last_started_task(db(), "t1").value(), "task-mid");

  // Only skipped or failed fires with tasks: none.
  ASSERT_TRUE(record_fire(db(), fire("s", "t3", 10, FireStatus::Skipped, "k1")));
  ASSERT_TRUE(record_fire(db(), fire("f", "t3", 20, FireStatus::Failed, "k2")));
  EXPECT_EQ(last_started_task(db(), "t3").value(), std::nullopt);
}

}  // namespace
}  // namespace calvorine_lib::store::triggers

namespace calvorine_lib::store::triggers {
namespace {

// Resuming arms each trigger at the later of now and its own arming time: slots that fell during
// the pause never come due, and a fire skipped beyond now stays skipped.
TEST_F(StoreTriggers, RearmingKeepsALaterArmingTime) {
  save_ok(make("past", "p1", "Past", schedule("every day at 9am", "UTC")), 100);
  save_ok(make("skipped", "p1", "Skipped", schedule("every day at 9am", "UTC")), 100);
  save_ok(make("never", "p1", "Never", schedule("every day at 9am", "UTC")), 100);
  // The save sets every arming time to 100, so the later and the missing one have to be written by
  // SQL.
  exec("UPDATE triggers SET armed_at = 5000 WHERE id = 'skipped'");
  exec("UPDATE triggers SET armed_at = NULL WHERE id = 'never'");
  ASSERT_TRUE(rearm_all(db(), 1000));
  // With now at 1000, the time 100 is raised to 1000, the time 5000 is later and stays, and a
  // missing time becomes 1000.
  EXPECT_EQ(get_ok("past").armed_at, 1000);
  EXPECT_EQ(get_ok("skipped").armed_at, 5000);
  EXPECT_EQ(get_ok("never").armed_at, 1000);
}

}  // namespace
}  // namespace calvorine_lib::store::triggers
