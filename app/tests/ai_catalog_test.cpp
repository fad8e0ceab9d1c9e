// Model catalogues: the conversations with the agent programs, played by small scripts that replay
// what the real programs printed (recordings under tests/data) or misbehave on purpose, and the
// catalogue kept in the settings with its freshness, refreshes and the Models API standing in.
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "ai/catalog.h"
#include "ai/cli_models.h"
#include "bindings/ai_bindings.h"
#include "secrets/secret_store.h"
#include "registry/registry_settings.h"
#include "task_commands_fixture.h"
#include "util/clock.h"

namespace calvorine_test {
namespace {

namespace models = calvorine_lib::ai::models;
namespace catalog = calvorine_lib::ai::catalog;
using calvorine_lib::ai::client::AiProvider;
using catalog::ModelCatalog;
using catalog::Program;
using models::AiModel;
using Models = std::vector<AiModel>;

// Joined into shell scripts inside single quotes below, so neither the test data folder nor a name
// may contain a single quote.
std::string data_file(const std::string& name) { return std::string(CALVORINE_TEST_DATA) + "/" + name; }

// A file that cannot be opened reads as empty text, so a script that never wrote its ".seen" file
// shows up as a failed comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of executable scripts standing in for the agent programs.
class FakePrograms : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
  // string literal. The assertion is fatal, so no test body runs without its folder.
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-models-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The error code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The script's path; what it was given on standard input lands in "<path>.seen".
  std::string program(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, before the script can be run. A
    // script still open for writing could be refused by the system as busy.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  std::string seen(const std::string& path) { return read_file(path + ".seen"); }
  std::filesystem::path dir_;
};

// The script takes the request, then prints a line that is not JSON and an object of another type
// before the recording, so the reader has to skip both. The final sleep keeps standard output
// open: the answer must be recognised by its content, not by the end of the stream.
TEST_F(FakePrograms, ClaudeRecordingGivesItsModelsOnce) {
  // The recording is what the pinned claude printed for the initialize request, without a network.
  const std::string claude = program("claude", "IFS= read -r line\nprintf '%s\\n' \"$line\" > \"$0.seen\"\n"
                                               "echo 'starting up'\necho '{\"type\":\"system\"}'\n"
                                               "cat '" + data_file("claude_initialize.jsonl") + "'\nexec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  const auto listed = models::fetch_claude_cli_models(claude);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (Models{{"claude-opus-5-6", "Default (recommended)"},
                             {"claude-fable-5-2", "Claude Fable 5.2"},
                             {"claude-sonnet-5-6", "Claude Sonnet 5.6"},
                             {"claude-haiku-5-5", "Claude Haiku 5.5"}}));
  // The script saves the request before it prints anything, so the file is complete once the fetch
  // has returned. The whole line is compared, including the order of the keys and the newline that
  // ends it.
  EXPECT_EQ(seen(claude),
            "{\"request\":{\"subtype\":\"initialize\"},\"request_id\":\"calvorine-models\",\"type\":\"control_request\"}\n");
  // The program is ended as soon as its answer is in, not left to the watchdog.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Covers how one listed entry becomes an id and a label, without starting a program. The answer is
// handed straight to the function that reads it.
TEST(ClaudeModels, EntriesAreReadByTheirRules) {
  struct Case {
    std::string models;
    Models expected;
  };
  // "Opus 5 " is 7 bytes and the padding 33, which makes exactly 40, the longest description text
  // the cases below show being used as a label.
  const std::string forty = "Opus 5 " + std::string(33, 'x');  // 40 bytes with a digit
  // First case: the id is trimmed and loses its bracketed suffix, so " sonnet[1m] " and "sonnet"
  // are one model, and the first entry wins with its id as label. Second: blank, absent or
  // bracket-only ids and non-objects are dropped. Third: resolvedModel goes before value, and
  // displayName is used because the description has no digit before the dot. Fourth: 40 bytes
  // before the dot become "Claude " plus that text, while 41 bytes fall back to the id "b".
  const Case cases[] = {
      {"[{\"value\":\" sonnet[1m] \"},{\"value\":\"sonnet\",\"displayName\":\"Again\"}]", {{"sonnet", "sonnet"}}},
      {"[{\"value\":\"\",\"resolvedModel\":\"  \"},{\"displayName\":\"no id\"},{\"value\":\"[x]\"},7]", {}},
      {"[{\"value\":\"v\",\"resolvedModel\":\"r\",\"displayName\":\" Shown \",\"description\":\"No digits · 1\"}]",
       {{"r", "Shown"}}},
      {("[{\"value\":\"a\",\"description\":\"" + forty + " · rest\"},{\"value\":\"b\",\"description\":\"" + forty +
        "y\"}]"),
       {{"a", "Claude " + forty}, {"b", "b"}}},
  };
  for (const Case& c : cases) {
    const json::Value answer = json::Value::object({{"models", json::parse(c.models).value()}});
    EXPECT_EQ(models::claude_listed_models(&answer), c.expected) << c.models;
  }
  // An answer without a "models" key gives an empty list, not an error.
  const json::Value without = json::parse("{\"commands\":[]}").value();
  EXPECT_EQ(models::claude_listed_models(&without), Models{});
}

// Each script first reads the request, so the failure comes from its answer and not from a pipe
// closed too early.
TEST_F(FakePrograms, ClaudeFailuresSayWhatHappened) {
  struct Case {
    const char* body;
    const char* error;
  };
  // In the first case the answer carries another request id, so it is passed over and the end of
  // the script decides the error. In the second the script goes on sleeping, yet the refusal is
  // reported with a fallback text because it has no message. The byte written as \377 can never
  // occur in UTF-8.
  const Case cases[] = {
      {"read line\necho '{\"type\":\"control_response\",\"response\":{\"request_id\":\"other\",\"subtype\":\"success\"}}'\n",
       "Claude Code closed before returning its model list"},
      {"read line\necho '{\"type\":\"control_response\",\"response\":{\"request_id\":\"calvorine-models\",\"subtype\":"
       "\"error\"}}'\nexec sleep 30\n",
       "Claude Code could not list its models: unknown error"},
      {"read line\necho '{\"type\":\"control_response\",\"response\":{\"request_id\":\"calvorine-models\",\"subtype\":"
       "\"error\",\"error\":\"not signed in\"}}'\n",
       "Claude Code could not list its models: not signed in"},
      {"read line\nprintf '\\377\\n'\n", "Could not read Claude Code's model response: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    const auto listed = models::fetch_claude_cli_models(program("claude", c.body));
    ASSERT_FALSE(listed) << c.body;
    EXPECT_EQ(listed.error(), c.error) << c.body;
  }
  // Nothing was ever written under this name, so the start itself fails and the system's own error
  // text ends the message.
  const auto missing = models::fetch_claude_cli_models((dir_ / "nowhere").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not start Claude Code model discovery: No such file or directory");
}

// Running out of time is reported with the same words as a program that closed by itself, so
// callers cannot tell the two apart by the message.
TEST_F(FakePrograms, ASilentProgramIsKilledWhenTheTimeRunsOut) {
  // With exec, sleep takes the place of the shell. Otherwise it would be a child of the shell and
  // could hold the output pipe open after the shell was killed.
  const std::string silent = program("claude", "exec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  const auto listed = models::fetch_claude_cli_models(silent, std::chrono::milliseconds(300));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Claude Code closed before returning its model list");
  // Five seconds lies well above the 300 ms limit and well below the 30 second sleep, so only a
  // real kill passes, even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(FakePrograms, PiReadsItsTableFromEitherStream) {
  // The pinned pi prints its table on standard error.
  const auto listed = models::fetch_pi_models(program("pi", "cat '" + data_file("pi_list_models.txt") + "' >&2\n"));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 7u);
  // The table has no separate display name, so the provider and model joined by a slash serve as
  // both id and label.
  EXPECT_EQ(listed->front(), (AiModel{"anthropic/claude-3-5-haiku-20241022", "anthropic/claude-3-5-haiku-20241022"}));
  EXPECT_EQ(listed->back().id, "anthropic/claude-3-opus-20240229");

  // Only the first line of the table, this time on standard output: a header without rows is an
  // error and not an empty list.
  const std::string header_only = program("pi2", "head -n 1 '" + data_file("pi_list_models.txt") + "'\n");
  const auto none = models::fetch_pi_models(header_only);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "pi listed no models \u2014 sign in to a provider with `pi auth login <provider>`.");
  // The arguments, in their order.
  const std::string args = program("pi3", "printf '%s|' \"$@\" > \"$0.seen\"\n");
  (void)models::fetch_pi_models(args);
  // The shell's printf repeats its format for every argument, so each one ends in a bar and the
  // text shows their number as well as their order.
  EXPECT_EQ(seen(args), "--offline|--list-models|");
}

TEST_F(FakePrograms, CodexRecordingThroughTheAppServer) {
  // The recording is printed without waiting for any request, so the answers have to be matched by
  // their ids. The closing cat swallows what the client still sends and keeps the pipe open for
  // it; a script that exited at once could break those writes.
  const std::string codex =
      program("codex", "printf '%s|' \"$@\" > \"$0.seen\"\ncat '" + data_file("codex_app_server.jsonl") + "'\nexec cat >/dev/null\n");
  const auto listed = models::fetch_codex_models(codex);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 12u);
  EXPECT_EQ(listed->front(), (AiModel{"gpt-6.3-astra", "GPT-6.3-Astra"}));
  EXPECT_EQ(listed->at(3), (AiModel{"gpt-6.1-terra", "GPT-6.1 Terra"}));
  EXPECT_EQ(listed->back(), (AiModel{"gpt-5.5", "GPT-5.5"}));
  EXPECT_EQ(seen(codex), "app-server|--stdio|");
}

