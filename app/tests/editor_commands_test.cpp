// The editor's commands through the command table: locations opened on real repositories and a
// task's worktree, the root a command names, files read and saved, and the git panel's round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "domain/payloads/sessions_runs.h"
#include "editor/files.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;

// The helpers write the argument text by hand, so a test decides the spelling and the order of the
// members the command reads. They draw on repo_ and pid_, which are empty until SetUp has run.
class EditorCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The repository comes before the project because its path goes into repoPaths. The id in the
    // answer is kept, since the locations below name the project by it.
    repo_ = git_repo("api");
    auto v = ok("create_project", R"({"name":"Voqa","key":"VOQ","repoPaths":[)" + quote(repo_) + "]}");
    pid_ = text_of(v, "id");
  }
  // The path must be spelled as the project got it: the first test shows that one trailing slash
  // is enough for a refusal.
  std::string primary() const {
    return R"({"kind":"primary","projectId":)" + quote(pid_) + R"(,"repoPath":)" + quote(repo_) + "}";
  }
  // A task's location carries no path; the directory is found from the task's id, in the place
  // workspace_dir gives.
  std::string workspace(const std::string& tid) const {
    return R"({"kind":"workspace","projectId":)" + quote(pid_) + R"(,"taskId":)" + quote(tid) + "}";
  }
  // `location` is pasted in as JSON while `root` is quoted here. `more` lands just before the
  // closing brace, so it must bring its own leading comma: a root of "api" with
  // `,"path":"README.md"` ends as `"rootName":"api","path":"README.md"}`.
  std::string at(const std::string& location, const std::string& root, const std::string& more = "") const {
    return R"({"location":)" + location + R"(,"rootName":)" + quote(root) + more + "}";
  }
  // One directory per task, with a worktree per root inside it, such as data/workspaces/<tid>/api.
  fs::path workspace_dir(const std::string& tid) const { return root_ / "data" / "workspaces" / tid; }

  std::string repo_;
  std::string pid_;
};

TEST_F(EditorCommands, LocationsOpenTheirRootsOrSayWhyNot) {
  // The answer is compared as whole text, so the order of its members is checked along with their
  // values.
  EXPECT_EQ(call("editor_open_location", R"({"location":)" + primary() + "}").json,
            R"({"status":"ready","roots":[{"name":"api","path":)" + quote(repo_) + R"(,"repoPath":)" + quote(repo_) +
                R"(,"branch":"main"}]})");
  // Another member order, an extra member and the array form read the same.
  const std::string reordered = R"({"repoPath":)" + quote(repo_) + R"(,"extra":1,"projectId":)" + quote(pid_) +
                                R"(,"kind":"primary"})";
  EXPECT_EQ(call("editor_open_location", R"({"location":)" + reordered + "}").json,
            call("editor_open_location", R"({"location":)" + primary() + "}").json);
  // In the array form the place tells the member: the kind, then the project, then the
  // repository's path.
  const std::string array = R"(["primary",)" + quote(pid_) + "," + quote(repo_) + "]";
  EXPECT_TRUE(call("editor_open_location", R"({"location":)" + array + "}").ok);

  struct Case {
    std::string location;
    std::string refusal;
  };
  // The rows stop at different steps. A real project with a misspelled path is refused for the
  // path, and an unknown project is refused before "/x" matters. A missing member is reported even
  // though the project "p" does not exist, so the location's shape is read before the project is
  // looked up.
  const Case refused[] = {
      {R"({"kind":"primary","projectId":)" + quote(pid_) + R"(,"repoPath":)" + quote(repo_ + "/") + "}",
       "that repo is not part of this project"},
      {R"({"kind":"primary","projectId":"nope","repoPath":"/x"})", "project not found: nope"},
      {R"({"projectId":"p","taskId":"t"})",
       "invalid args `location` for command `editor_open_location`: missing field `kind`"},
      {R"({"kind":"workspace","projectId":"p"})",
       "invalid args `location` for command `editor_open_location`: missing field `taskId`"},
      {R"({"kind":"initiative","projectId":)" + quote(pid_) + R"(,"initiativeId":"nope"})", "no initiative has the id nope"},
  };
  for (const auto& c : refused) {
    // Puts the location into a failure's message, since the rows share one EXPECT line.
    SCOPED_TRACE(c.location);
    EXPECT_EQ(refusal("editor_open_location", R"({"location":)" + c.location + "}"), c.refusal);
  }

  // An initiative whose shared workspace holds no worktree here.
  const std::string initiative =
      ok("create_initiative", R"({"projectId":)" + quote(pid_) + R"(,"name":"Speed"})").find("id")->as_string();
  // An id nobody has is refused, as in the table above, but a known initiative without files is a
  // normal answer whose status says unavailable.
  EXPECT_EQ(call("editor_open_location", R"({"location":{"kind":"initiative","projectId":)" + quote(pid_) +
                                             R"(,"initiativeId":)" + quote(initiative) + "}}")
                .json,
            R"({"status":"unavailable","reason":{"kind":"branchNotHere"}})");

  // A task never started; then one worked on here whose worktree is gone; then one with a worktree.
  const std::string fresh = task(pid_, "Fresh");
  EXPECT_EQ(call("editor_open_location", R"({"location":)" + workspace(fresh) + "}").json,
            R"({"status":"unavailable","reason":{"kind":"notStarted"}})");
  EXPECT_EQ(call("task_has_workspace", R"({"taskId":)" + quote(fresh) + "}").json, "false");
  const std::string worked = task(pid_, "Worked");
  // The event is appended directly, so no session runs and no directory is made. The task then
  // counts as worked on while its workspace is absent, which turns the reason from notStarted into
  // tornDown.
  append(pid_, worked, payload::SessionStarted{"s1", "/w", std::nullopt, std::nullopt});
  EXPECT_EQ(call("editor_open_location", R"({"location":)" + workspace(worked) + "}").json,
            R"({"status":"unavailable","reason":{"kind":"tornDown"}})");
  // What opening reports as a status is a refusal for a command that needs the files.
  EXPECT_EQ(refusal("editor_list_tree", at(workspace(worked), "api")),
            "this location has no files on this machine (TornDown)");

  fs::create_directories(workspace_dir(fresh));
  // The worktree needs a branch of its own, because git does not check out main a second time
  // while the repository has it. This task still has no session recorded, so it is the worktree on
  // disk that makes it ready.
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "task-branch", (workspace_dir(fresh) / "api").string()});
  EXPECT_EQ(call("task_has_workspace", R"({"taskId":)" + quote(fresh) + "}").json, "true");
  // An id that climbs out of the workspaces directory answers false and is not an error.
  EXPECT_EQ(call("task_has_workspace", R"({"taskId":"../escape"})").json, "false");
  const auto opened = ok("editor_open_location", R"({"location":)" + workspace(fresh) + "}");
  EXPECT_EQ(text_of(opened, "status"), "ready");
  EXPECT_EQ(refusal("editor_list_tree", at(workspace(fresh), "web")), "web is not a root of this location");
  // A linked worktree also holds a .git file, which the listing leaves out.
  EXPECT_EQ(call("editor_list_tree", at(workspace(fresh), "api")).json, R"([{"path":"README.md","kind":"file"}])");
}

