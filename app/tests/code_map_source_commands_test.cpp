// The code map's data model and source windows through the command table, on Debian's
// regex-syntax crate in a scratch repository: the answers against the index's own view, the memo
// shared by every name of a commit, links with UTF-16 columns, and the argument refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "code_map_service/service.h"
#include "data_model/view.h"
#include "facade/index.h"
#include "link_commands_fixture.h"
#include "support.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace ix = calvorine_index::testing;

// Checks the data model and source window commands on real library code and on small files written
// for one edge case each. A test fills a scratch repository, commits it, registers it with
// `project_with` and then builds requests from the folder name stored there. Expected lines and
// columns are mostly worked out from the files on disk, so they do not depend on fixed positions
// in the crate. The last test blocks the index's cache file to see how a window fails without it.
const fs::path kCrate = "/usr/share/cargo/registry/regex-syntax-0.6.27";
// The path inside the scratch repository, where the crate is copied under `regex-syntax`; it is
// not relative to `kCrate`.
const char* kAst = "regex-syntax/src/ast/mod.rs";

// UTF-16 code units in a UTF-8 text: one per character, two for those beyond the basic plane.
std::uint32_t utf16_units(std::string_view s) {
  // Expects valid UTF-8. Bytes of the form 10xxxxxx continue a character and are skipped. A lead
  // byte from 0xF0 up starts a four-byte character, which takes a surrogate pair in UTF-16 and so
  // adds a second unit.
  std::uint32_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// `project_with` must run before the request builders: it sets `name_`, the folder name that they
// send as `repo`.
class CodeMapSourceCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a missing crate is reported
    // once, here.
    ASSERT_TRUE(fs::exists(kCrate / "src/ast/mod.rs")) << "Debian's regex-syntax crate is not installed";
  }
  std::string project_with(const ix::ScratchRepo& repo) {
    name_ = fs::path(repo.path()).filename().string();
    return text_of(ok("create_project", R"({"name":"Real","key":"REAL","repoPaths":[)" + quote(repo.path()) + "]}"),
                   "id");
  }
  // `from` and `to` are line numbers and go in unquoted; the revision and the path are quoted as
  // strings.
  std::string source_args(const std::string& p, const std::string& rev, const std::string& path, const std::string& from,
                          const std::string& to) {
    return R"({"projectId":")" + p + R"(","repo":")" + name_ + R"(","rev":)" + quote(rev) + R"(,"path":)" + quote(path) +
           R"(,"from":)" + from + R"(,"to":)" + to + "}";
  }
  // Here `from` and `to` are revisions, so unlike in `source_args` they are quoted.
  std::string change_args(const std::string& p, const std::string& from, const std::string& to) {
    return R"({"projectId":")" + p + R"(","repo":")" + name_ + R"(","from":)" + quote(from) + R"(,"to":)" + quote(to) +
           "}";
  }
  std::string name_;
};