// An app server that answers each request by its number: pages with a cursor, always; an id
// written as text first, which must not count.
constexpr const char* kPagingServer = R"(while IFS= read -r line; do
  printf '%s\n' "$line" >> "$0.seen"
  id=$(printf '%s' "$line" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
  [ -z "$id" ] && continue
  echo '{"method":"thread/started","params":{}}'
  echo "{\"id\":\"$id\",\"result\":{\"data\":[]}}"
  if [ "$id" = 1 ]; then echo '{"id":1,"result":{"userAgent":"x"}}'; continue; fi
  echo "{\"id\":$id,\"result\":{\"data\":[{\"model\":\"m$id\",\"displayName\":\"M $id\",\"hidden\":false}],\"nextCursor\":\"c$id\"}}"
done
)";

// The server hands out a cursor with every page, so only the client's own limit ends the loop.
// Request 1 is the initialize call and requests 2 to 11 are the ten pages. Before each real answer
// comes one with the id as text and no models; if it counted, the list would end at once and be
// empty.
TEST_F(FakePrograms, CodexPagesStopAfterTheTenth) {
  const std::string codex = program("codex", kPagingServer);
  const auto listed = models::fetch_codex_models(codex);
  ASSERT_TRUE(listed) << listed.error();
  Models expected;
  // The server names each model after the request that fetched it, so the first page gives m2 and
  // the tenth m11.
  for (int i = 2; i <= 11; ++i) expected.push_back({"m" + std::to_string(i), "M " + std::to_string(i)});
  EXPECT_EQ(*listed, expected);
  std::vector<std::string> lines;
  std::istringstream sent(seen(codex));
  for (std::string line; std::getline(sent, line);) lines.push_back(line);
  // One initialize request, one notification without an id, and ten page requests.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"calvorine\",\"version\":\"0.44.0\"}}}");
  EXPECT_EQ(lines[1], "{\"method\":\"initialized\"}");
  EXPECT_EQ(lines[2], "{\"id\":2,\"method\":\"model/list\",\"params\":{\"cursor\":null,\"includeHidden\":false,\"limit\":100}}");
  // Each page request carries the cursor of the page before: request 10 was answered with c10, so
  // request 11 sends it. The c11 that comes back is never used.
  EXPECT_EQ(lines[11], "{\"id\":11,\"method\":\"model/list\",\"params\":{\"cursor\":\"c10\",\"includeHidden\":false,\"limit\":100}}");
}