TEST_F(EditorCommands, ReadEditSaveStageAndCommit) {
  const std::string loc = primary();
  const auto read = ok("editor_read_file", at(loc, "api", R"(,"path":"README.md")"));
  EXPECT_EQ(text_of(read, "kind"), "text");
  EXPECT_EQ(text_of(read, "content"), "hello\n");
  // The hash stands for the text as it was read. A save sends it back as expectedHash and goes
  // through while the file on disk still has it.
  const std::string hash = text_of(read, "hash");

  // Someone else writes underneath: the save is refused and their text stays.
  std::ofstream(fs::path(repo_) / "README.md") << "agent's line\n";
  // The stream above is a temporary, closed at the end of its statement, so the other text is on
  // disk before this save. A conflict is a normal answer, and `current` is the hash of what the
  // file holds now.
  const auto raced = ok("editor_write_file", at(loc, "api", R"(,"path":"README.md","content":"mine\n","expectedHash":)" + quote(hash)));
  EXPECT_EQ(text_of(raced, "kind"), "conflict");
  EXPECT_EQ(text_of(raced, "current"), calvorine_machine::editor::files::content_hash("agent's line\n"));
  const auto again = ok("editor_read_file", at(loc, "api", R"(,"path":"README.md")"));
  EXPECT_EQ(text_of(again, "content"), "agent's line\n");
  // The same save passes once it carries the hash of the newer text.
  const auto saved = ok("editor_write_file", at(loc, "api", R"(,"path":"README.md","content":"mine\n","expectedHash":)" +
                                                           quote(text_of(again, "hash"))));
  EXPECT_EQ(text_of(saved, "kind"), "written");
  // A null hash does not mean overwrite: the file exists, so the save conflicts and "mine\n" stays
  // for the commit below.
  EXPECT_EQ(text_of(ok("editor_write_file", at(loc, "api", R"(,"path":"README.md","content":"x","expectedHash":null)")), "kind"),
            "conflict");
  EXPECT_EQ(refusal("editor_write_file", at(loc, "api", R"(,"path":"../out.txt","content":"x")")),
            "\"../out.txt\" must be a plain path inside the root");
  EXPECT_EQ(refusal("editor_git_stage", at(loc, "api")),
            "invalid args `paths` for command `editor_git_stage`: command editor_git_stage missing required key paths");

  // An empty list is accepted and does nothing, unlike the missing key above.
  EXPECT_EQ(call("editor_git_stage", at(loc, "api", R"(,"paths":[])")).json, "null");
  EXPECT_EQ(call("editor_git_stage", at(loc, "api", R"(,"paths":["README.md"])")).json, "null");
  const auto status = ok("editor_git_status", at(loc, "api"));
  EXPECT_EQ(text_of(status, "branch"), "main");
  const json::Value* staged = status.find("staged");
  ASSERT_NE(staged, nullptr);
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(staged->as_array().size(), 1u);
  EXPECT_EQ(text_of(staged->as_array()[0], "path"), "README.md");

  // Blanks alone count as no message. The staged file stays staged and goes into the commit below.
  EXPECT_EQ(call("editor_git_commit", at(loc, "api", R"(,"message":"   ")")).json, R"({"kind":"emptyMessage"})");
  // Set in the repository's own config, so the settings of the machine's user stay as they are.
  run_git(repo_, {"config", "user.name", "T"});
  run_git(repo_, {"config", "user.email", "t@example.com"});
  const auto made = ok("editor_git_commit", at(loc, "api", R"(,"message":"Say mine")"));
  EXPECT_EQ(text_of(made, "kind"), "committed");
  // The author git recorded: the configured one, unless the environment names another.
  EXPECT_EQ(text_of(made, "author"), git_out(repo_, {"log", "-1", "--format=%an <%ae>", text_of(made, "sha")}));
  // Two empty strings would pass the comparison above, so the author is also checked to be there.
  EXPECT_FALSE(text_of(made, "author").empty());
  const auto head = ok("editor_read_head", at(loc, "api", R"(,"path":"README.md")"));
  EXPECT_EQ(text_of(head, "content"), "mine\n");
  EXPECT_EQ(text_of(ok("editor_git_status", at(loc, "api")), "head"), text_of(made, "sha"));

  // This text is not staged, so discarding brings back the committed "mine\n".
  std::ofstream(fs::path(repo_) / "README.md") << "scrap\n";
  EXPECT_EQ(call("editor_git_discard", at(loc, "api", R"(,"paths":["README.md"])")).json, "null");
  EXPECT_EQ(text_of(ok("editor_read_file", at(loc, "api", R"(,"path":"README.md")")), "content"), "mine\n");
  // The commit was made on main, so reading from that base gives the new text too.
  EXPECT_EQ(text_of(ok("editor_read_base", at(loc, "api", R"(,"path":"README.md","base":"main")")), "content"), "mine\n");
}