TEST_F(CodeMapSourceCommands, DataModelOfAFieldAddedToARealType) {
  ix::ScratchRepo repo;
  repo.copy_in(kCrate, "regex-syntax");
  const std::string base = repo.commit("real code");
  repo.git({"tag", "before"});
  const fs::path ast = fs::path(repo.path()) / kAst;
  std::string text = ix::read_file(ast);
  // The search text ends with the newline, so the insertion point is the start of the next line
  // and the new field gets a line to itself.
  const std::string anchor = "    pub column: usize,\n";
  const auto at = text.find(anchor);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + anchor.size(), "    pub depth: usize,\n");
  // The temporary stream closes at the semicolon, so the edit is on disk before `commit` runs.
  std::ofstream(ast, std::ios::binary) << text;
  const std::string head = repo.commit("a field");
  const auto p = project_with(repo);

  auto& memo = calvorine_lib::code_map::data_models();
  const std::size_t before = memo.builds();
  auto answer = call("code_map_data_model", change_args(p, base, head));
  ASSERT_TRUE(answer.ok) << answer.json;
  // The command answers the index's own view of the change, unchanged.
  auto index = calvorine_index::Index::open(repo.path());
  ASSERT_TRUE(index);
  // A second index is opened on the same repository and asked directly. Comparing the full text
  // shows that the command passes the view on without reshaping it.
  auto direct = calvorine_index::data_model::data_model(*index, base, head);
  ASSERT_TRUE(direct) << direct.error().display();
  EXPECT_EQ(answer.json, calvorine_index::data_model::to_json(*direct));
  EXPECT_TRUE(answer.json.starts_with(R"({"base":")" + base + R"(","head":")" + head + R"(","types":[)"))
      << answer.json.substr(0, 200);
  // Definition ids contain the line, which is looked up in the file to stay right if the crate's
  // text differs. The added field lies below the struct's opening line and does not move it.
  const std::string position =
      std::string(kAst) + "#Position@" + std::to_string(ix::line_of(ast, "pub struct Position {"));
  EXPECT_NE(answer.json.find(R"({"id":")" + position + R"(")"), std::string::npos) << position;
  // Lines are given with their indentation.
  EXPECT_NE(answer.json.find(R"("text":"    pub depth: usize,")"), std::string::npos);
  EXPECT_EQ(memo.builds(), before + 1);
  // A tag and a branch naming the same commits are answered from the memo.
  auto again = call("code_map_data_model", change_args(p, "before", "main"));
  EXPECT_EQ(again.json, answer.json);
  EXPECT_EQ(memo.builds(), before + 1);

  struct Case {
    std::string args, want;
  };
  // The cases cover bad revisions on either side, an unknown repository, a value of the wrong type
  // and a missing key. None of them may reach a build, as the counter shows afterwards.
  const std::vector<Case> refused = {
      {change_args(p, "nope", head), "`nope` names no commit in this repo"},
      {change_args(p, base, "--output=x"), "`--output=x` names no commit in this repo"},
      {change_args(p, base, "HEAD^{tree}"), "`HEAD^{tree}` names no commit in this repo"},
      {R"({"projectId":")" + p + R"(","repo":"elsewhere","from":"main","to":"main"})",
       "this Project has no repo called `elsewhere`"},
      {R"({"projectId":")" + p + R"(","repo":")" + name_ + R"(","from":1,"to":"main"})",
       "invalid args `from` for command `code_map_data_model`: invalid type: integer `1`, expected a string"},
      {R"({"projectId":")" + p + R"(","repo":")" + name_ + R"(","from":"main"})",
       "invalid args `to` for command `code_map_data_model`: command code_map_data_model missing required key to"},
  };
  for (const Case& c : refused) EXPECT_EQ(refusal("code_map_data_model", c.args), c.want) << c.args;
  EXPECT_EQ(memo.builds(), before + 1);
}

TEST_F(CodeMapSourceCommands, SourceWindowLinksNamesToTheirDefinitions) {
  ix::ScratchRepo repo;
  repo.copy_in(kCrate, "regex-syntax");
  // Characters of one, two and three UTF-8 bytes and one beyond the basic plane before a call.
  const std::string wide_caller = "    let _ = \"é€😀\"; step()";
  repo.write("wide.rs", "pub fn step() -> u32 {\n    1\n}\npub fn caller() -> u32 {\n" + wide_caller + "\n}\n");
  const std::string id = repo.commit("real code");
  const auto p = project_with(repo);
  const fs::path ast = fs::path(repo.path()) / kAst;
  const std::size_t span = ix::line_of(ast, "pub struct Span {");
  const std::size_t start_field = ix::line_of(ast, "    pub start: Position,");
  const std::string position =
      std::string(kAst) + "#Position@" + std::to_string(ix::line_of(ast, "pub struct Position {"));

  // Both ends are inclusive, so this asks for five lines starting at the struct.
  auto v = ok("code_map_source", source_args(p, "main", kAst, std::to_string(span), std::to_string(span + 4)));
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.find("start")->as_u64(), span);
  std::ifstream in(ast);
  std::vector<std::string> file_lines;
  for (std::string line; std::getline(in, line);) file_lines.push_back(line);
  const auto& lines = v.find("lines")->as_array();
  ASSERT_EQ(lines.size(), 5u);
  // `file_lines` counts from zero and the window from one, so window line `i` stands at `span - 1
  // + i`.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].as_string(), file_lines[span - 1 + i]);
  EXPECT_TRUE(v.find("sites")->as_array().empty());
  EXPECT_FALSE(v.find("clipped")->as_bool());
  bool linked = false;
  for (const auto& link : v.find("links")->as_array()) {
    EXPECT_GE(link.find("line")->as_u64(), span);
    EXPECT_LE(link.find("line")->as_u64(), span + 4);
    // The bounds above apply to each link; the column checks apply only to the field's link to
    // `Position`. Other links in the window are passed over.
    if (link.find("line")->as_u64() != start_field || link.find("to")->as_string() != position) continue;
    linked = true;
    // Columns count from zero and `end` lies just past the name, eight letters on for `Position`.
    // The byte offset serves as the column because the line has no wider characters.
    const auto col = file_lines[start_field - 1].find("Position");
    EXPECT_EQ(link.find("col")->as_u64(), col);
    EXPECT_EQ(link.find("end")->as_u64(), col + 8);
  }
  // The column checks sit inside the loop and would be skipped without a sound if the link were
  // missing, so the flag is checked too.
  EXPECT_TRUE(linked) << calvorine_core::json::to_text(v);
  const auto* defs = v.find("defs");
  // `defs` is keyed by the same id that a link gives in `to`, so a reader can go from a link to
  // its definition.
  ASSERT_NE(defs->find(position), nullptr) << calvorine_core::json::to_text(*defs);
  EXPECT_EQ(defs->find(position)->find("name")->as_string(), "Position");

  // Columns count UTF-16 units, not bytes.
  auto wide = ok("code_map_source", source_args(p, id, "wide.rs", "0", "6"));
  EXPECT_EQ(wide.find("start")->as_u64(), 1u);
  bool step_linked = false;
  for (const auto& link : wide.find("links")->as_array()) {
    if (link.find("line")->as_u64() != 5) continue;
    step_linked = true;
    // The call starts at unit 20 but at byte 25: the three wide characters take 4 units and 9
    // bytes. The link therefore covers 20 to 24, the name without its brackets.
    const auto units = utf16_units(wide_caller.substr(0, wide_caller.find("step()")));
    EXPECT_EQ(link.find("col")->as_u64(), units);
    EXPECT_EQ(link.find("end")->as_u64(), units + 4);
    EXPECT_EQ(link.find("to")->as_string(), "wide.rs#step@1");
  }
  EXPECT_TRUE(step_linked) << calvorine_core::json::to_text(wide);
}

