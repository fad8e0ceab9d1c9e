/*
 * Pins how Actor and Hlc are written to and read from JSON, and how stamps are ordered and
 * advanced. The refusal cases compare the whole error text, so a change in wording, or in the
 * point where the reader notices a fault, fails here. Reading goes two ways: straight from text,
 * where errors carry a line and column, and from an already parsed value, where they carry none
 * and may word the same fault differently.
 */
#include <gtest/gtest.h>

#include "domain/actor.h"
#include "domain/hlc.h"

namespace calvorine_core::domain {
namespace {

// Accepted text gives "ok", so a case that should have been refused shows up as a plain mismatch
// instead of a read of an absent error.
std::string text_error(std::string_view text) {
  auto r = json::from_text<Actor>(text);
  return r ? std::string("ok") : r.error().display();
}

TEST(Actor, WritesTheFourForms) {
  // The order is fixed, `kind` before `id`, and the forms without an id leave the field out rather
  // than write null.
  EXPECT_EQ(json::to_text(Actor::user()), R"({"kind":"user"})");
  EXPECT_EQ(json::to_text(Actor::agent("a1")), R"({"kind":"agent","id":"a1"})");
  EXPECT_EQ(json::to_text(Actor::system()), R"({"kind":"system"})");
  EXPECT_EQ(json::to_text(Actor::tracker("gh")), R"({"kind":"tracker","id":"gh"})");
}

TEST(Actor, ReadsFromText) {
  // Reading is looser than writing: keys come in either order, unknown ones are skipped, a null id
  // counts as none, and a [kind, id] array or a one-key map as the kind is taken too.
  EXPECT_EQ(*json::from_text<Actor>(R"({"id":"x","kind":"agent"})"), Actor::agent("x"));
  EXPECT_EQ(*json::from_text<Actor>(R"({"kind":"user","id":null})"), Actor::user());
  EXPECT_EQ(*json::from_text<Actor>(R"({"kind":"system","other":[1,2]})"), Actor::system());
  EXPECT_EQ(*json::from_text<Actor>(R"(["agent","x"])"), Actor::agent("x"));
  EXPECT_EQ(*json::from_text<Actor>(R"(["user",null])"), Actor::user());
  EXPECT_EQ(*json::from_text<Actor>(R"({"kind":{"user":null}})"), Actor::user());
}

TEST(Actor, RefusalsFromText) {
  // A missing field shows only when the object ends, so column 16 is the closing brace.
  EXPECT_EQ(text_error(R"({"kind":"agent"})"), "missing field `id` at line 1 column 16");
  EXPECT_EQ(text_error(R"({"id":"x"})"), "missing field `kind` at line 1 column 10");
  EXPECT_EQ(text_error(R"({})"), "missing field `kind` at line 1 column 2");
  // Column 21 is the end of the second key: the repeat is refused before its value is read.
  EXPECT_EQ(text_error(R"({"kind":"user","kind":"user"})"), "duplicate field `kind` at line 1 column 21");
  EXPECT_EQ(text_error(R"({"kind":"user","id":"x"})"),
            "invalid type: string \"x\", expected unit variant Actor::User at line 1 column 23");
  EXPECT_EQ(text_error(R"(["user"])"), "invalid length 1, expected adjacently tagged enum Actor at line 1 column 8");
  EXPECT_EQ(text_error(R"([])"), "invalid length 0, expected adjacently tagged enum Actor at line 1 column 2");
  EXPECT_EQ(text_error(R"(["user",null,1])"), "trailing characters at line 1 column 14");
  EXPECT_EQ(text_error(R"({"kind":"robot"})"),
            "unknown variant `robot`, expected one of `user`, `agent`, `system`, `tracker` at line 1 column 15");
  EXPECT_EQ(text_error(R"({"kind":5})"), "expected value at line 1 column 9");
  EXPECT_EQ(text_error(R"(5)"), "invalid type: integer `5`, expected adjacently tagged enum Actor at line 1 column 1");
  EXPECT_EQ(text_error(R"([5,null])"), "invalid type: integer `5`, expected variant identifier at line 1 column 2");
}

TEST(Actor, RefusalsFromValue) {
  auto err = [](std::string_view text) {
    // The parsed value is dereferenced unchecked, so the texts given here must be valid JSON.
    auto v = json::parse(text);
    auto r = json::from_value<Actor>(*v);
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(err(R"({"kind":5})"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(err(R"({"kind":{}})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(err(R"({"kind":{"user":null,"agent":null}})"), "invalid value: map, expected map with a single key");
  // The text reader stops at the third element as trailing characters; a parsed array knows its
  // length, so here the error names it.
  EXPECT_EQ(err(R"(["user",null,1])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(err(R"({"kind":{"user":null}})"), "ok");
  // In the map form the variant's value must be null; even an empty map is refused.
  EXPECT_EQ(err(R"({"kind":{"user":{}}})"), "invalid type: map, expected unit");
}

TEST(Actor, RoleActorsAndCloudReplicas) {
  // An empty id still gives the prefix with its colon.
  EXPECT_EQ(steward_actor(""), Actor::agent("steward:"));
  EXPECT_EQ(review_session_actor("s1").id(), "review:s1");
  EXPECT_EQ(review_run_actor("r1").id(), "review-run:r1");
  // The colon is part of the prefix and case counts, but nothing has to follow it.
  EXPECT_TRUE(is_cloud_replica("cloud:"));
  EXPECT_FALSE(is_cloud_replica("cloud"));
  EXPECT_FALSE(is_cloud_replica("CLOUD:x"));
}

TEST(Hlc, ReadsAndRefuses) {
  auto err = [](std::string_view text) {
    auto r = json::from_text<Hlc>(text);
    return r ? std::string("ok") : r.error().display();
  };
  // Hlc{5, 2} is wall 5, counter 2: objects match by key in any order, arrays by position.
  EXPECT_EQ(*json::from_text<Hlc>(R"({"counter":2,"wall":5,"x":{}})"), (Hlc{5, 2}));
  EXPECT_EQ(*json::from_text<Hlc>(R"([5,2])"), (Hlc{5, 2}));
  EXPECT_EQ(err(R"({"counter":2})"), "missing field `wall` at line 1 column 13");
  EXPECT_EQ(err(R"({"wall":2})"), "missing field `counter` at line 1 column 10");
  EXPECT_EQ(err(R"({"wall":1,"wall":2})"), "duplicate field `wall` at line 1 column 16");
  EXPECT_EQ(err(R"([])"), "invalid length 0, expected struct Hlc with 2 elements at line 1 column 2");
  EXPECT_EQ(err(R"([1])"), "invalid length 1, expected struct Hlc with 2 elements at line 1 column 3");
  EXPECT_EQ(err(R"([1,2,3])"), "trailing characters at line 1 column 6");
  EXPECT_EQ(err(R"("x")"), "invalid type: string \"x\", expected struct Hlc at line 1 column 3");
  // The counter is unsigned while the wall is signed, so -1 is refused here and -3 is written as a
  // wall below.
  EXPECT_EQ(err(R"({"wall":1,"counter":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 22");
  EXPECT_EQ(err(R"({"wall":1.5,"counter":1})"), "invalid type: floating point `1.5`, expected i64 at line 1 column 11");
  EXPECT_EQ(json::to_text(Hlc{-3, 7}), R"({"wall":-3,"counter":7})");
}

TEST(Hlc, OrdersAndStamps) {
  // The wall decides first and the counter only breaks ties, so {4, 9} comes before {5, 0}.
  EXPECT_LT((Hlc{5, 1}), (Hlc{5, 2}));
  EXPECT_LT((Hlc{4, 9}), (Hlc{5, 0}));
  // A clock ahead of the last stamp sets the wall and restarts the counter at 0. A clock level
  // with it or behind keeps the wall and adds one to the counter, so stamps still rise when the
  // clock steps back.
  EXPECT_EQ(next_stamp(Hlc{0, 0}, 10), (Hlc{10, 0}));
  EXPECT_EQ(next_stamp(Hlc{10, 3}, 10), (Hlc{10, 4}));
  EXPECT_EQ(next_stamp(Hlc{12, 3}, 10), (Hlc{12, 4}));
  // The counter never wraps: at its maximum the stamp moves on to the next millisecond.
  EXPECT_EQ(next_stamp(Hlc{12, 4294967295u}, 10), (Hlc{13, 0}));
}

}  // namespace
}  // namespace calvorine_core::domain
