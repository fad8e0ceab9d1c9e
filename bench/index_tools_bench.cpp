// An agent's code-index tool answer over a real crate (Debian's regex-syntax sources, about 50,000
// lines of Rust, committed into a scratch repository): find_symbol, references and repo_map warm
// (the parse cache filled, each call building the revision's graph from it, as every call does),
// against find_symbol cold (the parse cache removed before each call, so the call indexes the
// revision first). Compare the rows in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "bench_repo.h"
#include "index_tools/index_tools.h"
#include "json/source.h"
#include "mcp/tool_host.h"

namespace {

namespace fs = std::filesystem;
namespace mcp = calvorine_machine::mcp;
namespace json = calvorine_core::json;
namespace index_tools = calvorine_machine::mcp::index_tools;
using calvorine_core::store::StoreError;

const fs::path kCrate = "/usr/share/cargo/registry/regex-syntax-0.6.27";

// A host the code-index tools never need for a lookup; every operation is a no-op.
class BenchHost : public mcp::ToolHost {
 public:
  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(const std::string&) override {
    return std::unexpected(StoreError::other("no ledger here"));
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

};


struct Repo {
  fs::path dir;
  Repo() {
    if (!fs::exists(kCrate)) calvorine_bench::die("index_tools_bench", "the Debian crate regex-syntax is not installed");
    dir = fs::temp_directory_path() / ("index-tools-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(kCrate, dir, fs::copy_options::recursive);
    calvorine_bench::git("index_tools_bench", dir, {"init", "-q", "-b", "main"});
    calvorine_bench::git("index_tools_bench", dir, {"add", "-A"});
    calvorine_bench::git("index_tools_bench", dir, {"commit", "-q", "-m", "import"});
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<index_tools::Repo> list() const { return {index_tools::Repo{"regex-syntax", dir, dir, std::nullopt, std::nullopt}}; }
};

Repo& repo() {
  static Repo r;
  return r;
}

void answer(benchmark::State& state, const char* tool, const char* arguments, bool cold) {
  BenchHost host;
  const mcp::TaskScope scope{"proj", "task", std::nullopt, mcp::SessionKind::Coding};
  const json::Value args = *json::parse(arguments);
  const fs::path cache = repo().dir / ".git" / "calvorine";
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      fs::remove_all(cache);
      state.ResumeTiming();
    }
    auto reply = index_tools::answer(host, scope, repo().list(), tool, args);
    if (!reply) {
      state.SkipWithError(reply.error().display().c_str());
      return;
    }
    bytes = reply->size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_FindSymbolCold(benchmark::State& state) { answer(state, "find_symbol", R"({"name":"Parser"})", true); }
void BM_FindSymbolWarm(benchmark::State& state) { answer(state, "find_symbol", R"({"name":"Parser"})", false); }
void BM_ReferencesWarm(benchmark::State& state) { answer(state, "references", R"({"name":"escape"})", false); }
void BM_RepoMapWarm(benchmark::State& state) { answer(state, "repo_map", R"({"max_tokens":4096})", false); }

BENCHMARK(BM_FindSymbolCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindSymbolWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepoMapWarm)->Unit(benchmark::kMillisecond);

}  // namespace