// A file opening with a byte order mark shows its first line without it, with the link's columns
// and the linked definition's signature read against what is shown.
TEST_F(CodeMapSourceCommands, TheFirstLineOfAFileWithAByteOrderMarkShowsNoMark) {
  ix::ScratchRepo repo;
  const std::string first = "pub fn step() -> u32 { 1 } pub fn caller() -> u32 { step() }";
  repo.write("bom.rs", "\xEF\xBB\xBF" + first + "\npub fn other() -> u32 { step() }\n");
  repo.commit("files");
  const auto p = project_with(repo);
  auto v = ok("code_map_source", source_args(p, "main", "bom.rs", "1", "2"));
  ASSERT_TRUE(v.is_object());
  const auto& lines = v.find("lines")->as_array();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].as_string(), first);
  std::vector<std::string> places;
  for (const auto& link : v.find("links")->as_array()) {
    // Keeps only the links to `step` and writes each as line, start and end, so one comparison
    // checks their number, order and columns.
    if (link.find("to")->as_string() != "bom.rs#step@1") continue;
    const std::uint64_t line = link.find("line")->as_u64();
    places.push_back(std::to_string(line) + ":" + std::to_string(link.find("col")->as_u64()) + "-" +
                     std::to_string(link.find("end")->as_u64()));
  }
  // Searches from the right, because `step()` also occurs in the definition at column 7. The call
  // is at 52, which gives "1:52-56".
  const std::size_t call = first.rfind("step()");
  EXPECT_EQ(places, (std::vector<std::string>{"1:" + std::to_string(call) + "-" + std::to_string(call + 4), "2:24-28"}))
      << calvorine_core::json::to_text(v);
  const auto* step = v.find("defs")->find("bom.rs#step@1");
  ASSERT_NE(step, nullptr) << calvorine_core::json::to_text(v);
  // The definition and its caller share a line, so the signature is the entire line, again without
  // the mark.
  EXPECT_EQ(step->find("sig")->as_string(), first);
}