TEST_F(FakePrograms, CodexFailuresSayWhatHappened) {
  struct Case {
    const char* answers;  // printed after the initialize request
    const char* error;
  };
  // The fourth case answers with the id 1.0, which does not count as request 1, so the client ends
  // up as if nothing had been answered. In the last case one model without a displayName fails the
  // whole list; it is not skipped.
  const Case cases[] = {
      {"{\"id\":1,\"error\":{\"code\":-1}}", "Codex could not list its models: unknown app-server error"},
      {"{\"id\":1,\"error\":{\"message\":\"not signed in\"}}", "Codex could not list its models: not signed in"},
      {"{\"id\":1}", "Codex's model response had no result"},
      {"{\"id\":1.0,\"result\":{}}", "Codex closed before returning its model list"},
      {"{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":{\"data\":[{\"model\":\"m\"}]}}",
       "Could not parse Codex's model list: missing field `displayName`"},
  };
  // The quoted EOF in the script keeps the shell from expanding anything in the answers, so they
  // arrive exactly as written here.
  for (const Case& c : cases) {
    // Reads on after answering, as the app server does, so the requests that follow go somewhere.
    const std::string codex =
        program("codex", std::string("read line\ncat <<'EOF'\n") + c.answers + "\nEOF\nexec cat >/dev/null\n");
    const auto listed = models::fetch_codex_models(codex);
    ASSERT_FALSE(listed) << c.answers;
    EXPECT_EQ(listed.error(), c.error) << c.answers;
  }
  // The three reads match the initialize request, the notification and the first page request. A
  // null cursor ends the paging although the program is still running, and an empty list counts as
  // success here, unlike with pi.
  const std::string last_page =
      program("codex", "read line\necho '{\"id\":1,\"result\":{}}'\nread line\nread line\n"
                       "echo '{\"id\":2,\"result\":{\"data\":[],\"nextCursor\":null}}'\nexec sleep 30\n");
  EXPECT_EQ(models::fetch_codex_models(last_page), Models{});
}

// ---- The catalogue ------------------------------------------------------------------------------

TEST(ModelCatalogs, TextsFreshnessAndChange) {
  const ModelCatalog c{"pi", AiProvider::OpenAI, {{"a/b", "a/b"}}, 5, std::nullopt};
  std::string text;
  catalog::write_json(text, c);
  EXPECT_EQ(text, "{\"harness\":\"pi\",\"provider\":\"openai\",\"models\":[{\"id\":\"a/b\",\"displayName\":\"a/b\"}],"
                  "\"fetchedAt\":5,\"error\":null}");
  EXPECT_EQ(catalog::read_catalog(text), c);
  // A stored text that lacks required fields, such as harness or a model's displayName, reads as
  // no catalogue at all and not as a half-filled one.
  EXPECT_EQ(catalog::read_catalog("{\"provider\":\"openai\",\"models\":[{\"id\":\"x\"}]}"), std::nullopt);

  // The limit itself already counts as stale: a minute short of it is fresh, and exactly at it is
  // not.
  const std::int64_t day = catalog::kStaleAfterMs;
  ModelCatalog at = c;
  at.fetched_at = 1'000'000'000;
  EXPECT_TRUE(catalog::is_fresh(at, *at.fetched_at + day - 60'000));
  EXPECT_FALSE(catalog::is_fresh(at, *at.fetched_at + day));
  EXPECT_TRUE(catalog::is_fresh(at, *at.fetched_at - day * 3));  // ahead of the clock: no age
  // Without a fetch time a catalogue is never fresh, whatever the clock says.
  at.fetched_at.reset();
  EXPECT_FALSE(catalog::is_fresh(at, 0));

  // A new fetch time alone is no change, which lets a refresh that finds the same models go by
  // unannounced. Having no earlier catalogue, another display name or another error each count as
  // one.
  ModelCatalog later = c;
  later.fetched_at = 99;
  EXPECT_FALSE(catalog::differs(later, c));
  EXPECT_TRUE(catalog::differs(later, std::nullopt));
  later.models[0].display_name = "B";
  EXPECT_TRUE(catalog::differs(later, c));
  // Starts again from the original so that the error is the only difference.
  later = c;
  later.error = "gone";
  EXPECT_TRUE(catalog::differs(later, c));

  // Names are case sensitive, and an empty name is an error too; only an absent one stands for
  // claude. The message quotes the name as given.
  for (const char* bad : {"Claude", "gemini", ""}) {
    const auto named = catalog::program_named(std::string(bad));
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().display(), std::string("unknown coding agent `") + bad + "`");
  }
  EXPECT_EQ(catalog::program_named(std::string(" codex\t")), Program::Codex);
  EXPECT_EQ(catalog::program_named(std::nullopt), Program::Claude);
}

// Runs the catalogue against the fixture's settings, with a local HTTP server as the Models API
// and two callbacks as the installed programs. The server answers on its own threads and start-up
// refreshes run on the job pool, so what the callbacks and the handler share is guarded by mu_.
class ModelCatalogCommand : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    // The default store is shared by the whole process, so TearDown has to take this one out
    // again.
    calvorine_lib::secrets::set_default_store(secrets_);
    server_.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      asked_with_.push_back(req.get_header_value("x-api-key"));
      res.status = models_status_;
      res.set_content(models_body_, "application/json");
    });
    // Binding comes before the thread starts, so the port is known here and can go into the
    // settings. The loop below then waits until the server runs, so no test can ask it too early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Points the Anthropic requests at the local server, so no test here reaches the real service.
    auto set = calvorine_lib::store::registry::set_app_setting(reg_->connection(), "anthropic_base_url",
                                                                "http://127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(set) << set.error().display();
    // The "path" is just the program's name, so asked_ later shows which programs were asked.
    sources_.locate = [this](Program p) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      if (!installed_) return std::nullopt;
      return std::string(catalog::program_name(p));
    };
    // Each call is recorded before it can fail, so asked_ counts attempts and not successes. The
    // enum value is the index into program_models_, whose entries must therefore stay in the order
    // claude, codex, pi.
    sources_.ask = [this](Program p, const std::string& path) -> std::expected<Models, std::string> {
      std::lock_guard lock(mu_);
      asked_.push_back(path);
      if (program_error_) return std::unexpected(*program_error_);
      return program_models_.at(static_cast<std::size_t>(p));
    };
  }
  // The server must be stopped before the join, since its thread returns only then, and a thread
  // still joinable when destroyed would end the process. The clock is unpinned so that later tests
  // see real time.
  void TearDown() override {
    server_.stop();
    thread_.join();
    calvorine_lib::secrets::set_default_store(nullptr);
    calvorine_core::util::pin_clock(std::nullopt);
    TaskCommandsTest::TearDown();
  }
  // Calls the command with the fake sources and a callback that only notes which refresh was
  // requested. Nothing is fetched behind, so a test can check the request without waiting for
  // threads.
  calvorine_lib::commands::CmdResult<ModelCatalog> list(std::optional<std::string> harness, std::optional<bool> force) {
    return catalog::list_ai_models(*state_, harness, force, sources_,
                                   [this](Program p, AiProvider, ModelCatalog previous) {
                                     behind_.push_back({catalog::program_name(p), previous});
                                   });
  }
  // Empty when the key was never written; a failed read of the settings throws instead.
  std::optional<std::string> stored(const std::string& key) {
    return calvorine_lib::store::registry::get_app_setting(reg_->connection(), key).value();
  }

  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int models_status_ = 200;
  std::string models_body_ = "{\"data\":[{\"id\":\"claude-x-1\",\"display_name\":\"Claude X 1\"}],\"has_more\":false}";
  std::vector<std::string> asked_with_;
  bool installed_ = true;
  std::optional<std::string> program_error_;
  std::vector<Models> program_models_{{{"claude-a", "Claude A"}}, {{"gpt-a", "GPT A"}}, {{"x/y", "x/y"}}};
  std::vector<std::string> asked_;
  std::vector<std::pair<std::string_view, ModelCatalog>> behind_;
  catalog::Sources sources_;
};

