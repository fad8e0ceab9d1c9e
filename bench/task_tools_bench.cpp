// tools/call get_task through the task tools' entry against reading the task row and its JSON
// directly, on one ledger in a temporary data directory. Compare the two in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "commands/references.h"
#include "domain/actor.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "json/write.h"
#include "mcp/tool_host.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "task_tools/dispatch.h"

namespace {

namespace mcp = calvorine_machine::mcp;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
using calvorine_core::store::StoreError;

// A host that only opens ledgers; everything else is a no-op.
class BenchHost : public mcp::ToolHost {
 public:
  explicit BenchHost(std::filesystem::path data) : data_(std::move(data)) {}
  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(const std::string& id) override {
    return events::open_in(calvorine_core::store::paths::DataDir(data_), id);
  }
  std::expected<calvorine_machine::project::Project, StoreError> project(const std::string& id) override {
    calvorine_machine::project::Project p;
    p.id = id;
    p.key = "VOQ";
    return p;
  }
  std::expected<std::string, StoreError> resolve_base_branch(const calvorine_core::domain::Task&, const std::string&,
                                                             const std::string&) override {
    return std::string("main");
  }
  std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(
      const std::string&, const std::string&) override {
    return calvorine_machine::project::RepoProvisioning{};
  }
  std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string&, const std::string&) override { return {}; }
  // The task tools attach no files.
  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(const std::string&, const std::string&,
                                                                                const std::filesystem::path&,
                                                                                std::int64_t, std::uint64_t) override {
    return std::unexpected(StoreError::other("this host keeps no attachments"));
  }
  std::shared_ptr<calvorine_machine::replica::Replica> replica() override { return nullptr; }
  void note_index_call(const mcp::TaskScope&, std::string_view) override {}
  void task_updated(const std::string&, const std::string&) override {}
  void project_config_updated(const std::string&) override {}
  void chat_changes(const std::string&, const std::string&) override {}
  void session_should_stop(const mcp::TaskScope&) override {}
  void session_should_park(const mcp::TaskScope&) override {}
  void progress_reported(const std::string&) override {}
  std::optional<std::string> take_ai_rebase(const std::string&) override { return std::nullopt; }
  mcp::CrossTaskAnswer ask_cross_task_write(const mcp::TaskScope&, const std::string&, const std::string&,
                                            const std::string&) override {
    return mcp::CrossTaskAnswer::Unanswered;
  }
  bool cross_task_comments_need_approval() override { return false; }
  mcp::StartAnswer ask_to_start(const mcp::TaskScope&, const std::string&, const std::string&,
                                const std::string&) override {
    return mcp::StartAnswer::NobodyToAsk;
  }
  std::map<std::string, std::string> author_names(const std::string&, const std::vector<std::string>&) override { return {}; }
  std::expected<std::optional<calvorine_machine::mcp::NamedTask>, StoreError> resolve_reference(
      const std::string&, const std::string&) override {
    return std::optional<calvorine_machine::mcp::NamedTask>();
  }
  std::optional<calvorine_core::domain::Task> read_across_projects(const calvorine_core::domain::ProjectTaskRef&) override {
    return std::nullopt;
  }
  std::expected<std::string, StoreError> create_in_upstream(const mcp::TaskScope&, const std::string&,
                                                            const std::string&, const std::string&, bool) override {
    return std::string();
  }
  std::expected<std::string, StoreError> add_upstream_dependency(
      const calvorine_machine::mcp::TaskScope&, calvorine_core::store::sqlite::Connection&, const std::string&,
      const calvorine_core::domain::ProjectTaskRef&) override { return std::string(); }
  std::expected<std::string, StoreError> remove_upstream_dependency(
      const calvorine_machine::mcp::TaskScope&, calvorine_core::store::sqlite::Connection&, const std::string&,
      const calvorine_core::domain::ProjectTaskRef&) override { return std::string(); }

 private:
  std::filesystem::path data_;
};

struct Fixture {
  std::filesystem::path dir;
  std::string task_id;
  Fixture() {
    char pattern[] = "/tmp/calvorine-toolbench-XXXXXX";
    dir = ::mkdtemp(pattern);
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(dir), "proj");
    auto t = events::create_task(*conn, calvorine_core::domain::Actor::user(), "Bench task", std::nullopt,
                                 std::nullopt, 1000);
    task_id = t->task.id;
    for (int i = 0; i < 5; ++i) {
      (void)events::append_event(*conn, task_id, calvorine_core::domain::Actor::user(),
                                 calvorine_core::domain::payload::DescriptionChanged{"Description " + std::to_string(i)},
                                 2000 + i);
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The whole tools/call: gate, a fresh ledger connection, resolution, agent JSON, pretty text, read receipt.
void BM_ToolsCallGetTask(benchmark::State& state) {
  BenchHost host(fixture().dir);
  const mcp::TaskScope scope{"proj", fixture().task_id, std::nullopt, mcp::SessionKind::Coding};
  json::Value params = json::Value(json::Object{});
  params.set("name", json::Value("get_task"));
  params.set("arguments", json::Value(json::Object{}));
  for (auto _ : state) {
    auto r = mcp::tools::call(host, scope, params, {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ToolsCallGetTask);

// The yardstick: open the ledger, read the task row, write its JSON.
void BM_ReadTaskRowAndJson(benchmark::State& state) {
  for (auto _ : state) {
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(fixture().dir), "proj");
    auto task = events::get_task(*conn, fixture().task_id);
    std::string out;
    write_json(out, *task);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadTaskRowAndJson);

}  // namespace
