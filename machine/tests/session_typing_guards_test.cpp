// The guards of typing into a session that need no running application: text before it is pasted
// into a terminal and the events that record a resumed session.
#include <gtest/gtest.h>

#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "session/typing.h"

namespace {

namespace sc = calvorine_machine::session;
namespace payload = calvorine_core::domain::payload;

TEST(SessionGuards, PastedTextKeepsLineFeedsAndTabsOnly) {
  EXPECT_EQ(sc::paste_safe("a\tb\nc"), "a\tb\nc");
  // Only the escape byte goes; the printable rest stays as text. Without that byte, `[201~` can no
  // longer end a bracketed paste early.
  EXPECT_EQ(sc::paste_safe("x\x1b[201~y"), "x[201~y");
  // The carriage return is dropped, not turned into a line feed, and DEL (0x7f) goes with the
  // control bytes below 0x20.
  EXPECT_EQ(sc::paste_safe(std::string("\x01\x03\x07\x08\r\x7f\x1b", 7) + "ok"), "ok");
  // UTF-8 bytes from 0x80 up must survive: the dash is E2 80 94, so a filter that also cut 0x80 to
  // 0x9f would corrupt it.
  EXPECT_EQ(sc::paste_safe("héllo — ✓"), "héllo — ✓");
  // The wrapper is the only place the brackets appear.
  EXPECT_EQ(sc::bracketed_paste(""), "\x1b[200~\x1b[201~");
  EXPECT_EQ(sc::bracketed_paste("one\ntwo\x1b[201~\x1b[200~"), "\x1b[200~one\ntwo[201~[200~\x1b[201~");
}

TEST(SessionGuards, ResumeWritesInOrderWithTheirActors) {
  using calvorine_core::domain::Actor;
  // Each optional argument after the task id yields one event, in argument order: session,
  // comment, state, read receipt.
  const auto all = sc::resume_writes("t1", std::pair<std::string, std::optional<std::string>>{"s1", std::nullopt},
                                     calvorine_core::domain::EventPayload(payload::CommentAdded{"c0", "hi", std::nullopt}),
                                     calvorine_core::domain::TaskState::InProgress, std::string("c9"));
  // Fatal on a mismatch, because the indexing below needs four entries.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].first, Actor::system());
  const auto* resumed = all[0].second.get_if<payload::SessionResumed>();
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(resumed->session_id, "s1");
  EXPECT_FALSE(resumed->transcript_cursor.has_value());
  EXPECT_EQ(all[1].first, Actor::user());
  EXPECT_NE(all[1].second.get_if<payload::CommentAdded>(), nullptr);
  EXPECT_EQ(all[2].first, Actor::system());
  EXPECT_EQ(all[2].second.get_if<payload::StateChanged>()->state, calvorine_core::domain::TaskState::InProgress);
  EXPECT_EQ(all[3].first, Actor::agent("t1"));
  // The receipt names c9, the last argument, not the newly added c0, and its actor is built from
  // the task id.
  EXPECT_EQ(all[3].second.get_if<payload::ReadReceipt>()->comments, std::vector<std::string>{"c9"});
  // With every optional part absent nothing is written, not even a resume event.
  EXPECT_TRUE(sc::resume_writes("t1", std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
}

}  // namespace
