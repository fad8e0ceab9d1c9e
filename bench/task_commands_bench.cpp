// The task commands against the bare ledger work they wrap: listing 10k tasks against a plain
// projection read, 1,000 description edits against raw appends, and a 50 MB attachment attached
// and read back against a file copy and Base64 of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "attachments/attachments.h"
#include "state/state.h"
#include "tasks/tasks.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace {

namespace cmd = calvorine_lib::commands;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::Actor;

// Times the task commands and the plain work beneath them on one shared World: a temporary data
// directory, a project with 10,000 tasks, a bare connection to its ledger and a 50 MB file. The
// benchmarks come in pairs, first through AppState and the commands, then by SQL, raw appends or a
// file copy. All of them reuse the same World, so the edits made by one stay in the ledger for the
// next, while attachments and file copies are removed again off the clock.
struct World {
  std::filesystem::path dir;
  std::string project;
  std::unique_ptr<cmd::AppState> state;
  std::unique_ptr<calvorine_core::store::sqlite::Connection> raw;  // the bench's own connection
  std::string edit_task;
  std::string attach_task;
  std::filesystem::path big_file;

  World() {
    char pattern[] = "/tmp/calvorine-taskbench-XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why the pattern is a writable array
    // and not a string literal.
    dir = ::mkdtemp(pattern);
    ::setenv("CALVORINE_DATA_DIR", (dir / "data").c_str(), 1);
    // No path is passed here; CALVORINE_DATA_DIR was set just above to the same dir/data that raw
    // is opened on below.
    auto reg = calvorine_lib::store::registry::open();
    project = calvorine_lib::store::registry::create_project(reg->connection(), "Bench", "BEN", {}, 1)->id;
    raw = std::make_unique<calvorine_core::store::sqlite::Connection>(
        std::move(*events::open_in(calvorine_core::store::paths::DataDir(dir / "data"), project)));
    // Times run from 1000 to 10999. Both listing benchmarks check for exactly 10000 tasks, so a
    // new count here must be changed there too.
    for (int i = 0; i < 10000; ++i) {
      auto t = events::create_task(*raw, Actor::user(), "Task number " + std::to_string(i), std::nullopt, std::nullopt,
                                   1000 + i);
      // Edits go to task 0 and attachments to task 1, so the long edit history never sits on the
      // task that takes the file.
      if (i == 0) edit_task = t->task.id;
      if (i == 1) attach_task = t->task.id;
    }
    state = std::make_unique<cmd::AppState>();
    big_file = dir / "big.bin";
    std::string bytes(50u << 20, '\0');
    // Fills the file with varying bytes: bits 13 to 20 of the product become the byte. For i = 1,
    // 2654435761 >> 13 is 324027, whose low eight bits give 187.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // benchmark reads it.
    std::ofstream(big_file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~World() {
    // Both users of the ledger go before the directory is deleted.
    state.reset();
    raw.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so the setup is not
// measured.
World& world() {
  static World w;
  return w;
}

void BM_ListTasks_Command(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto tasks = cmd::list_tasks(*w.state, w.project);
    if (!tasks || tasks->size() != 10000) st.SkipWithError("list_tasks failed");
    benchmark::DoNotOptimize(tasks);
  }
}
BENCHMARK(BM_ListTasks_Command)->Unit(benchmark::kMillisecond);

void BM_ListTasks_BareSelect(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    // Preparing the statement and decoding each row's JSON are inside the timing, so the result is
    // a vector of tasks like the command's.
    auto stmt = w.raw->prepare("SELECT data FROM task_state WHERE parent_id IS NULL ORDER BY updated_at DESC");
    std::vector<calvorine_core::domain::Task> tasks;
    while (*stmt->step()) tasks.push_back(*calvorine_core::json::from_text<calvorine_core::domain::Task>(*stmt->column_text(0)));
    if (tasks.size() != 10000) st.SkipWithError("select failed");
    benchmark::DoNotOptimize(tasks);
  }
}
BENCHMARK(BM_ListTasks_BareSelect)->Unit(benchmark::kMillisecond);

void BM_SetDescription1000_Command(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    for (int i = 0; i < 1000; ++i) {
      // Neighbouring edits always carry different text, even across iterations, where "description
      // 999" is followed by "description 0".
      auto t = cmd::set_description(*w.state, w.project, w.edit_task, "description " + std::to_string(i));
      if (!t) st.SkipWithError("set_description failed");
    }
  }
}
BENCHMARK(BM_SetDescription1000_Command)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SetDescription1000_RawAppend(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    for (int i = 0; i < 1000; ++i) {
      calvorine_core::domain::payload::DescriptionChanged p;
      p.description = "description " + std::to_string(i);
      // Same task, text and clock call as the command version, but on the bench's own connection
      // and without AppState.
      auto e = events::append_event(*w.raw, w.edit_task, Actor::user(), p, cmd::now_millis());
      if (!e) st.SkipWithError("append failed");
    }
  }
}
BENCHMARK(BM_SetDescription1000_RawAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Attach50MB_AttachAndRead(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto t = cmd::attach_file(*w.state, w.project, w.attach_task, w.big_file.string());
    if (!t) {
      st.SkipWithError(t.error().display().c_str());
      // The code below dereferences t, so a failed attach has to leave the loop.
      break;
    }
    auto b64 = cmd::read_attachment(*w.state, w.project, w.attach_task, t->attachments.back().id);
    if (!b64) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(b64);
    // Detaching is kept off the clock and takes the file off the task before the next iteration
    // attaches it again.
    st.PauseTiming();
    (void)cmd::detach_file(*w.state, w.project, w.attach_task, t->attachments.back().id);
    st.ResumeTiming();
  }
}
BENCHMARK(BM_Attach50MB_AttachAndRead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Attach50MB_CopyAndBase64(benchmark::State& st) {
  World& w = world();
  const auto target = w.dir / "copy.bin";
  for (auto _ : st) {
    std::filesystem::copy_file(w.big_file, target, std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(target, std::ios::binary);
    // The extra parentheses around the first iterator stop this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto b64 = cmd::base64_encode(bytes);
    benchmark::DoNotOptimize(b64);
    st.PauseTiming();
    // With the copy gone, the next iteration creates the file anew instead of overwriting it.
    std::filesystem::remove(target);
    st.ResumeTiming();
  }
}
BENCHMARK(BM_Attach50MB_CopyAndBase64)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
