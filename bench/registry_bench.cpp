// The registry and the project configuration against plain SQLite: a warm open with one app
// setting read vs sqlite3_open_v2 with the same pragmas and one SELECT; the first open (migration
// and seeding) of a new file; fold_project over 10k mixed project events vs a bare SELECT of the
// same rows from a ledger; list_projects over 200 projects of 3 repositories each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "domain/event.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/project_level.h"
#include "domain/project_config.h"
#include "store/events.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "store/settings.h"

namespace {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace paths = calvorine_core::store::paths;
namespace payload = calvorine_core::domain::payload;
namespace registry = calvorine_lib::store::registry;
using calvorine_core::store::sqlite::Connection;
using calvorine_core::store::sqlite::ImmediateTransaction;

using calvorine_bench::die;
using calvorine_bench::must;

const std::filesystem::path& root() { return calvorine_bench::scratch_root(); }

// A migrated registry with one app setting, shared by the warm-open pair.
const std::string& warm_path() {
  static const std::string path = [] {
    const std::string p = (root() / "warm" / "registry.db").string();
    auto reg = must(registry::open_at(p), "open");
    must(registry::set_app_setting(reg, "theme", "dark"), "set setting");
    return p;
  }();
  return path;
}

void BM_RegistryWarmOpen(benchmark::State& state) {
  const std::string& path = warm_path();
  for (auto _ : state) {
    auto reg = must(registry::open_at(path), "open");
    auto value = must(registry::get_app_setting(reg, "theme"), "get");
    if (!value) die("setting missing");
    benchmark::DoNotOptimize(value);
  }
}

void raw_exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
}

// The same settings the registry's open makes, by hand: busy timeout, WAL, synchronous, foreign keys.
void BM_RawOpen(benchmark::State& state) {
  const std::string& path = warm_path();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                               SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      die("sqlite3_open_v2");
    }
    sqlite3_busy_timeout(db, 10'000);
    raw_exec(db, "PRAGMA journal_mode=WAL");
    raw_exec(db, "PRAGMA synchronous=FULL");
    raw_exec(db, "PRAGMA foreign_keys=ON");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM app_settings WHERE key = ?1", -1, &stmt, nullptr) != SQLITE_OK) {
      die(sqlite3_errmsg(db));
    }
    sqlite3_bind_text(stmt, 1, "theme", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) die("setting missing");
    std::string value(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    benchmark::DoNotOptimize(value);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}

// Each iteration opens a file that does not exist yet: directory, schema and built-in circuits.
void BM_RegistryFirstOpen(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string path = (root() / "first" / std::to_string(n++) / "registry.db").string();
    auto reg = must(registry::open_at(path), "first open");
    benchmark::DoNotOptimize(reg);
    state.PauseTiming();
    { auto closing = std::move(reg); }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    state.ResumeTiming();
  }
}

