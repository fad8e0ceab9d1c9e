// The tracker service against its floors: a sweep of 500 linked tasks through the GitHub backend and
// a scripted gh (a quiet cycle, and one where 10 issues changed there and 10 tasks here), counted in
// gh requests and timed against running the scripted gh bare with the same words; and importing
// 5,000 Linear issues from a loopback GraphQL server against appending the same events raw.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.h"
#include "process/spawn.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "registry/projects.h"
#include "registry/tracker.h"
#include "secrets/secret_store.h"
#include "state/state.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "tasks/tasks.h"
#include "tracker_github/github_tracker.h"
#include "tracker_records/ledger_ops.h"
#include "tracker_linear/linear_commands.h"
#include "tracker/service.h"
#include "tracker/snapshot.h"

namespace {

namespace fs = std::filesystem;
namespace cmd = calvorine_lib::commands;
namespace trk = calvorine_lib::tracker;
namespace tops = calvorine_lib::tracker::ledger_ops;
namespace events = calvorine_core::store::events;
using Words = std::vector<std::string>;

// Measures tracker work in two separate worlds, each built on first use. SweepWorld puts a
// scripted gh on the PATH, links 500 tasks to issue files and counts requests from the log that
// script writes; LinearWorld serves prepared GraphQL pages from a loopback server. In both halves
// a service benchmark records what it did, the words of one sweep or the events of one import, and
// a bare benchmark replays it as the floor. The recording benchmark therefore has to run first in
// the same process, or the replay is skipped.
constexpr int kLinked = 500;
// A round touches 10 + 10 = 20 issues, so 500 linked ones last 25 rounds before the numbers come
// round again.
constexpr int kChangedThere = 10;
constexpr int kEditedHere = 10;
constexpr int kLinearIssues = 5000;
// Settings, links, snapshots and the sweep mark all use this one reference. The issue URLs spell
// out the same repository separately and have to change with it.
constexpr const char* kSweepBenchRef = "github:acme/app";

// Usable in the middle of setup: since it does not return, callers can dereference a result right
// after checking it.
[[noreturn]] void sweep_bench_fail(const std::string& what) {
  std::fprintf(stderr, "tracker_sync_bench: %s\n", what.c_str());
  std::exit(1);
}

// Text is joined in without escaping, so titles must not contain quotes or backslashes. The empty
// body must keep exactly this spelling, because the scripted gh searches for it with sed to insert
// a pushed body.
std::string sweep_bench_issue(int n, const std::string& title, const std::string& updated) {
  return "{\"number\":" + std::to_string(n) + ",\"title\":\"" + title + "\",\"body\":\"\",\"url\":\"https://github.com/acme/app/issues/" + std::to_string(n) +
         "\",\"state\":\"OPEN\",\"labels\":[],\"assignees\":[],\"author\":{\"login\":\"zed\"},"
         "\"createdAt\":\"2024-05-01T00:00:00Z\",\"updatedAt\":\"" + updated + "\",\"comments\":[]}";
}

// Reads the log the scripted gh writes, one word per line with "<end>" closing a call. The lines
// issue, list, <end> come back as one call of two words. A missing log gives an empty result.
std::vector<Words> sweep_bench_calls(const fs::path& log) {
  std::ifstream in(log);
  // Starts with one open call, so the last element is always the one being filled.
  std::vector<Words> out(1);
  for (std::string line; std::getline(in, line);) {
    if (line == "<end>") out.emplace_back();
    else out.back().push_back(line);
  }
  // Every "<end>" opened another call, so the last one is still open and is dropped.
  out.pop_back();
  return out;
}

struct SweepWorld {
  fs::path dir;
  // Holds the gh script together with the files it reads and writes: the issues, changed.json,
  // pushed bodies and argv.log.
  fs::path bin;
  std::string project;
  std::unique_ptr<cmd::AppState> state;
  std::vector<std::string> tasks;  // tasks[i] is linked to issue i + 1
  // Kept here rather than in a benchmark, since the library may enter the benchmark function
  // several times and each round must still pick fresh issues.
  int round = 0;

