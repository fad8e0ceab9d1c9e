/*
 * Checks that a ledger survives its writer being killed at an arbitrary moment. In each round a
 * forked child writes tasks and events in an endless loop and reports every write that succeeded
 * through a pipe, until the parent kills it. The parent then drains the pipe, opens the same
 * ledger and looks up all writes confirmed so far. It also checks the numbering and the stamps,
 * and folds each stream again to compare the result with the stored projection. The data directory
 * is kept between rounds, so later children continue on what earlier ones left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_stream/fold.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
namespace payload = domain::payload;

// What the child reports after each confirmed write: one fixed-size record, written with a single
// write() below PIPE_BUF, so a kill never leaves half a record in the pipe.
struct Report {
  char kind;  // 'C' a task was created, 'E' an event was appended
  // Sized for the 36 characters of a UUID and the closing zero, which the copies of 37 bytes bring
  // along.
  char task_id[37];
  char event_id[37];
  // These three are filled for 'E' records only and stay zero for 'C'.
  std::int64_t seq;
  std::int64_t wall;
  std::uint32_t counter;
};

// Runs until it is killed. On an error it leaves with a code of its own for each step: 2 open, 3
// create, 4 append, 5 report. It uses _exit because the forked process must not run the exit
// handlers or flush the buffers it inherited from the test program.
[[noreturn]] void child_loop(const std::filesystem::path& root, int fd, unsigned seed) {
  auto conn = events::open_in(paths::DataDir(root), "crash");
  if (!conn) _exit(2);
  std::mt19937 rng(seed);
  std::vector<std::string> tasks;
  // From the second round on, the tasks of earlier rounds are written to again, so numbering has
  // to continue in streams that lived through a kill.
  if (auto existing = events::list_tasks(*conn)) {
    for (const auto& t : *existing) tasks.push_back(t.id);
  }
  for (std::int64_t i = 0;; ++i) {
    Report r{};
    // Times are drawn from 1000000 to 1000999 in no order, so the clock often goes back.
    const std::int64_t now = 1'000'000 + static_cast<std::int64_t>(rng() % 1000);  // stamps must still rise
    if (tasks.size() < 3 || rng() % 6 == 0) {
      auto created = events::create_task(*conn, Actor::user(), "task " + std::to_string(i), std::nullopt, std::nullopt, now);
      if (!created) _exit(3);
      tasks.push_back(created->task.id);
      r.kind = 'C';
      std::memcpy(r.task_id, created->task.id.c_str(), 37);
    } else {
      const std::string& task = tasks[rng() % tasks.size()];
      domain::EventPayload p = payload::TitleChanged{"title " + std::to_string(i)};
      switch (rng() % 3) {
        case 0: {
          payload::PriorityChanged pri;
          pri.priority = static_cast<domain::Priority>(rng() % 5);
          p = pri;
          break;
        }
        // The draw may pick the task itself or a dependency it already has, so the projection
        // meets those cases too.
        case 1: p = payload::DependencyAdded{tasks[rng() % tasks.size()]}; break;
        default: break;
      }
      auto e = events::append_event(*conn, task, Actor::agent("child"), p, now);
      if (!e) _exit(4);
      r.kind = 'E';
      std::memcpy(r.task_id, e->task_id.c_str(), 37);
      std::memcpy(r.event_id, e->id.c_str(), 37);
      r.seq = e->seq;
      r.wall = e->hlc.wall;
      r.counter = e->hlc.counter;
    }
    // Sent only after the write returned success. A kill between the two leaves a stored write
    // that was not reported, so the parent may find more than was confirmed, but never less.
    if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(5);
  }
}

class LedgerCrash : public TempDataDir {};

TEST_F(LedgerCrash, KilledWriterLosesNothingItConfirmedAndLeavesConsistentProjections) {
  std::mt19937 rng(20240607);
  std::vector<Report> confirmed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  // At least 3 rounds however slow the machine is, then more until 4 seconds have passed or 12
  // rounds are done.
  while (rounds < 3 || (std::chrono::steady_clock::now() < deadline && rounds < 12)) {
    ++rounds;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      child_loop(root_, fds[1], static_cast<unsigned>(rounds));
    }
    // The parent must give up its copy of the write end, or the read loop below would wait forever
    // instead of seeing the end of the pipe.
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 250));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
    // What the child wrote stays in the pipe after its death, so reading can wait until then.
    Report r;
    while (read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) confirmed.push_back(r);
    close(fds[0]);

    auto conn = events::open_in(paths::DataDir(root_), "crash");
    ASSERT_TRUE(conn) << conn.error().display();
    // The list is not cleared between rounds, so earlier writes must survive the later kills as
    // well.
    for (const auto& c : confirmed) {
      if (c.kind == 'C') {
        auto task = events::get_task(*conn, c.task_id);
        ASSERT_TRUE(task) << "round " << rounds << ": created task lost: " << task.error().display();
        continue;
      }
      auto stmt = conn->prepare("SELECT seq, hlc_wall, hlc_counter, task_id FROM events WHERE id = ?1");
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->bind(1, std::string_view(c.event_id)));
      ASSERT_TRUE(*stmt->step()) << "round " << rounds << ": confirmed event lost: " << c.event_id;
      EXPECT_EQ(*stmt->column_i64(0), c.seq);
      EXPECT_EQ(*stmt->column_i64(1), c.wall);
      EXPECT_EQ(*stmt->column_i64(2), static_cast<std::int64_t>(c.counter));
      EXPECT_EQ(*stmt->column_text(3), c.task_id);
    }
    // Every stream numbered 1..n without gaps, every stamp unique.
    {
      // Each condition catches something the others miss: seqs 1, 2, 4 fail because hi is 4 and n
      // is 3, while 1, 3, 3 pass lo and hi and fail only on the 2 distinct values.
      auto gaps = conn->prepare(
          "SELECT COUNT(*) FROM (SELECT task_id, COUNT(*) AS n, MIN(seq) AS lo, MAX(seq) AS hi, COUNT(DISTINCT seq) AS d "
          "FROM events GROUP BY task_id) WHERE lo != 1 OR hi != n OR d != n");
      ASSERT_TRUE(gaps && *gaps->step());
      EXPECT_EQ(*gaps->column_i64(0), 0) << "round " << rounds;
      auto stamps = conn->prepare(
          "SELECT COUNT(*) - (SELECT COUNT(*) FROM (SELECT DISTINCT hlc_wall, hlc_counter FROM events)) FROM events");
      ASSERT_TRUE(stamps && *stamps->step());
      EXPECT_EQ(*stamps->column_i64(0), 0) << "round " << rounds;
    }
    // The stored projections are what the events fold into.
    std::vector<std::string> streams;
    {
      auto stmt = conn->prepare("SELECT DISTINCT task_id FROM events");
      ASSERT_TRUE(stmt);
      while (*stmt->step()) streams.push_back(*stmt->column_text(0));
    }
    std::int64_t rows = 0;
    for (const auto& id : streams) {
      auto stream = events::load_task_events(*conn, id);
      ASSERT_TRUE(stream);
      auto folded = task_stream::fold_task(*stream);
      auto stored = events::projected_task(*conn, id);
      ASSERT_TRUE(stored) << stored.error().display();
      // A stream that folds into no task must have no stored projection either.
      ASSERT_EQ(folded.has_value(), stored->has_value()) << id;
      if (!folded) continue;
      ++rows;
      EXPECT_EQ(json::to_text(*folded), json::to_text(**stored)) << "round " << rounds << " task " << id;
      auto edges = conn->prepare("SELECT COUNT(*) FROM task_dependencies WHERE task_id = ?1");
      ASSERT_TRUE(edges && edges->bind(1, id) && *edges->step());
      // Made into a set because a repeated dependency counts as one edge.
      std::set<std::string> unique(folded->depends_on.begin(), folded->depends_on.end());
      EXPECT_EQ(*edges->column_i64(0), static_cast<std::int64_t>(unique.size()));
    }
    auto count = conn->prepare("SELECT COUNT(*) FROM task_state");
    ASSERT_TRUE(count && *count->step());
    // Catches projection rows that no stream of events accounts for.
    EXPECT_EQ(*count->column_i64(0), rows);
  }
  // Without this, a child that reported nothing would let the loops above pass with little to
  // check.
  EXPECT_GT(confirmed.size(), 10u) << "the child barely wrote anything";
  RecordProperty("confirmed_writes", static_cast<int>(confirmed.size()));
  RecordProperty("rounds", rounds);
}

}  // namespace
}  // namespace calvorine_core::store
