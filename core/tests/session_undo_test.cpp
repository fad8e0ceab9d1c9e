/*
 * Tests which edits of one task a running session may offer to undo or redo, and the payloads that
 * carry such an offer out. A Stream builds the task's event list in memory; session_undo,
 * next_undo and next_redo derive their answers from that list, a replica id and a start time.
 * Undoing or redoing is itself an event appended to the list, so a test takes an offer, appends
 * its payload and asks again. Later tests also call undo_payload and redo_payload directly and
 * check the JSON form of both payloads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "task_stream/session_undo.h"

namespace calvorine_core::task_stream {
namespace {

using domain::Actor;
using domain::Event;
using domain::EventPayload;
using domain::FieldValue;
using domain::TaskState;
namespace payload = domain::payload;

// Must equal the default replica of Stream::add, or events added without a replica would not count
// as session edits.
constexpr std::string_view kReplica = "me";
// The first millisecond that belongs to the session: an edit stamped 1000 counts, one stamped 999
// does not.
constexpr std::int64_t kStart = 1000;

FieldValue title(std::string t) {
  FieldValue v;
  v.field = FieldValue::Field::Title;
  v.text = std::move(t);
  return v;
}
FieldValue description(std::string t) {
  FieldValue v;
  v.field = FieldValue::Field::Description;
  v.text = std::move(t);
  return v;
}

// One task's stream as the ledger would list it; by default every event is a session edit.
class Stream {
 public:
  // Stamped 10, well before kStart, so the creation is no session edit; its title "orig" is what
  // undoing the first title edit goes back to.
  Stream() { add("created", payload::TaskCreated{1, "orig", std::nullopt, std::nullopt}, Actor::user(), "me", 10); }

  // The returned id refers into events_, so it holds only until the next add, which may reallocate
  // the vector.
  const std::string& add(std::string id, EventPayload p, Actor actor = Actor::user(), std::string replica = "me",
                         std::int64_t ts = -1) {
    Event e;
    e.id = std::move(id);
    e.task_id = "task";
    // Read before the push, so the numbers run from 1: the creation gets 1, the first edit 2.
    e.seq = static_cast<std::int64_t>(events_.size()) + 1;
    e.replica_id = std::move(replica);
    e.actor = std::move(actor);
    // A negative ts means "next in the session": with only the creation in the list, the first
    // edit is stamped 1001, the second 1002.
    e.timestamp = ts >= 0 ? ts : kStart + static_cast<std::int64_t>(events_.size());
    e.hlc = domain::Hlc{e.timestamp, 0};
    e.payload = std::move(p);
    events_.push_back(std::move(e));
    return events_.back().id;
  }

  Candidates candidates() const { return session_undo(events_, kReplica, kStart); }
  std::optional<UndoOffer> undo() const { return next_undo(events_, kReplica, kStart); }
  std::optional<UndoOffer> redo() const { return next_redo(events_, kReplica, kStart); }

  // Carries the offer out as the task commands do, under a fresh id; returns the offer.
  UndoOffer take(std::optional<UndoOffer> offer, std::string id) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return one. The empty offer below lets the test go on and fail on its own comparisons.
    EXPECT_TRUE(offer);
    if (!offer) return UndoOffer{};
    // Added with the default actor and replica, so the undo or redo counts as a session edit and
    // changes what is offered next.
    add(std::move(id), offer->payload);
    return *offer;
  }

  const std::vector<Event>& events() const { return events_; }

 private:
  std::vector<Event> events_;
};

TEST(SessionUndo, NothingToOfferWithoutSessionEdits) {
  Stream s;
  EXPECT_EQ(s.candidates(), Candidates{});
  s.add("c1", payload::CommentAdded{"cm", "hello", std::nullopt});
  s.add("l1", payload::LabelAdded{"docs"});
  s.add("p1", payload::ParentChanged{"other"});
  // An agent's title change is left out even though it comes from this replica within the session.
  s.add("a1", payload::TitleChanged{"by agent"}, Actor::agent("coder"));
  EXPECT_EQ(s.candidates(), Candidates{});
  EXPECT_EQ(s.undo(), std::nullopt);
  EXPECT_EQ(s.redo(), std::nullopt);
}

TEST(SessionUndo, TwoTitleEditsTakenBackInTurn) {
  Stream s;
  s.add("t1", payload::TitleChanged{"one"});
  s.add("t2", payload::TitleChanged{"two"});
  EXPECT_EQ(s.candidates(), (Candidates{Candidate{"title", "t2"}, std::nullopt}));
  const UndoOffer first = s.take(s.undo(), "u1");
  EXPECT_EQ(first.field, "title");
  EXPECT_EQ(first.event_id, "t2");
  EXPECT_EQ(first.payload, EventPayload(payload::EditUndone{"t2", title("one")}));
  EXPECT_EQ(write_payload(first.payload),
            R"({"type":"edit_undone","revertedEventId":"t2","value":{"field":"title","value":"one"}})");

  // With t2 taken back, the next undo names t1, not the undo event u1, and carries the title from
  // before t1.
  const UndoOffer second = s.take(s.undo(), "u2");
  EXPECT_EQ(second.event_id, "t1");
  EXPECT_EQ(second.payload, EventPayload(payload::EditUndone{"t1", title("orig")}));
  EXPECT_EQ(s.undo(), std::nullopt);
  // Redo gives the titles back in the opposite order.
  const UndoOffer redo = s.take(s.redo(), "r1");
  // A redo names the undo it reverses, not the original edit. Its value is the title that u2
  // replaced: t1 set "one", u2 put "orig" back, so the redo gives "one".
  EXPECT_EQ(redo.event_id, "u2");
  EXPECT_EQ(redo.payload, EventPayload(payload::EditRedone{"u2", title("one")}));
}

TEST(SessionUndo, OnlyThisRunsOwnUserEditsCount) {
  struct Case {
    const char* what;
    Actor actor;
    std::string replica;
    std::int64_t ts;
    bool offered;
  } cases[] = {
      {"another machine", Actor::user(), "other", kStart + 50, false},
      {"an agent", Actor::agent("coder"), "me", kStart + 50, false},
      {"the system", Actor::system(), "me", kStart + 50, false},
      {"a tracker", Actor::tracker("gh"), "me", kStart + 50, false},
      {"before the start", Actor::user(), "me", kStart - 1, false},
      {"in the start's millisecond", Actor::user(), "me", kStart, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream alone;
    alone.add("t1", payload::TitleChanged{"x"}, c.actor, c.replica, c.ts);
    EXPECT_EQ(alone.candidates().undo.has_value(), c.offered);

    // Someone else's title change after the user's: nothing for the title, the description stays.
    Stream after;
    after.add("d1", payload::DescriptionChanged{"d"});
    after.add("t1", payload::TitleChanged{"mine"});
    // Appended last whatever its timestamp. In the last case t2 is stamped 1000 and t1 1002, yet
    // t2 is the edit offered, so place in the stream decides which is latest.
    after.add("t2", payload::TitleChanged{"theirs"}, c.actor, c.replica, c.ts);
    const auto got = after.candidates();
    if (c.offered) {
      EXPECT_EQ(got.undo, (Candidate{"title", "t2"}));
      continue;
    }
    // The user's t1 is no longer offered, since taking it back would overwrite the newer title;
    // the description's own edit is untouched by that.
    EXPECT_EQ(got.undo, (Candidate{"description", "d1"}));
  }
}

TEST(SessionUndo, UndoRedoUndoRevertsTheRedo) {
  Stream s;
  s.add("t1", payload::TitleChanged{"new"});
  s.take(s.undo(), "u1");
  const UndoOffer redo = s.take(s.redo(), "r1");
  EXPECT_EQ(redo.payload, EventPayload(payload::EditRedone{"u1", title("new")}));
  EXPECT_EQ(s.redo(), std::nullopt);
  const UndoOffer again = s.take(s.undo(), "u2");
  // The redo takes the place of t1 as the edit to undo, and the value is again the title from
  // before it.
  EXPECT_EQ(again.event_id, "r1");
  EXPECT_EQ(again.payload, EventPayload(payload::EditUndone{"r1", title("orig")}));
}

TEST(SessionUndo, FieldsInterleaveByTheirLatestEvent) {
  Stream s;
  s.add("A", payload::TitleChanged{"a"});
  s.add("B", payload::DescriptionChanged{"b"});
  s.add("C", payload::TitleChanged{"c"});
  std::vector<std::string> undone;
  for (int i = 0; i < 3; ++i) undone.push_back(s.take(s.undo(), "u" + std::to_string(i)).event_id);
  // After C is undone, that undo is the title's latest event and is newer than B, so the title's A
  // goes before the description's B.
  EXPECT_EQ(undone, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(s.undo(), std::nullopt);
  std::vector<std::string> redone;
  for (int i = 0; i < 3; ++i) {
    const UndoOffer offer = s.take(s.redo(), "r" + std::to_string(i));
    redone.push_back(offer.payload.get_if<payload::EditRedone>()->value.text);
  }
  // The undo of B is redone first, then A's, then C's.
  EXPECT_EQ(redone, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(s.redo(), std::nullopt);
}

TEST(SessionUndo, FreshEditsClearOnlyTheirOwnFieldsRedo) {
  Stream s;
  s.add("t1", payload::TitleChanged{"x"});
  s.take(s.undo(), "u1");
  s.add("d1", payload::DescriptionChanged{"d"});
  // The description edit comes after u1 but leaves the title's redo standing; only the title edit
  // below clears it.
  EXPECT_EQ(s.candidates(), (Candidates{Candidate{"description", "d1"}, Candidate{"title", "u1"}}));
  s.add("t2", payload::TitleChanged{"y"});
  EXPECT_EQ(s.candidates(), (Candidates{Candidate{"title", "t2"}, std::nullopt}));
}

TEST(SessionUndo, MismatchedUndoEmptiesTheField) {
  Stream s;
  s.add("t1", payload::TitleChanged{"x"});
  s.add("t2", payload::TitleChanged{"y"});
  s.add("u1", payload::EditUndone{"t1", title("orig")});  // not the top of the title's list
  // An undo that does not name the title's latest standing edit, here t2, leaves neither an undo
  // nor a redo for the title, rather than falling back to another edit.
  EXPECT_EQ(s.candidates(), Candidates{});
  Stream r;
  r.add("t1", payload::TitleChanged{"x"});
  r.take(r.undo(), "u1");
  // The same rule for a redo: it names an event other than u1, the undo waiting to be redone.
  r.add("r1", payload::EditRedone{"someone-else", title("x")});
  EXPECT_EQ(r.candidates(), Candidates{});
}

TEST(SessionUndo, InitiativeAndBaseBranchArePassedOver) {
  Stream s;
  s.add("t1", payload::TitleChanged{"x"});
  s.add("i1", payload::InitiativeChanged{"Launch"});
  s.add("b1", payload::BaseBranchChanged{"dev"});
  s.add("a1", payload::InitiativeChanged{std::nullopt}, Actor::agent("steward"));
  EXPECT_EQ(s.candidates(), (Candidates{Candidate{"title", "t1"}, std::nullopt}));
  // The payload builder covers more fields than the session offers: it still builds an undo for
  // the initiative.
  EXPECT_EQ(undo_payload(s.events(), "i1")->value.field, FieldValue::Field::Initiative);
}

TEST(SessionUndo, StatusThatNoLongerMatchesItsEventIsNotOffered) {
  Stream s;
  s.add("s1", payload::StateChanged{TaskState::NeedsAttention, "stuck"});
  const UndoOffer offer = *s.undo();
  FieldValue before;
  before.field = FieldValue::Field::State;
  before.state = domain::StateValue{TaskState::Backlog, std::nullopt};
  // The creation gave no state, so the value to go back to is Backlog without a reason.
  EXPECT_EQ(offer.payload, EventPayload(payload::EditUndone{"s1", before}));

  // The task keeps a reason only while it needs attention, so its status is no longer what the
  // event set.
  Stream t;
  t.add("s1", payload::StateChanged{TaskState::InProgress, "started"});
  EXPECT_EQ(t.candidates(), Candidates{});
  t.add("d1", payload::DueDateChanged{"2030-01-01"});
  // The unmatched status holds back only its own field; the due date is offered as usual.
  EXPECT_EQ(t.candidates().undo, (Candidate{"due_date", "d1"}));
}

TEST(SessionUndo, UndoAndRedoPayloadsRead) {
  // Payloads are read as an object or as an array that starts with the type. The type is not
  // counted in the length: ["edit_undone","e"] has length 1. The duplicate key is reported
  // although "value" is missing too.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"type":"edit_undone"})", "missing field `revertedEventId`"},
      {R"({"type":"edit_undone","revertedEventId":"e"})", "missing field `value`"},
      {R"({"type":"edit_redone","value":{"field":"title","value":"x"}})", "missing field `undoneEventId`"},
      {R"({"type":"edit_redone","undoneEventId":"a","undoneEventId":"b"})", "duplicate field `undoneEventId`"},
      {R"(["edit_undone","e"])", "invalid length 1, expected struct variant EventPayload::EditUndone with 2 elements"},
      {R"(["edit_redone"])", "invalid length 0, expected struct variant EventPayload::EditRedone with 2 elements"},
      {R"(["edit_undone","e",{"field":"state","value":{"state":"done"}}])", "ok"},
      {R"({"type":"edit_redone","undoneEventId":"u","value":{"field":"reminder","value":null}})", "ok"},
  };
  for (const Case& c : cases) {
    auto r = domain::read_payload(c.text);
    EXPECT_EQ(r ? "ok" : r.error().display(), c.expected) << c.text;
  }
  FieldValue done;
  done.field = FieldValue::Field::State;
  done.state = domain::StateValue{TaskState::Done, std::nullopt};
  // An absent reason is left out of the written state rather than written as null.
  EXPECT_EQ(domain::write_payload(payload::EditRedone{"u", done}),
            R"({"type":"edit_redone","undoneEventId":"u","value":{"field":"state","value":{"state":"done"}}})");
}

TEST(SessionUndo, PayloadBuildersRefuseWhatTheyCannotBuild) {
  Stream s;
  s.add("t1", payload::TitleChanged{"x"});
  s.add("c1", payload::CommentAdded{"cm", "body", std::nullopt});
  s.add("l1", payload::LabelAdded{"docs"});
  s.add("u1", payload::EditUndone{"t1", title("orig")});
  s.add("u2", payload::EditUndone{"gone", description("")});
  const auto& ev = s.events();
  // An undo event cannot itself be undone, comments and labels have no value to restore, and an
  // unknown id finds nothing.
  EXPECT_EQ(undo_payload(ev, "u1"), std::nullopt);
  EXPECT_EQ(undo_payload(ev, "c1"), std::nullopt);
  EXPECT_EQ(undo_payload(ev, "l1"), std::nullopt);
  EXPECT_EQ(undo_payload(ev, "nope"), std::nullopt);
  // Built although u1 has already taken t1 back: the builder does not check whether the session
  // would offer the edit.
  EXPECT_EQ(undo_payload(ev, "t1"), (payload::EditUndone{"t1", title("orig")}));
  EXPECT_EQ(redo_payload(ev, "t1"), std::nullopt);
  // u2 is an undo, but the event it names is not in the stream, so there is no edit to give back.
  EXPECT_EQ(redo_payload(ev, "u2"), std::nullopt);
  EXPECT_EQ(redo_payload(ev, "nope"), std::nullopt);
  EXPECT_EQ(redo_payload(ev, "u1"), (payload::EditRedone{"u1", title("x")}));

  // Without its task_created the stream does not fold: no value to go back to.
  std::vector<Event> headless(ev.begin() + 1, ev.end());
  EXPECT_EQ(undo_payload(headless, "t1"), std::nullopt);
}

}  // namespace
}  // namespace calvorine_core::task_stream
