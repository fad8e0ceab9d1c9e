// The real typescript-language-server (pinned in tools/typescript-language-server) on the
// program's own interface sources copied into a scratch repository: found by discovery in the
// project's node_modules, a diagnostic for an error put in on purpose, a jump to a definition in
// another file, and the idle stop once the last editor has left.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "discovery/discovery.h"
#include "editor/lsp/registry.h"
#include "env_vars.h"
#include "json/source.h"
#include "lsp_fake_server.h"
#include "process/spawn.h"

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace lsp = calvorine_machine::editor::lsp;
using calvorine_test::lsp::RecordingHost;

// Starts the real language server through the registry and talks to it in JSON-RPC messages, as an
// editor would. SetUp builds and commits a scratch repository whose probe file holds one type
// error and one call into another file. The test attaches a workspace, ensures a server and waits
// for it to be ready before opening the document and asking for the definition. Everything the
// server says arrives as events on host_, which the waiting helpers filter. Releasing the
// workspace leads to the idle stop, seen in the status event, the registry and the process id.
const fs::path kSourceTree = fs::path(CALVORINE_MACHINE_TEST_DATA) / ".." / ".." / "..";

class LspTypeScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path installed = kSourceTree / "tools/typescript-language-server/node_modules";
    // A fatal failure here skips the test body, but TearDown still runs, with registry_ not yet
    // created.
    ASSERT_TRUE(fs::exists(installed / ".bin/typescript-language-server"))
        << "run scripts/install-deps: the pinned server is not installed in " << installed;
    char pattern[] = "/tmp/calvorine-lsp-ts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // File URIs are compared as text further down, so the root must already be free of symbolic
    // links.
    root_ = fs::canonical(pattern);
    repo_ = root_ / "ui";
    fs::create_directories(repo_);
    fs::copy(kSourceTree / "ui/src", repo_ / "src", fs::copy_options::recursive);
    fs::copy_file(kSourceTree / "ui/tsconfig.json", repo_ / "tsconfig.json");
    // A link spares copying the whole installation, and remove_all deletes the link without
    // following it, so the installed server survives the teardown.
    fs::create_directory_symlink(fs::canonical(installed), repo_ / "node_modules");
    std::ofstream(repo_ / "src/probeTarget.ts") << "export function probeTarget(): number {\n  return 1;\n}\n";
    probe_text_ =
        "import { probeTarget } from './probeTarget';\n"
        "export const wrong: number = 'text';\n"
        "export const used = probeTarget();\n";
    std::ofstream(repo_ / "src/probe.ts") << probe_text_;
    git({"init", "-q"});
    git({"add", "-A"});
    // The identity is given for this one command, so the commit also works on a machine with no
    // git user configured.
    git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "copy"});
    // No login shell: discovery searches this process's PATH (where node is) after the project.
    env_.set("SHELL", (root_ / "no-shell").string());
    calvorine_machine::discovery::forget_login_env();
  }
  void TearDown() override {
    // Servers are stopped first, while the folder they work in still exists. The pointer is null
    // if SetUp failed or the test never got as far as creating the registry.
    if (registry_) registry_->stop_all();
    calvorine_machine::discovery::forget_login_env();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Runs git in repo_ from an argument list, so no shell quoting is involved. A failure shows
  // git's stderr if it ran, and the spawn error if it did not.
  void git(std::vector<std::string> args) {
    calvorine_core::process::Command c;
    c.argv = {"git", "-C", repo_.string()};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto out = calvorine_core::process::run(c);
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
  }
  json::Value message(std::string_view text) { return *json::parse(text); }
  // The first message from the server that `match` takes, or null.
  json::Value wait_message(const std::function<bool(const json::Value&)>& match) {
    // The name is tested first, so match sees only server messages and the lookup of "message" is
    // not tried on status events.
    const auto payload = host_->wait_for(
        [&](const std::string& name, const json::Value& p) { return name == "editor://lsp" && match(*p.find("message")); },
        std::chrono::seconds(90));
    // A timeout comes back as null and is passed on; otherwise the message is unwrapped from its
    // event.
    return payload.is_null() ? payload : *payload.find("message");
  }

  fs::path root_, repo_;
  std::string probe_text_;
  calvorine_machine::test_env::Env env_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<lsp::registry::Registry> registry_;
};