TEST_F(ModelCatalogCommand, FetchedOnceThenAnsweredFromTheSettingsUntilStale) {
  calvorine_core::util::pin_clock(10'000'000'000);
  auto first = list(std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, (ModelCatalog{"claude", AiProvider::Anthropic, {{"claude-a", "Claude A"}}, 10'000'000'000, std::nullopt}));
  EXPECT_TRUE(stored("anthropic_model_catalog").has_value());

  // The program now lists something else, so the models in an answer tell whether it came from the
  // settings or from a new fetch.
  program_models_[0] = {{"claude-b", "Claude B"}};
  calvorine_core::util::pin_clock(10'000'000'000 + catalog::kStaleAfterMs - 60'000);
  EXPECT_EQ(list(std::string("claude"), false)->models, (Models{{"claude-a", "Claude A"}}));
  EXPECT_TRUE(behind_.empty());
  // Still the single call from the first fetch, so the fresh catalogue was answered without asking
  // the program.
  EXPECT_EQ(asked_.size(), 1u);

  // A day old: the kept one answers at once, and a refresh is started behind it.
  calvorine_core::util::pin_clock(10'000'000'000 + catalog::kStaleAfterMs);
  EXPECT_EQ(list(std::string("claude"), std::nullopt)->models, (Models{{"claude-a", "Claude A"}}));
  ASSERT_EQ(behind_.size(), 1u);
  EXPECT_EQ(behind_[0].first, "claude");

  // Asked to, it fetches now.
  EXPECT_EQ(list(std::string("claude"), true)->models, (Models{{"claude-b", "Claude B"}}));
  // codex and pi are kept apart, paired with OpenAI.
  EXPECT_EQ(list(std::string("pi"), std::nullopt)->provider, AiProvider::OpenAI);
  EXPECT_TRUE(stored("pi_model_catalog").has_value());
  // Codex was never requested in this test, so its key must still be absent: each program has a
  // key of its own.
  EXPECT_FALSE(stored("codex_model_catalog").has_value());
  const auto unknown = list(std::string("Pi"), std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "unknown coding agent `Pi`");
}

// A failed fetch is still a successful command: the error travels inside the catalogue, next to
// whatever models were known before.
TEST_F(ModelCatalogCommand, FailuresKeepThePreviousModelsAndStoreNothing) {
  installed_ = false;
  // Nothing was ever fetched, so there are no models to keep and no fetch time.
  auto missing = list(std::string("pi"), std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (ModelCatalog{"pi", AiProvider::OpenAI, {}, std::nullopt,
                                    "Install pi to list the models available to its picker."}));
  EXPECT_FALSE(stored("pi_model_catalog").has_value());

  installed_ = true;
  calvorine_core::util::pin_clock(77);
  ASSERT_TRUE(list(std::string("codex"), std::nullopt));
  program_error_ = "Codex closed before returning its model list";
  // Forced, because the catalogue fetched a moment ago at the same pinned time is still fresh and
  // would be answered without asking the program.
  auto failed = list(std::string("codex"), true);
  ASSERT_TRUE(failed);
  // The models and the time 77 both come from the earlier fetch, so the failure does not make the
  // old list look newer than it is.
  EXPECT_EQ(*failed, (ModelCatalog{"codex", AiProvider::OpenAI, {{"gpt-a", "GPT A"}}, 77,
                                   "Codex closed before returning its model list"}));
  // The stored one has no error.
  EXPECT_EQ(catalog::cached_model_catalog(*state_, Program::Codex, AiProvider::OpenAI)->error, std::nullopt);
}

// An empty list from the program counts as a failure and leads to the Models API, but only once a
// key is stored.
TEST_F(ModelCatalogCommand, ClaudeFallsBackToTheModelsApiOnlyWithAKey) {
  program_models_[0] = {};
  auto without_key = list(std::string("claude"), std::nullopt);
  ASSERT_TRUE(without_key);
  EXPECT_EQ(without_key->error, "Claude Code listed no models.");
  EXPECT_TRUE(asked_with_.empty());

  // Stored with blanks around it; the header the server records below shows that it is sent
  // trimmed.
  ok("set_ai_api_key", "{\"provider\":\"anthropic\",\"apiKey\":\" sk-ant \"}");
  auto with_key = list(std::string("claude"), true);
  ASSERT_TRUE(with_key);
  EXPECT_EQ(with_key->models, (Models{{"claude-x-1", "Claude X 1"}}));
  EXPECT_EQ(with_key->error, std::nullopt);
  EXPECT_EQ(asked_with_, (std::vector<std::string>{"sk-ant"}));

  models_status_ = 401;
  models_body_ = "{\"error\":{\"message\":\"invalid x-api-key\"}}";
  program_error_ = "Claude Code closed before returning its model list";
  auto both_failed = list(std::string("claude"), true);
  ASSERT_TRUE(both_failed);
  // When both ways fail the two errors are joined by a space, the program's own first.
  EXPECT_EQ(both_failed->error,
            "Claude Code closed before returning its model list Anthropic Models API returned 401: invalid x-api-key");
  // These models came from the Models API in the step before, so its answers are kept for later
  // failures just like the program's.
  EXPECT_EQ(both_failed->models, (Models{{"claude-x-1", "Claude X 1"}}));
}

TEST_F(ModelCatalogCommand, TheCommandAnswersTheCatalogueAsJson) {
  // Through the table with the real program lookup: whatever is installed here, the answer is a
  // catalogue of claude paired with Anthropic.
  const json::Value answer = ok("list_ai_models", "{\"forceRefresh\":null}");
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.find("harness")->as_string(), "claude");
  EXPECT_EQ(answer.find("provider")->as_string(), "anthropic");
  EXPECT_TRUE(answer.find("models")->is_array());
  EXPECT_EQ(refused("list_ai_models", "{\"harness\":\"Codex\"}"), "unknown coding agent `Codex`");
}

// At start-up each program's kept catalogue is looked at once: a fresh one stays, a stale or missing
// one is fetched behind, and the windows hear "models://updated" only for one that changed.
TEST_F(ModelCatalogCommand, StartUpRefreshesWhatIsStaleOrMissingAndAnnouncesChanges) {
  const std::int64_t now = 50'000'000'000;
  calvorine_core::util::pin_clock(now);
  // The lambda returns nothing, as a fatal assertion requires. Such a failure leaves only the
  // lambda and not the test.
  const auto keep = [&](const ModelCatalog& c, const std::string& key) {
    std::string text;
    catalog::write_json(text, c);
    ASSERT_TRUE(calvorine_lib::store::registry::set_app_setting(reg_->connection(), key, text));
  };
  // claude: fetched an hour ago. codex: a day old, and the program still lists the same models.
  keep({"claude", AiProvider::Anthropic, {{"claude-old", "Claude Old"}}, now - 3'600'000, std::nullopt},
       "anthropic_model_catalog");
  // Exactly at the limit and therefore stale, while the claude catalogue above is only 3'600'000
  // ms old and stays fresh.
  keep({"codex", AiProvider::OpenAI, {{"gpt-a", "GPT A"}}, now - catalog::kStaleAfterMs, std::nullopt},
       "codex_model_catalog");
  // pi: nothing kept.
  calvorine_lib::ai_bindings::warm_model_catalogs(*app_, sources_);

  const auto announced = [&] {
    std::vector<calvorine_lib::shell::RecordingShell::Emitted> out;
    for (auto& e : shell_.emitted()) {
      if (e.event == "models://updated") out.push_back(e);
    }
    return out;
  };
  // The deadline uses the steady clock because the program's own clock is pinned and would never
  // reach it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto refreshed = [&] {
    std::lock_guard lock(mu_);
    return asked_.size() == 2;
  };
  // Codex finds the same models and so is never announced; the new fetch time in its stored text
  // is the only sign that its refresh has finished. On a timeout the loop simply ends and the
  // checks below report what is missing.
  while ((announced().empty() || !refreshed() || !stored("codex_model_catalog")->contains(std::to_string(now))) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever else would have been sent is sent by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // The two refreshes run side by side on the job pool, in either order.
    std::lock_guard lock(mu_);
    // Sorted as a copy, since the order in which the two refreshes asked is not fixed.
    std::vector<std::string> asked = asked_;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"codex", "pi"}));
  }
  const auto sent = announced();
  // Only pi is announced: it had no earlier catalogue, while codex differs from its kept one in
  // the fetch time alone.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "*");
  EXPECT_EQ(sent[0].payload, json::parse("{\"harness\":\"pi\",\"provider\":\"openai\",\"models\":[{\"id\":\"x/y\","
                                          "\"displayName\":\"x/y\"}],\"fetchedAt\":" + std::to_string(now) +
                                          ",\"error\":null}")
                                   .value());
  // Both fetched catalogues are kept; the fresh claude one was left as it was.
  EXPECT_NE(stored("pi_model_catalog")->find("x/y"), std::string::npos);
  // The program would have listed claude-a, so the old name still being there shows that claude
  // was not fetched again.
  EXPECT_NE(stored("anthropic_model_catalog")->find("claude-old"), std::string::npos);
}

}  // namespace
}  // namespace calvorine_test