  SweepWorld() {
    char pattern[] = "/tmp/calvorine-trackerbench-XXXXXX";
    dir = ::mkdtemp(pattern);
    bin = dir / "bin";
    fs::create_directories(bin);
    ::setenv("CALVORINE_DATA_DIR", (dir / "data").c_str(), 1);
    // The bin directory goes in front of the old PATH, so gh resolves to the script before any
    // installed one. An unset PATH counts as empty.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "")).c_str(), 1);
    // The scripted gh: words logged, then answered from the issue files this world writes. An edit
    // keeps the body it was given, as GitHub does, so the issue read next shows what was pushed.
    std::ofstream(bin / "gh") << "#!/bin/sh\nD='" << bin.string() << "'\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$D/argv.log\"; done\n"
                              << "echo '<end>' >> \"$D/argv.log\"\n"
                              << "case \"$1 $2\" in\n"
                              << "  'issue edit') cat > \"$D/body-$3\";;\n"
                              << "  *) cat > /dev/null;;\n"
                              << "esac\n"
                              << "case \"$1 $2\" in\n"
                              << "  'issue view') if [ -f \"$D/body-$3\" ]; then\n"
                              << "      sed \"s/\\\"body\\\":\\\"\\\"/\\\"body\\\":\\\"$(cat \"$D/body-$3\")\\\"/\" \"$D/issue-$3.json\"\n"
                              << "    else cat \"$D/issue-$3.json\"; fi;;\n"
                              << "  'issue list') cat \"$D/changed.json\";;\n"
                              << "  'api graphql') echo '{\"data\":{}}';;\n"
                              << "  'api user') echo octo;;\n"
                              << "esac\n";
    ::chmod((bin / "gh").c_str(), 0755);
    // The script prints this file for "issue list", so it must exist before the first sweep; an
    // empty array means nothing changed.
    std::ofstream(bin / "changed.json") << "[]";

    auto reg = calvorine_lib::store::registry::open();
    if (!reg) sweep_bench_fail("registry: " + reg.error().display());
    project = calvorine_lib::store::registry::create_project(reg->connection(), "Bench", "TRB", {}, 1)->id;
    auto settings = calvorine_lib::store::tracker::TrackerSettings::new_for(kSweepBenchRef);
    if (!calvorine_lib::store::tracker::set_settings(reg->connection(), project, settings)) sweep_bench_fail("connect");
    state = std::make_unique<cmd::AppState>();

    auto tracker = trk::tracker_for(settings);
    if (!tracker) sweep_bench_fail("tracker: " + tracker.error());
    // Both sides start out matching, with the same title and no pushed body, because the quiet
    // benchmark fails if a sweep reconciles even one of these tasks.
    for (int n = 1; n <= kLinked; ++n) {
      const std::string key = std::to_string(n);
      // Written before the fetch below, since the script answers "issue view" from this file.
      std::ofstream(bin / ("issue-" + key + ".json")) << sweep_bench_issue(n, "Issue " + key, "2024-05-02T00:00:00Z");
      auto task = cmd::create_task(*state, project, "Issue " + key, std::nullopt, std::nullopt);
      if (!task) sweep_bench_fail("create_task: " + task.error().display());
      if (!tops::link_issue(*state, project, task->id, kSweepBenchRef, key, "https://github.com/acme/app/issues/" + key, false))
        sweep_bench_fail("link");
      auto issue = (*tracker)->fetch(key);
      if (!issue) sweep_bench_fail("fetch: " + issue.error());
      // The first snapshot is made from the issue as the tracker returned it, so it holds the
      // tracker's own reading of the JSON.
      const auto first = trk::snapshot::Snapshot::of(*issue, nullptr);
      if (!tops::save_first_snapshot(*state, project, task->id, kSweepBenchRef, key, to_value(first), 1))
        sweep_bench_fail("snapshot");
      tasks.push_back(task->id);
    }
    // Marks the sweep at the present time, which is later than the 2024 update times of all the
    // issues just written.
    if (!tops::mark_swept(*state, project, kSweepBenchRef, cmd::now_millis())) sweep_bench_fail("mark_swept");
    // Drops the calls logged during setup so they are not counted as part of a sweep.
    fs::remove(bin / "argv.log");
  }
  ~SweepWorld() {
    // The state is released before the directory it works in is removed.
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Issues changed there and tasks edited here, fresh ones each round.
  void change_some() {
    // The entries are also joined into one array, which becomes the answer to "issue list".
    std::string listing = "[";
    for (int i = 0; i < kChangedThere; ++i) {
      // Round 0 changes issues 1 to 10 there and edits 11 to 20 here, round 1 takes 21 to 30 and
      // 31 to 40, and round 25 is back at 1.
      const int n = 1 + (round * (kChangedThere + kEditedHere) + i) % kLinked;
      // Changed there: a new title and a later update time than any round before.
      char updated[32];
      // Each round is one minute later than the last: round 61 gives 2030-01-01T01:01:00Z.
      std::snprintf(updated, sizeof updated, "2030-01-%02dT%02d:%02d:00Z", 1 + round / 1440, round / 60 % 24, round % 60);
      // The round in the title makes it new even when an issue comes up again: "Renamed 1 r0",
      // then "Renamed 1 r25".
      const std::string text = sweep_bench_issue(n, "Renamed " + std::to_string(n) + " r" + std::to_string(round), updated);
      // The same text goes into the issue's file and the listing, so "issue view" and "issue list"
      // agree on title and time.
      std::ofstream(bin / ("issue-" + std::to_string(n) + ".json")) << text;
      listing += (i ? "," : "") + text;
    }
    std::ofstream(bin / "changed.json") << listing << "]";
    for (int i = 0; i < kEditedHere; ++i) {
      // Starting kChangedThere further on keeps the two groups apart, so no task changes on both
      // sides in one round.
      const int n = 1 + (round * (kChangedThere + kEditedHere) + kChangedThere + i) % kLinked;
      // Issue numbers start at 1 and the vector at 0, hence n - 1.
      if (!cmd::set_description(*state, project, tasks[n - 1], "Edited here, round " + std::to_string(round)))
        sweep_bench_fail("set_description");
    }
    // Advanced only after both loops, which must work from the same round to stay disjoint.
    ++round;
  }
  void quiet() { std::ofstream(bin / "changed.json") << "[]"; }

  // Looks up the connections and sweeps once, so the lookup is part of the measured time. A
  // reported problem ends the process even when the sweep itself returned a result.
  trk::service::SyncReport sweep() {
    auto connections = tops::connected(*state, project);
    if (!connections) sweep_bench_fail("connected");
    auto report = trk::service::sweep(*state, project, *connections);
    if (!report) sweep_bench_fail("sweep: " + report.error().display());
    if (!report->problems.empty()) sweep_bench_fail("sweep problem: " + report->problems.front());
    return *report;
  }
  // Returns the calls logged since the last take and empties the log. Calling it just to discard
  // the result is the way to start a clean count; removing a log that does not exist is not an
  // error.
  std::vector<Words> take_calls() {
    auto calls = sweep_bench_calls(bin / "argv.log");
    fs::remove(bin / "argv.log");
    return calls;
  }
};

SweepWorld& sweep_bench_world() {
  static SweepWorld w;
  return w;
}

// Sorts calls by their first two words and reports averages per cycle: 44 calls over 2 cycles show
// as 22 requests. Anything else, including a call with fewer than two words, counts as other.
void sweep_bench_counters(benchmark::State& st, const std::vector<Words>& calls, int cycles) {
  std::size_t views = 0, lists = 0, edits = 0, other = 0;
  for (const auto& c : calls) {
    const std::string sub = c.size() >= 2 ? c[0] + " " + c[1] : "";
    if (sub == "issue view") ++views;
    else if (sub == "issue list") ++lists;
    else if (sub == "issue edit") ++edits;
    else ++other;
  }
  // A run that completed no cycle divides by one instead of zero.
  const double n = cycles > 0 ? cycles : 1;
  st.counters["requests"] = static_cast<double>(calls.size()) / n;
  st.counters["views"] = static_cast<double>(views) / n;
  st.counters["lists"] = static_cast<double>(lists) / n;
  st.counters["edits"] = static_cast<double>(edits) / n;
  st.counters["other"] = static_cast<double>(other) / n;
}

// One recorded cycle's words, for the bare floor.
std::vector<Words>& sweep_bench_cycle() {
  // Replaced after each changed sweep, so it ends up holding only the last cycle.
  static std::vector<Words> calls;
  return calls;
}

void BM_Sweep500_Quiet(benchmark::State& st) {
  SweepWorld& w = sweep_bench_world();
  // Empties the listing in case an earlier round left changed issues in it.
  w.quiet();
  w.take_calls();
  int cycles = 0;
  for (auto _ : st) {
    auto report = w.sweep();
    ++cycles;
    // Any reconciled task means the cycle was not quiet, so its time would not describe what the
    // name promises.
    if (report.examined != 0) {
      st.SkipWithError(("a quiet sweep reconciled " + std::to_string(report.examined) + " tasks").c_str());
      break;
    }
  }
  sweep_bench_counters(st, w.take_calls(), cycles);
}
BENCHMARK(BM_Sweep500_Quiet)->Unit(benchmark::kMillisecond);

void BM_Sweep500_TwentyChanged(benchmark::State& st) {
  SweepWorld& w = sweep_bench_world();
  w.take_calls();
  int cycles = 0;
  std::vector<Words> all;
  for (auto _ : st) {
    // Writing the issue files and editing the tasks is preparation and stays off the clock.
    st.PauseTiming();
    w.change_some();
    // Discards anything logged while the changes were made, so the next take holds the sweep's
    // calls alone.
    w.take_calls();
    st.ResumeTiming();
    auto report = w.sweep();
    st.PauseTiming();
    auto calls = w.take_calls();
    // Kept for BM_Sweep500_BareRequests, which replays exactly these words.
    sweep_bench_cycle() = calls;
    all.insert(all.end(), calls.begin(), calls.end());
    ++cycles;
    st.ResumeTiming();
    // All 20 touched tasks must be reconciled, but only the 10 issues changed there may count as
    // updated; the other 10 were edited here.
    if (report.examined != kChangedThere + kEditedHere || report.updated.size() != kChangedThere) {
      st.SkipWithError(("round " + std::to_string(w.round) + ": reconciled " + std::to_string(report.examined) +
                        ", took in " + std::to_string(report.updated.size()))
                           .c_str());
      break;
    }
  }
  sweep_bench_counters(st, all, cycles);
}
BENCHMARK(BM_Sweep500_TwentyChanged)->Unit(benchmark::kMillisecond);

// The same words given straight to the scripted gh, one after another, bodies on standard input.
void BM_Sweep500_BareRequests(benchmark::State& st) {
  SweepWorld& w = sweep_bench_world();
  const auto calls = sweep_bench_cycle();
  // Empty when the changed sweep did not run first, for example under a benchmark filter.
  if (calls.empty()) {
    st.SkipWithError("no cycle recorded");
    return;
  }
  for (auto _ : st) {
    for (const auto& words : calls) {
      calvorine_core::process::Command c;
      // Runs the script by its full path, so the search through PATH is not involved.
      c.argv = {(w.bin / "gh").string()};
      c.argv.insert(c.argv.end(), words.begin(), words.end());
      c.stdin_mode = calvorine_core::process::Stdin::pipe;
      // The script reads its standard input on every call. A replayed "issue edit" stores this
      // text as that issue's body.
      c.input = "body";
      auto r = calvorine_core::process::run(c);
      if (!r || !r->success()) st.SkipWithError("the scripted gh failed");
    }
  }
  // Clears the replay's own entries from the log, so a later count does not include them.
  w.take_calls();
  // Already the count for one pass over the recorded cycle, so it compares directly with the
  // per-cycle averages.
  st.counters["requests"] = static_cast<double>(calls.size());
}
BENCHMARK(BM_Sweep500_BareRequests)->Unit(benchmark::kMillisecond);

// ---- Linear: 5,000 issues in pages of 100 from loopback ----

struct LinearWorld {
  fs::path dir;
  std::string project;
  std::unique_ptr<cmd::AppState> state;
  // The same store is installed as the default and handed to set_linear_api_key, so the key
  // written for a project is found by whatever reads the default store.
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets;
  httplib::Server server;
  std::thread thread;
  std::vector<std::string> pages;  // each page's whole answer
  int round = 0;