TEST_F(CodeMapSourceCommands, SourceWindowBoundsAndRefusals) {
  ix::ScratchRepo repo;
  std::string big;
  // Each line carries its own number and the file has exactly 1600 of them, 100 more than one
  // window can hold.
  for (int i = 1; i <= 1600; ++i) big += "line " + std::to_string(i) + "\n";
  repo.write("big.txt", big);
  repo.write("lib.rs", "pub fn step() -> u32 {\n    1\n}\npub fn caller() -> u32 {\n    step()\n}\n");
  repo.commit("files");
  const auto p = project_with(repo);

  struct Window {
    const char* from;
    const char* to;
    std::uint64_t start;
    std::size_t lines;
    bool clipped;
  };
  const std::vector<Window> windows = {
      {"0", "3", 1, 3, false},          // from 0 starts at the first line
      {"1599", "1600", 1599, 2, false}, // the last lines, asked exactly
      {"1599", "1700", 1599, 2, true},  // the file ends before "to"
      {"1", "1600", 1, 1500, true},     // the 1,500-line bound
  };
  for (const Window& w : windows) {
    auto v = ok("code_map_source", source_args(p, "main", "big.txt", w.from, w.to));
    EXPECT_EQ(v.find("start")->as_u64(), w.start) << w.from << ".." << w.to;
    EXPECT_EQ(v.find("lines")->as_array().size(), w.lines) << w.from << ".." << w.to;
    EXPECT_EQ(v.find("clipped")->as_bool(), w.clipped) << w.from << ".." << w.to;
    EXPECT_EQ(calvorine_core::json::to_text(*v.find("links")), "[]");
  }

  // An unfinished request: the cases add the remaining members and the closing brace, so they can
  // leave out `to` or send a `from` of the wrong type.
  const std::string stem = R"({"projectId":")" + p + R"(","repo":")" + name_ + R"(","rev":"main","path":"lib.rs")";
  struct Case {
    std::string args, want;
  };
  // A number in quotation marks is not converted. For a missing path the text shows eight
  // characters of the commit id even though `main` was asked, while `impact_source` repeats the
  // branch name.
  const std::vector<Case> refused = {
      {stem + R"(,"from":"1","to":2})",
       "invalid args `from` for command `code_map_source`: invalid type: string \"1\", expected u64"},
      {stem + R"(,"from":1})",
       "invalid args `to` for command `code_map_source`: command code_map_source missing required key to"},
      {source_args(p, "nope", "lib.rs", "1", "2"), "`nope` names no commit in this repo"},
      {source_args(p, "main", "absent.rs", "1", "2"), "`absent.rs` is not in " + git_out(repo.path(), {"rev-parse", "main"}).substr(0, 8)},
  };
  for (const Case& c : refused) EXPECT_EQ(refusal("code_map_source", c.args), c.want) << c.args;
  for (const char* bad : {"-1", "2.5"}) {
    const std::string why = refusal("code_map_source", stem + R"(,"from":)" + bad + R"(,"to":2})");
    // The minus sign picks the expected text: -1 is an integer outside the range, and 2.5 is not
    // an integer.
    EXPECT_TRUE(why.starts_with(std::string("invalid args `from` for command `code_map_source`: ") +
                                (bad[0] == '-' ? "invalid value" : "invalid type")))
        << why;
  }

  // A source file's window is linked: the empty links above are those of plain text.
  auto linked = ok("code_map_source", source_args(p, "main", "lib.rs", "1", "6"));
  EXPECT_NE(calvorine_core::json::to_text(*linked.find("links")), "[]");
}

// The window is read through the code index, so an index that cannot be opened fails the window
// with the same text the impact view's caller source gives.
TEST_F(CodeMapSourceCommands, AnIndexThatCannotOpenFailsTheWindow) {
  ix::ScratchRepo repo;
  repo.write("lib.rs", "pub fn step() -> u32 {\n    1\n}\n");
  repo.commit("files");
  const auto p = project_with(repo);
  // The cache file's place taken by a folder.
  fs::create_directories(fs::path(repo.path()) / ".git" / "calvorine" / "index.sqlite3" / "taken");
  // Confirms the premise first: with a folder where the cache file belongs, opening the index
  // directly fails as well.
  ASSERT_FALSE(calvorine_index::Index::open(repo.path()));
  const std::string why = refusal("code_map_source", source_args(p, "main", "lib.rs", "1", "3"));
  // Only the prefix is fixed, since the rest of the text comes from the failure underneath.
  EXPECT_TRUE(why.starts_with("repo index: index cache: ")) << why;
  const std::string peek = R"({"projectId":")" + p + R"(","repo":")" + name_ +
                           R"(","rev":"main","path":"lib.rs","from":1,"to":3,"callee":null})";
  // Here the full text is compared, so changing the wording of one command's index failure means
  // changing the other's.
  EXPECT_EQ(refusal("impact_source", peek), why);
}

}  // namespace
}  // namespace calvorine_test