TEST_F(EditorCommands, OpenExternalOpensAnExistingFileAtItsLineOnly) {
  // Stand-ins that record how they were started; only they and git are on PATH.
  const fs::path bin = root_ / "bin";
  const fs::path record = root_ / "record.txt";
  fs::create_directories(bin);
  for (const char* name : {"code", "xdg-open"}) {
    // Each start adds one line holding its arguments. The shell is named by its full path and echo
    // is built into it, so the scripts work with PATH cut down to one directory.
    std::ofstream(bin / name) << "#!/bin/sh\necho \"$*\" >> '" << record.string() << "'\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  // git stays reachable: the root is looked up before anything opens.
  fs::create_symlink("/usr/bin/git", bin / "git");
  const char* path = std::getenv("PATH");
  // Copied before PATH is changed, since setenv may invalidate the pointer getenv gave.
  const std::string saved = path ? path : "";
  ::setenv("PATH", bin.c_str(), 1);
  const std::string loc = primary();
  // The three results are kept and checked after PATH is back, so that no failed check can leave
  // the short PATH to later tests.
  const std::string missing = refusal("editor_open_external", at(loc, "api", R"(,"path":"src/none.rs","line":3)"));
  const auto zero = call("editor_open_external", at(loc, "api", R"(,"path":"README.md","line":0)"));
  const auto seven = call("editor_open_external", at(loc, "api", R"(,"path":"README.md","line":7)"));
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(missing, "src/none.rs is not in api");
  EXPECT_EQ(zero.json, "null");
  EXPECT_EQ(seven.json, "null");
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string file = (fs::path(repo_) / "README.md").string();
  // A line of 0 opens the file without a place; a line goes into the editor's link.
  EXPECT_EQ(lines, (std::vector<std::string>{file, "vscode://file" + file + ":7"}));
}

}  // namespace
}  // namespace calvorine_test