  LinearWorld() {
    char pattern[] = "/tmp/calvorine-linearbench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ::setenv("CALVORINE_DATA_DIR", (dir / "data").c_str(), 1);
    // Makes 50 pages, p from 0 to 49; the min below would keep a last page short if the total were
    // not a multiple of 100.
    for (int p = 0; p * 100 < kLinearIssues; ++p) {
      std::string nodes;
      for (int i = p * 100; i < std::min(kLinearIssues, (p + 1) * 100); ++i) {
        const std::string id = std::to_string(i + 1);
        // The comma goes in front of every node but the first. Each issue carries one label and
        // one comment, and its number appears in all its ids, such as lin-7, ENG-7 and c7.
        nodes += (nodes.empty() ? "" : ",") + std::string("{\"id\":\"lin-") + id + "\",\"identifier\":\"ENG-" + id +
                 "\",\"title\":\"Linear issue " + id + "\",\"description\":\"About ENG-" + id +
                 "\",\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-02T00:00:00Z\","
                 "\"state\":{\"name\":\"Todo\",\"type\":\"unstarted\"},\"project\":null,"
                 "\"labels\":{\"nodes\":[{\"id\":\"l1\",\"name\":\"Bug\",\"color\":\"#ff0000\"}]},"
                 "\"comments\":{\"nodes\":[{\"id\":\"c" + id + "\",\"body\":\"Hi\",\"createdAt\":\"2024-01-01T00:00:00Z\","
                 "\"user\":{\"name\":\"Ann\"}}]}}";
      }
      // For p = 48, 4900 < 5000 says another page follows; for p = 49, 5000 < 5000 is false and
      // ends the paging.
      const bool more = (p + 1) * 100 < kLinearIssues;
      // The end cursor names the index of the next page: pages[0] ends with "p1", which asks for
      // pages[1].
      pages.push_back("{\"data\":{\"issues\":{\"nodes\":[" + nodes + "],\"pageInfo\":{\"hasNextPage\":" +
                      (more ? "true" : "false") + ",\"endCursor\":\"p" + std::to_string(p + 1) + "\"}}}}");
    }
    // The handler only reads pages, which are complete before the server thread starts and do not
    // change afterwards, so no lock is needed.
    server.Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) {
      std::size_t page = 0;
      if (const auto at = req.body.find("\"after\":\"p"); at != std::string::npos) {
        // The searched text is 10 characters long, so the digits start at at + 10 and stoul stops
        // at the closing quote. A request without a cursor gets page 0.
        page = std::stoul(req.body.substr(at + 10));
      }
      // A cursor past the end gets the last page, which says there is no next one, so a client
      // cannot page forever.
      res.set_content(page < pages.size() ? pages[page] : pages.back(), "application/json");
    });
    // The system picks a free port here, before the thread starts, because the endpoint setting
    // below needs the number.
    const int port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    secrets = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets);
    auto reg = calvorine_lib::store::registry::open();
    if (!reg) sweep_bench_fail("registry: " + reg.error().display());
    // Points the Linear client at the loopback server, so the import makes its requests there.
    if (!calvorine_lib::store::registry::set_app_setting(reg->connection(), "linear_api_url",
                                                          "http://127.0.0.1:" + std::to_string(port) + "/graphql"))
      sweep_bench_fail("linear endpoint");
    state = std::make_unique<cmd::AppState>();
    // This first project takes no import, since the benchmark moves on to a new one before each
    // timed run.
    new_project(*reg);
  }
  // Each round imports into a project of its own, so every issue is new there.
  void new_project(calvorine_lib::store::Registry& reg) {
    // Keys are letters only.
    const std::string key = std::string("LN") + static_cast<char>('A' + round / 26 % 26) + static_cast<char>('A' + round % 26);
    // The two last letters count the rounds in base 26: round 0 gives LNAA, and round 27 gives 27
    // / 26 = 1 and 27 % 26 = 1, so LNBB. Keys repeat after 676 rounds.
    auto p = calvorine_lib::store::registry::create_project(reg.connection(), "Linear " + key, key, {}, 1);
    if (!p) sweep_bench_fail("project: " + p.error().display());
    project = p->id;
    // The key is stored per project, so each new project needs it before it can import.
    if (!calvorine_lib::store::registry::set_linear_api_key(reg.connection(), *secrets, project, "lin_api_bench"))
      sweep_bench_fail("linear key");
    ++round;
  }
  void next_project() {
    // Opens the registry again, because the constructor's handle was local to it.
    auto reg = calvorine_lib::store::registry::open();
    if (!reg) sweep_bench_fail("registry");
    new_project(*reg);
  }
  ~LinearWorld() {
    // listen_after_bind returns only once the server is stopped, so joining first would wait
    // forever.
    server.stop();
    thread.join();
    state.reset();
    // Takes the store out of the global default, which would otherwise outlive this world.
    calvorine_lib::secrets::set_default_store(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Building this world moves CALVORINE_DATA_DIR to its own directory for the rest of the process.
// In registration order the sweep benchmarks are finished by then.
LinearWorld& linear_bench_world() {
  static LinearWorld w;
  return w;
}

// The events one import wrote, kept for the raw floor.
std::vector<calvorine_core::domain::Event>& linear_bench_events() {
  static std::vector<calvorine_core::domain::Event> all;
  return all;
}

void BM_ImportAllLinear5000(benchmark::State& st) {
  LinearWorld& w = linear_bench_world();
  for (auto _ : st) {
    // Creating the project is off the clock; the fresh project keeps an import from meeting issues
    // it already has.
    st.PauseTiming();
    w.next_project();
    st.ResumeTiming();
    auto count = cmd::import_all_linear_issues(*w.state, w.project);
    st.PauseTiming();
    if (!count) {
      // The library does not allow timing to resume after SkipWithError, so it is resumed first.
      st.ResumeTiming();
      st.SkipWithError(count.error().display().c_str());
      break;
    }
    st.ResumeTiming();
    // All 50 pages of 100 have to arrive; a smaller count would mean the paging ended early.
    if (*count != kLinearIssues) {
      st.SkipWithError(("imported " + std::to_string(*count)).c_str());
      break;
    }
  }
  // Reads the ledger of the last project only, so the events counter covers one import, not the
  // sum of three.
  auto conn = events::open_in(calvorine_core::store::paths::DataDir(w.dir / "data"), w.project);
  if (!conn) sweep_bench_fail("ledger");
  // An empty cursor starts from the beginning, and the limit of 1,073,741,824 is far above what
  // 5,000 issues produce, so one call returns everything.
  auto all = events::events_after_cursor(*conn, {}, 1 << 30);
  if (!all) sweep_bench_fail("events: " + all.error().display());
  linear_bench_events() = std::move(*all);
  st.counters["events"] = static_cast<double>(linear_bench_events().size());
}
BENCHMARK(BM_ImportAllLinear5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same events appended through the ledger's one write path, in one group, into a fresh ledger.
void BM_ImportAllLinear5000_RawInsert(benchmark::State& st) {
  LinearWorld& w = linear_bench_world();
  const auto& all = linear_bench_events();
  // Nothing is recorded when the import benchmark was filtered out or has not run yet.
  if (all.empty()) {
    st.SkipWithError("no import recorded");
    return;
  }
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const std::string id = "raw-" + std::to_string(round++);
    // Each iteration opens a ledger of its own, raw-0, raw-1 and raw-2, under dir/raw and so apart
    // from the imported projects in dir/data.
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(w.dir / "raw"), id);
    if (!conn) sweep_bench_fail("raw ledger");
    st.ResumeTiming();
    // Declared after conn, so the group is destroyed before the connection it works on.
    auto group = events::AppendGroup::begin(*conn);
    if (!group) sweep_bench_fail("group");
    for (const auto& e : all) {
      // Passes on the recorded id, actor and timestamp, so the appended events match the imported
      // ones.
      auto r = events::append_event_with_id(*conn, e.id, e.task_id, e.actor, e.payload, e.timestamp);
      if (!r) {
        st.SkipWithError(r.error().display().c_str());
        break;
      }
    }
    // The commit is inside the timing, as part of the cost of the write.
    if (!group->commit()) sweep_bench_fail("commit");
  }
  st.counters["events"] = static_cast<double>(all.size());
}
BENCHMARK(BM_ImportAllLinear5000_RawInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
