// What the code-index tools say about what they did not read, as an agent reads it over the tool
// server's HTTP endpoint: every file left out named with why in every tool's answer, a byte order
// mark kept out of a signature, and a committed path holding a line break written on one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcp_fixture.h"
#include "tool_handlers/tool_wiring.h"
#include "tool_post.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Commits one small repository with a source file for each edge case, clones it into the task's
// workspace and serves it over HTTP, so both tests read the same answers an agent would get. The
// file names, line numbers and function names written in SetUp are quoted in the expectations
// below; change them together.
class McpIndexNotes : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    calvorine_lib::mcp::install_agent_tools();
    const fs::path src = dir_ / "src" / "web";
    fs::create_directories(src);
    git_in(src, {"init", "-q", "-b", "main"});
    write(src / "a.ts", "export function alpha(): number {\n  return 1;\n}\n");
    write(src / "uses.ts", "import { alpha } from './a';\nexport function useAlpha(): number {\n  return alpha();\n}\n");
    // The NUL is appended as a char because one inside the literal would end the string there. The
    // function stands before it, so a search that finds no `afterOneNul` shows that the whole file
    // was skipped, not just its tail.
    write(src / "nul.ts", std::string("export function afterOneNul(): number {\n  return alpha();\n}\n// ") + '\0' + "\n");
    // Each filler line is 100 bytes (3 + 96 + the line break), and the loop stops at the first
    // size above 4 MiB, so the file is over the limit by 100 bytes at most.
    std::string big = "export function inBigFile(): number {\n  return alpha();\n}\n";
    while (big.size() <= 4 * 1024 * 1024) big += "// " + std::string(96, 'x') + "\n";
    write(src / "big.ts", big);
    // The literal is split after the mark because a hex escape takes every hex digit that follows,
    // and the `e` of `export` is one.
    write(src / "bom.ts", "\xEF\xBB\xBF" "export function withBom(): number {\n  return 2;\n}\n");
    write(src / "odd\nname.ts", "import { alpha } from './a';\nexport function oddly(): number {\n  return alpha();\n}\n");
    git_in(src, {"add", "-A"});
    git_in(src, {"commit", "-q", "-m", "files"});
    project_ = add_project("VOQ", {src.string()});
    task_ = add_task(project_);
    const fs::path workspace = dir_ / "data" / "workspaces" / task_;
    fs::create_directories(workspace);
    // A clone carries only committed files, so the commit has to come first. The directory name
    // `web` is the one the answers open with.
    git_in(workspace, {"clone", "-q", src.string(), (workspace / "web").string()});
    port_ = start_tool_server();
    ASSERT_NE(port_, 0);
    state_->register_token("tok", TaskScope{project_, task_, std::nullopt, SessionKind::Coding});
  }
  // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
  // statement, so the content is on disk before git reads it.
  static void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

  // Uses EXPECT because ASSERT needs a void function; after a failure the text is still returned
  // and the caller's checks run on it.
  std::string call(const std::string& tool, const std::string& arguments) {
    const auto p = post_tool_call(port_, "tok", tool, arguments, 300);
    EXPECT_TRUE(p.answered && !p.rpc_error && !p.tool_error) << tool << ": " << p.text;
    return p.text;
  }

  std::string project_, task_;
  std::uint16_t port_ = 0;
};

TEST_F(McpIndexNotes, EveryToolNamesTheFilesItLeftOutAndWhy) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* opening;  // the answer's start, before the notes
  } cases[] = {
      {"find_symbol", R"({"name":"afterOneNul"})",
       "No definition named `afterOneNul`, or containing it, in the committed code of web."},
      {"find_symbol", R"({"name":"inBigFile"})",
       "No definition named `inBigFile`, or containing it, in the committed code of web."},
      {"find_symbol", R"({"name":"alpha"})", "web at "},
      {"references", R"({"name":"alpha"})", "web at "},
      {"repo_map", R"({})", "web at "},
      {"impact", R"({"symbols":["a.ts#alpha"]})", "web at "},
  };
  for (const Case& c : cases) {
    const std::string text = call(c.tool, c.arguments);
    EXPECT_TRUE(text.starts_with(c.opening)) << c.tool << " " << c.arguments << "\n" << text;
    // impact's notes stand inside its repository's part; the others name the repository.
    const std::string note = std::string(c.tool) == "impact" ? "\nNote: " : "\nNote: web: ";
    // The note begins with a line break, so each one must start its own line.
    EXPECT_NE(text.find(note + "nul.ts: not parsed: it is not text"), std::string::npos) << c.tool << "\n" << text;
    // The match stops at the parenthesis, leaving the text after it free to change.
    EXPECT_NE(text.find(note + "big.ts: not parsed: it is larger than 4 MiB ("), std::string::npos)
        << c.tool << "\n" << text;
  }
}

TEST_F(McpIndexNotes, SignaturesLeaveOutTheByteOrderMarkAndOddPathsStayOnOneLine) {
  const std::string bom = call("find_symbol", R"({"name":"withBom"})");
  EXPECT_NE(bom.find("\nbom.ts:1  function withBom  ("), std::string::npos) << bom;
  EXPECT_NE(bom.find("\n    export function withBom(): number {\n"), std::string::npos) << bom;
  EXPECT_EQ(bom.find("\xEF\xBB\xBF"), std::string::npos) << bom;
  const std::string refs = call("references", R"({"name":"withBom"})");
  EXPECT_NE(refs.find("\n    export function withBom(): number {\n"), std::string::npos) << refs;
  EXPECT_EQ(refs.find("\xEF\xBB\xBF"), std::string::npos) << refs;

  const std::string odd = call("find_symbol", R"({"name":"oddly"})");
  // The doubled backslash expects a quoted path with a backslash and an `n` in it, not a real line
  // break.
  EXPECT_NE(odd.find("\n\"odd\\nname.ts\":2  function oddly  ("), std::string::npos) << odd;
  const std::string callers = call("references", R"({"name":"alpha"})");
  EXPECT_NE(callers.find(" \"odd\\nname.ts\":2 oddly — "), std::string::npos) << callers;
  // The same name with its real line break must appear nowhere in the answer.
  EXPECT_EQ(callers.find("odd\nname.ts"), std::string::npos) << callers;
  const std::string map = call("repo_map", R"({"max_tokens":4000})");
  EXPECT_NE(map.find("\n\"odd\\nname.ts\"\n"), std::string::npos) << map;
  EXPECT_EQ(map.find("\xEF\xBB\xBF"), std::string::npos) << map;
  const std::string reached = call("impact", R"({"symbols":["a.ts#alpha"],"limit":20})");
  EXPECT_NE(reached.find(" \"odd\\nname.ts\":2 oddly  ← alpha\n"), std::string::npos) << reached;
}

}  // namespace
}  // namespace calvorine_test