// 10,000 project events of a long-lived project: 400 labels with renames, recolours, descriptions
// and some deletes; shared settings changed over and over; 40 repositories re-bound; the default
// circuit switched; 200 initiatives created, renamed and given goals.
std::vector<domain::EventPayload> project_payloads() {
  std::vector<domain::EventPayload> out;
  out.reserve(10'000);
  const auto label = [](int i) { return "00000000-0000-4000-8000-" + std::to_string(100'000'000'000 + i); };
  const auto initiative = [](int i) { return "00000000-0000-4000-9000-" + std::to_string(100'000'000'000 + i); };
  int labels = 0;
  int initiatives = 0;
  for (int k = 0; out.size() < 10'000; ++k) {
    switch (k % 20) {
      case 0:
      case 1:
        if (labels < 400) {
          out.emplace_back(payload::LabelCreated{label(labels), "Label " + std::to_string(labels), "#3b82f6"});
          ++labels;
          break;
        }
        [[fallthrough]];
      case 2:
        out.emplace_back(payload::LabelRenamed{label(k % labels), "Renamed label " + std::to_string(k)});
        break;
      case 3:
        out.emplace_back(payload::LabelRecolored{label(k % labels), "#10b981"});
        break;
      case 4:
        out.emplace_back(payload::LabelDescribed{label(k % labels), "What label " + std::to_string(k) + " means"});
        break;
      case 5:
        if (k % 100 == 5) out.emplace_back(payload::LabelDeleted{label(k % labels)});
        else out.emplace_back(payload::LabelRecolored{label(k % labels), "#ef4444"});
        break;
      case 6:
      case 7:
      case 8:
      case 9:
        out.emplace_back(payload::ProjectSettingChanged{"setting_" + std::to_string(k % 25), "value " + std::to_string(k)});
        break;
      case 10:
      case 11:
        out.emplace_back(payload::RepoBindingSet{"repo-" + std::to_string(k % 40),
                                                 "https://user:secret@example.com/o/repo-" + std::to_string(k % 40),
                                                 std::string("main")});
        break;
      case 12:
        out.emplace_back(payload::DefaultCircuitChanged{"circuit-" + std::to_string(k % 7), std::string("Circuit")});
        break;
      case 13:
      case 14:
        if (initiatives < 200) {
          out.emplace_back(payload::InitiativeCreated{initiative(initiatives), "Initiative " + std::to_string(initiatives),
                                                      {}, false});
          ++initiatives;
          break;
        }
        [[fallthrough]];
      case 15:
      case 16:
        if (initiatives == 0) break;
        out.emplace_back(payload::InitiativeRenamed{initiative(k % initiatives), "Initiative renamed " + std::to_string(k)});
        break;
      default:
        if (initiatives == 0) break;
        out.emplace_back(payload::InitiativeGoalSet{initiative(k % initiatives), "Goal " + std::to_string(k)});
        break;
    }
  }
  return out;
}

const std::string kSelectProject =
    "SELECT " + std::string(events::kEventColumns) +
    " FROM events WHERE task_id = ?1 AND type NOT IN ('triggers_published', 'trigger_run_requested', "
    "'trigger_run_request_canceled', 'trigger_run_request_answered') "
    "ORDER BY hlc_wall, hlc_counter, replica_id, id";

struct ProjectLedger {
  Connection conn;
  std::vector<domain::Event> events;  // as the ledger reads them back
};

ProjectLedger& project_ledger() {
  static ProjectLedger ledger = [] {
    Connection conn = must(events::open_in(paths::DataDir(root() / "ledger"), "00000000-0000-4000-8000-00000000000a"),
                           "open ledger");
    {
      auto tx = must(ImmediateTransaction::begin(conn), "begin");
      const std::string replica = must(events::ensure_replica_id(conn), "replica");
      std::int64_t seq = 0;
      for (const domain::EventPayload& p : project_payloads()) {
        ++seq;
        auto ins = must(conn.prepare("INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, "
                                     "hlc_counter, replica_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?6, 0, ?8)"),
                        "prepare");
        must(ins.bind_all(domain::Event::new_id(), std::string(domain::kProjectStream), seq, std::string(p.type_name()),
                          std::string(R"({"kind":"user"})"), 1'000'000 + seq, domain::write_payload(p), replica),
             "bind");
        must(ins.step(), "insert");
      }
      must(tx.commit(), "commit");
    }
    std::vector<domain::Event> read;
    {
      auto stmt = must(conn.prepare(kSelectProject), "prepare");
      must(stmt.bind(1, domain::kProjectStream), "bind");
      while (must(stmt.step(), "step")) {
        auto e = events::row_to_event(stmt);
        if (!e) die("unreadable event: " + e.error().error.display());
        read.push_back(std::move(*e));
      }
    }
    if (read.size() != 10'000) die("expected 10000 project events");
    return ProjectLedger{std::move(conn), std::move(read)};
  }();
  return ledger;
}

void BM_FoldProject(benchmark::State& state) {
  const ProjectLedger& l = project_ledger();
  for (auto _ : state) {
    domain::ProjectConfig config = domain::fold_project(l.events);
    benchmark::DoNotOptimize(config);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * l.events.size()));
}

// The rows alone: the same statement stepped, every column read as the event reader reads it.
void BM_SelectProjectRows(benchmark::State& state) {
  ProjectLedger& l = project_ledger();
  for (auto _ : state) {
    auto stmt = must(l.conn.prepare(kSelectProject), "prepare");
    must(stmt.bind(1, domain::kProjectStream), "bind");
    std::size_t rows = 0;
    while (must(stmt.step(), "step")) {
      benchmark::DoNotOptimize(must(stmt.column_text(0), "id"));
      benchmark::DoNotOptimize(must(stmt.column_text(1), "task"));
      benchmark::DoNotOptimize(must(stmt.column_i64(2), "seq"));
      benchmark::DoNotOptimize(must(stmt.column_text(3), "actor"));
      benchmark::DoNotOptimize(must(stmt.column_i64(4), "timestamp"));
      benchmark::DoNotOptimize(must(stmt.column_text(5), "payload"));
      benchmark::DoNotOptimize(must(stmt.column_i64(6), "wall"));
      benchmark::DoNotOptimize(must(stmt.column_i64(7), "counter"));
      benchmark::DoNotOptimize(must(stmt.column_text(8), "replica"));
      benchmark::DoNotOptimize(must(stmt.column_optional_text(9), "author"));
      ++rows;
    }
    if (rows != l.events.size()) die("row count");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * l.events.size()));
}

// For context: what a caller of the ledger pays in all, reading, decoding and folding.
void BM_LedgerProjectConfig(benchmark::State& state) {
  ProjectLedger& l = project_ledger();
  for (auto _ : state) {
    auto config = must(events::project_config(l.conn), "project config");
    benchmark::DoNotOptimize(config);
  }
}

void BM_ListProjects(benchmark::State& state) {
  static const std::string path = [] {
    const std::string p = (root() / "projects" / "registry.db").string();
    auto reg = must(registry::open_at(p), "open");
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      std::string key = "P";
      for (int v = i; key.size() < 4; v /= 26) key += static_cast<char>('A' + v % 26);
      must(registry::create_project(reg, "Project " + n, key,
                                    {"/work/" + n + "/web", "/work/" + n + "/api", "/work/" + n + "/docs"}, i),
           "create project");
    }
    return p;
  }();
  auto reg = must(registry::open_at(path), "open");
  for (auto _ : state) {
    auto projects = must(registry::list_projects(reg), "list");
    if (projects.size() != 200) die("project count");
    benchmark::DoNotOptimize(projects);
  }
}

BENCHMARK(BM_RegistryWarmOpen);
BENCHMARK(BM_RawOpen);
BENCHMARK(BM_RegistryFirstOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectProjectRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LedgerProjectConfig)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMicrosecond);

}  // namespace