TEST_F(LspTypeScript, DiagnosesAnErrorJumpsToADefinitionAndStopsWhenIdle) {
  // The one second is the idle delay used at the end of the test. The last argument passes on the
  // permission to run the project's own programs, needed here because the server lies in the
  // repository's node_modules.
  registry_ = lsp::registry::Registry::create(std::chrono::seconds(1), [](const auto& spec, const fs::path& root, bool own) {
    return lsp::servers::resolve(spec, root, own);
  });
  registry_->attach("workspace:p:t");
  const auto info = registry_->ensure("workspace:p:t", {"ui", repo_.string(), true}, "typescript", "editor-1", host_);
  ASSERT_TRUE(info);
  // Waits for any status past starting and indexing, not just for ready, so that a failed start
  // ends the wait at once and is printed by the next check.
  const auto ready = host_->wait_for(
      [](const std::string& name, const json::Value& p) {
        const auto& kind = p.find("status")->find("kind")->as_string();
        return name == "editor://lsp-status" && kind != "starting" && kind != "indexing";
      },
      std::chrono::seconds(90));
  ASSERT_EQ(json::to_string(*ready.find("status")), R"({"kind":"ready"})") << json::to_string(ready);
  EXPECT_TRUE(ready.find("capabilities")->find("definitionProvider"));
  pid_t pid = -1;
  {
    auto server = registry_->find(info->server_key);
    // The child is read under the server's mutex, and the block ends the lock before any waiting
    // begins. The pid is noted now because the registry no longer has the server after the stop.
    std::lock_guard lock(server->shared().mutex);
    pid = server->shared().state.child->pid();
  }

  const std::string uri = lsp::file_uri((repo_ / "src/probe.ts").string());
  json::Object doc{{"uri", uri}, {"languageId", "typescript"}, {"version", 1}, {"text", probe_text_}};
  registry_->send(info->server_key,
                  json::Value::object({{"jsonrpc", "2.0"},
                                       {"method", "textDocument/didOpen"},
                                       {"params", json::Value::object({{"textDocument", json::Value::object(doc)}})}}));
  // Skips messages without a method, other files, and empty lists, which a server may publish
  // before it has found anything.
  const auto diagnostics = wait_message([&](const json::Value& m) {
    const json::Value* method = m.find("method");
    if (!method || method->as_string() != "textDocument/publishDiagnostics") return false;
    if (m.find("params")->find("uri")->as_string() != uri) return false;
    return !m.find("params")->find("diagnostics")->as_array().empty();
  });
  ASSERT_FALSE(diagnostics.is_null()) << "no diagnostics for " << uri;
  const auto& found = diagnostics.find("params")->find("diagnostics")->as_array();
  ASSERT_EQ(found.size(), 1u) << json::to_string(diagnostics);
  EXPECT_EQ(found[0].find("code")->as_u64(), 2322u);
  EXPECT_EQ(found[0].find("range")->find("start")->find("line")->as_u64(), 1u);

  registry_->send(info->server_key, message(R"({"jsonrpc":"2.0","id":41,"method":"textDocument/definition","params":{
      "textDocument":{"uri":")" + uri + R"("},"position":{"line":2,"character":22}}})"));
  const auto answer = wait_message([](const json::Value& m) {
    const json::Value* id = m.find("id");
    // The kind is checked before the number is read, since an id in the protocol may also be a
    // string.
    return id && id->kind() == json::Kind::U64 && id->as_u64() == 41;
  });
  ASSERT_FALSE(answer.is_null());
  const auto& targets = answer.find("result")->as_array();
  ASSERT_FALSE(targets.empty()) << json::to_string(answer);
  // The protocol allows two forms of answer, a link with targetUri or a plain location with uri,
  // and either is accepted.
  const json::Value* target = targets[0].find("targetUri") ? targets[0].find("targetUri") : targets[0].find("uri");
  EXPECT_EQ(target->as_string(), lsp::file_uri((repo_ / "src/probeTarget.ts").string()));

  // The only editor leaves: a second later the server is stopped and its process is gone.
  registry_->release("workspace:p:t");
  EXPECT_FALSE(host_->wait_status("stopped", std::chrono::seconds(20)).is_null());
  EXPECT_EQ(registry_->find(info->server_key), nullptr);
  // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
  // was not waited for would still exist, so this also requires that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
