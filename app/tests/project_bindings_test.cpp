// The project and repository commands through their bindings, on a real data directory and real
// git repositories: answers, refusals word for word and the edge cases of listing and checking.
#include <gtest/gtest.h>

#include "link_commands_fixture.h"
#include "data_dir/data_paths.h"
#include "util/text.h"

namespace calvorine_test {
namespace {

// Adds nothing to LinkFixture but the suite's name. The tests lean on three inherited ways of
// calling a command: ok gives the decoded answer, refusal gives the error text, and call gives the
// raw JSON text for exact comparison. Everything they put on disk lies under root_, with the data
// folder at root_/data.
class ProjectBindings : public LinkFixture {};

TEST_F(ProjectBindings, CreateAndGetAnswerTheProjectWithRepositoriesInOrder) {
  const auto a = git_repo("a");
  const auto b = git_repo("b");
  // The inputs differ from their stored form on purpose. The key " voq " must come back trimmed
  // and in capitals as "VOQ", and b is given before a, so an answer sorted by path would not match
  // the order asked for.
  auto created = ok("create_project", R"({"name":"Voqa","key":" voq ","repoPaths":[)" + quote(b) + "," + quote(a) + "]}");
  const std::string id = text_of(created, "id");
  // Compared as raw text rather than field by field, which also pins the order of the fields and
  // shows that nothing else is in the answer.
  EXPECT_EQ(call("get_project", R"({"projectId":)" + quote(id) + "}").json, R"({"id":)" + quote(id) + R"(,"name":"Voqa","key":"VOQ","repoPaths":[)" +
                                        quote(b) + "," + quote(a) + R"(],"archived":false,"isCloud":false})");
  // The ledger was opened with the project.
  EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "projects" / id / "calvorine.db"));
}

TEST_F(ProjectBindings, ACreationWhoseLedgerCannotBeMadeLeavesNothing) {
  const auto a = git_repo("a");
  // The ledger's folder and file are made, then its opening fails.
  calvorine_lib::commands::AppState::Openers openers;
  // Runs the default opener first and fails only afterwards, so there is really a folder and a
  // file to clear away. An opener that failed at once would leave nothing on disk, and the checks
  // below would pass without any clean-up having happened.
  openers.ledger = [](std::string_view project_id) -> calvorine_core::store::Result<calvorine_core::store::sqlite::Connection> {
    auto opened = calvorine_lib::commands::AppState::default_openers().ledger(project_id);
    if (!opened) return opened;
    return std::unexpected(calvorine_lib::store::StoreError::other("the disk is full"));
  };
  // Only this second state has the failing opener. The fixture's own state_ keeps its working one
  // and is used afterwards to see what was left behind and to create again with the same key.
  calvorine_lib::commands::AppState failing(openers);
  calvorine_lib::App app(shell_, jobs_);
  app.manage(failing);
  const auto refused = call_on(app, "create_project", R"({"name":"Half","key":"HLF","repoPaths":[)" + quote(a) + "]}");
  EXPECT_FALSE(refused.ok);
  // An answer's json is JSON text even for a refusal, so the sentence is compared as a quoted
  // string.
  EXPECT_EQ(refused.json, quote("the disk is full"));
  // No row, no repository row, no folder.
  EXPECT_EQ(json::to_text(ok("list_projects")), "[]");
  // Counts the table directly, because an orphaned repository row would not show in the project
  // list. CV_TRY hands a database error back as the result, so a failed query stops the test at
  // the ASSERT instead of reading as a count.
  auto repos = state_->with_registry([](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<std::int64_t> {
    auto stmt = CV_TRY(reg.connection().prepare("SELECT COUNT(*) FROM project_repos"));
    CV_TRY(stmt.step());
    return stmt.column_i64(0);
  });
  ASSERT_TRUE(repos) << repos.error().display();
  EXPECT_EQ(*repos, 0);
  const auto projects_dir = root_ / "data" / "projects";
  // The parent folder may stay behind empty or not exist at all; both are accepted. The existence
  // test comes first because is_empty throws for a missing path.
  EXPECT_TRUE(!std::filesystem::exists(projects_dir) || std::filesystem::is_empty(projects_dir));
  // The key was not taken: the same creation now stands, its one repository given twice kept once.
  auto made = ok("create_project", R"({"name":"Whole","key":"HLF","repoPaths":[)" + quote(a) + "," + quote(a) + "]}");
  ASSERT_EQ(made.find("repoPaths")->as_array().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(projects_dir / text_of(made, "id") / "calvorine.db"));
}

// The open descriptors of this process.
std::size_t open_descriptors() {
  std::size_t n = 0;
  // Relies on Linux's /proc. The walk itself holds a descriptor open on this folder and so counts
  // itself; that extra one is in every result, which makes two counts comparable though neither is
  // exact.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(ProjectBindings, CommandsGivenAProjectTheRegistryLacksOpenNothing) {
  const std::string real = project("Voqa", "VOQ");
  const auto projects_dir = root_ / "data" / "projects";
  // Has the shape of a real id, so a check of the form alone would let it through and the refusal
  // has to come from looking the project up.
  const std::string made_up = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const char* command;
    std::string args;
    bool refused;  // else answered as for a project with nothing stored yet
  };
  // Only the field, without braces, so that each case can wrap it and add its further arguments.
  const std::string pid = R"("projectId":)" + quote(made_up);
  // One command differs from the rest: transcript_slice answers an empty array for an unknown
  // project, while the other five refuse with the same sentence.
  const Case cases[] = {
      {"pending_start_suggestions", "{" + pid + "}", true},
      {"transcript_slice", "{" + pid + R"(,"sessionId":"s1","taskId":"t1","from":null,"to":null})", false},
      {"reconcile_project", "{" + pid + "}", true},
      {"global_chat_clear", "{" + pid + "}", true},
      {"list_tasks", "{" + pid + "}", true},
      {"get_task", "{" + pid + R"(,"taskId":"t1"})", true},
  };
  // One pass over the cases. SCOPED_TRACE puts the command's name into a failure, which would
  // otherwise show only a line shared by the whole table.
  auto round = [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      if (c.refused) {
        EXPECT_EQ(refusal(c.command, c.args), "project not found: " + made_up);
      } else {
        EXPECT_EQ(ok(c.command, c.args), json::Value(json::Array{}));
      }
    }
  };
  round();
  // Taken after a first round, so that whatever is opened once and kept is already in the baseline
  // and only growth from repeated calls can show.
  const std::size_t descriptors = open_descriptors();
  // Twenty rounds of six commands are 120 calls, so even one descriptor leaked by one command per
  // round would raise the count by 20. The check below is "at most", since descriptors may also
  // have been closed meanwhile.
  for (int i = 0; i < 20; ++i) round();
  // No folder for the made-up id, and no descriptor kept open for it.
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(projects_dir)) folders.push_back(entry.path().filename());
  EXPECT_EQ(folders, std::vector<std::string>{real});
  EXPECT_LE(open_descriptors(), descriptors);
  // The real project is still served, and a new one can be made.
  EXPECT_TRUE(ok("list_tasks", R"({"projectId":)" + quote(real) + "}").is_array());
  EXPECT_NE(project("Second", "SEC"), "<none>");
}

// Listings of one project's own records tell a project that does not exist from one that has none.
TEST_F(ProjectBindings, ListingsOfAProjectTheRegistryLacksAreRefused) {
  const std::string real = project("Voqa", "VOQ");
  const std::string made_up = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Each command is asked twice, with the unknown id and with a real project that has no records.
  // The second answer, an empty array, shows that the refusal is about the project and not about
  // having nothing to list.
  for (const char* command : {"list_upstream_projects", "list_triggers", "upcoming_trigger_fires",
                              "list_project_actions", "task_actions", "agent_worktrees"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(refusal(command, R"({"projectId":)" + quote(made_up) + "}"), "project not found: " + made_up);
    EXPECT_EQ(ok(command, R"({"projectId":)" + quote(real) + "}"), json::Value(json::Array{}));
  }
}

TEST_F(ProjectBindings, CreateRefusesBadPathsAndKeys) {
  const auto plain = root_ / "plain";
  // An existing folder without .git, to tell the second refusal from the first: one path is
  // missing altogether, the other is there but is no repository.
  std::filesystem::create_directories(plain);
  const std::string missing = (root_ / "nowhere").string();
  EXPECT_EQ(refusal("create_project", R"({"name":"X","key":"XY","repoPaths":[)" + quote(missing) + "]}"),
            "repo path does not exist: " + missing);
  EXPECT_EQ(refusal("create_project", R"({"name":"X","key":"XY","repoPaths":[)" + quote(plain.string()) + "]}"),
            "not a git repository (no .git in " + plain.string() + ")");
  // One letter, eleven letters, a digit and a blank. The repository list is empty, so no path can
  // be the cause of the refusal. The key is quoted back untrimmed: for " " the sentence ends in
  // two spaces.
  for (const char* key : {"X", "ABCDEFGHIJK", "A1", " "}) {
    EXPECT_EQ(refusal("create_project", R"({"name":"X","key":)" + quote(key) + R"(,"repoPaths":[]})"),
              std::string("invalid project key: ") + key);
  }
  // Nothing was created by the refusals.
  EXPECT_EQ(json::to_text(ok("list_projects")), "[]");
}

TEST_F(ProjectBindings, ListOrdersByNameIgnoringCaseAndKeepsArchived) {
  EXPECT_EQ(json::to_text(ok("list_projects")), "[]");
  // Created in the reverse of the expected order, and with mixed case. Creation order would put
  // gamma first, and a plain byte comparison would put "Beta" before "alpha", since capitals sort
  // before small letters.
  const auto gamma = project("gamma", "GAM");
  project("Beta", "BET");
  project("alpha", "ALP");
  ASSERT_EQ(call("archive_project", R"({"projectId":)" + quote(gamma) + "}").json, "null");
  auto list = ok("list_projects");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array().size(), 3u);
  EXPECT_EQ(text_of(list.as_array()[0], "name"), "alpha");
  EXPECT_EQ(text_of(list.as_array()[1], "name"), "Beta");
  EXPECT_EQ(text_of(list.as_array()[2], "name"), "gamma");
  EXPECT_TRUE(list.as_array()[2].find("archived")->as_bool());
  // A project without a branch template leaves the field out; find gives a null pointer, not a
  // JSON null.
  EXPECT_EQ(list.as_array()[0].find("branchTemplate"), nullptr);
  ASSERT_EQ(call("unarchive_project", R"({"projectId":)" + quote(gamma) + "}").json, "null");
  EXPECT_FALSE(ok("get_project", R"({"projectId":)" + quote(gamma) + "}").find("archived")->as_bool());
}

TEST_F(ProjectBindings, RenameTrimsAndRefusesBlankNames) {
  const auto id = project("Old", "OLD");
  EXPECT_EQ(text_of(ok("rename_project", R"({"projectId":)" + quote(id) + R"(,"name":"  New name "})"), "name"),
            "New name");
  // Three blanks trim to nothing, so the name is judged after trimming and a blank one counts as
  // empty.
  EXPECT_EQ(refusal("rename_project", R"({"projectId":)" + quote(id) + R"(,"name":"   "})"),
            "invalid project key: name cannot be empty");
  EXPECT_EQ(refusal("rename_project", R"({"projectId":"nope","name":"X"})"), "project not found: nope");
}

TEST_F(ProjectBindings, UnknownProjectsAreRefusedByEveryCommand) {
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  // The closing brace is left off, so each call below can end the object at once or add more
  // fields first.
  const std::string pid = R"({"projectId":)" + quote(unknown);
  EXPECT_EQ(refusal("get_project", pid + "}"), "project not found: " + unknown);
  EXPECT_EQ(refusal("archive_project", pid + "}"), "project not found: " + unknown);
  EXPECT_EQ(refusal("unarchive_project", pid + "}"), "project not found: " + unknown);
  // With no paths given there is nothing to refuse but the project. The removal below likewise
  // names a path that no project here has, and still the unknown project is what gets reported.
  EXPECT_EQ(refusal("add_project_repos", pid + R"(,"repoPaths":[]})"), "project not found: " + unknown);
  EXPECT_EQ(refusal("remove_project_repo", pid + R"(,"repoPath":"/x"})"), "project not found: " + unknown);
}

TEST_F(ProjectBindings, AddingReposAppendsOnlyNewOnesAndRemovingDropsOne) {
  const auto a = git_repo("a");
  const auto b = git_repo("b");
  const auto c = git_repo("c");
  auto created = ok("create_project", R"({"name":"P","key":"PP","repoPaths":[)" + quote(a) + "]}");
  const std::string pid = R"({"projectId":)" + quote(text_of(created, "id"));
  // The project holds a, and c, a, b, c are asked for. The a is skipped as already bound and the
  // second c as a repeat, so c and b are appended in the order first named: a, c, b.
  auto added = ok("add_project_repos", pid + R"(,"repoPaths":[)" + quote(c) + "," + quote(a) + "," + quote(b) + "," +
                                           quote(c) + "]}");
  EXPECT_EQ(json::to_text(*added.find("repoPaths")), "[" + quote(a) + "," + quote(c) + "," + quote(b) + "]");
  auto removed = ok("remove_project_repo", pid + R"(,"repoPath":)" + quote(c) + "}");
  EXPECT_EQ(json::to_text(*removed.find("repoPaths")), "[" + quote(a) + "," + quote(b) + "]");
  const std::string missing = (root_ / "gone").string();
  EXPECT_EQ(refusal("add_project_repos", pid + R"(,"repoPaths":[)" + quote(missing) + "]}"),
            "repo path does not exist: " + missing);
}

TEST_F(ProjectBindings, ArgumentsAreDecodedInOrderAndRequired) {
  EXPECT_EQ(refusal("create_project", "{}"), "invalid args `name` for command `create_project`: command create_project missing required key name");
  // With name and key present, the next missing argument is reported. The empty object above lacks
  // three and names only the first, so decoding stops at the first failure.
  EXPECT_EQ(refusal("create_project", R"({"name":"x","key":"XY"})"),
            "invalid args `repoPaths` for command `create_project`: command create_project missing required key repoPaths");
  // rfind with position 0 matches only at the start, so this is a prefix test. The decoder's own
  // words about the wrong type are left open.
  EXPECT_EQ(refusal("get_project", R"({"projectId":7})").rfind("invalid args `projectId` for command `get_project`: ", 0), 0u);
}

TEST_F(ProjectBindings, WithoutAManagedStateEveryStateCommandSaysSoFirst) {
  calvorine_lib::App bare(shell_, jobs_);
  // Most of these commands need arguments that "{}" lacks, yet the answer is about the state. That
  // shows the state is looked up before any argument is decoded.
  for (const char* name : {"list_projects", "get_project", "create_project", "rename_project", "archive_project"}) {
    auto a = call_on(bare, name, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, quote(std::string("state not managed for field `state` on command `") + name +
                            "`. You must call `.manage()` before using this command"));
  }
}

TEST_F(ProjectBindings, CheckRepoPathsGivesEachFolderItsVerdict) {
  namespace fs = std::filesystem;
  EXPECT_EQ(json::to_text(ok("check_repo_paths", R"({"paths":[]})")), "[]");
  const std::string ready = git_repo("ready");
  // The false leaves the repository without a commit, which is what separates "needsCommit" from
  // "ready" in the cases below.
  const std::string fresh = git_repo("fresh", false);
  const std::string nested = ready + "/sub";
  fs::create_directories(nested);
  const std::string plain = (root_ / "plain").string();
  fs::create_directories(plain);
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // check runs. It makes this folder occupied and also serves as the case of a path that is a
  // file.
  std::ofstream(plain + "/notes.txt") << "x";
  const std::string empty = (root_ / "empty").string();
  fs::create_directories(empty);
  const std::string file = plain + "/notes.txt";
  const std::string link = (root_ / "link-to-ready").string();
  fs::create_directory_symlink(ready, link);
  // A repository without commits whose entries are repositories: refused, not offered a first commit.
  const std::string umbrella = git_repo("umbrella", false);
  fs::create_directories(umbrella + "/inner");
  run_git(umbrella + "/inner", {"init", "--quiet"});
  // Inside a repository and holding one: refused as initialising would refuse it, not called nested.
  const std::string crowded = ready + "/vendor";
  fs::create_directories(crowded + "/lib");
  run_git(crowded + "/lib", {"init", "--quiet"});
  // Made canonical because the verdicts name the resolved folder, as the symbolic link answered as
  // ready shows. A home reached through a link would otherwise not match.
  const std::string home = fs::canonical(calvorine_machine::store::paths::home_dir().value()).string();

  // The path is where the input leads: "~" becomes the home folder and a link its target, while a
  // relative path stays as typed. Occupied is true in just two cases, the repository without
  // commits and the plain folder with a file in it.
  struct Case {
    std::string input, path, status, message;  // an empty message stands for null
    bool occupied = false;
  };
  // Some verdicts hold for folders that do not exist yet: "sub/deeper/still" is nested like its
  // parent, and "plain/new" can be initialised. The "repos" case expects fresh, ready, umbrella,
  // which is sorted by name and not in the order they were made. The repositories deeper down,
  // inner and lib, are not in that list, so only direct entries are named there.
  const std::vector<Case> cases = {
      {"  " + ready + "\t", ready, "ready", ""},
      {link, ready, "ready", ""},
      {fresh, fresh, "needsCommit",
       "A git repository with no commits yet — a task can't cut a branch from it. Calvorine can make the initial commit.",
       true},
      {nested, nested, "nested",
       "This sits inside the git repository at " + ready + ". Bind that repository instead, or pick a folder outside it."},
      {nested + "/deeper/still", nested + "/deeper/still", "nested",
       "This sits inside the git repository at " + ready + ". Bind that repository instead, or pick a folder outside it."},
      {plain, plain, "needsInit",
       "Not a git repository yet. Calvorine can initialize one here and commit what's already in the folder.", true},
      {empty, empty, "needsInit", "An empty folder. Calvorine can initialize a git repository in it."},
      {plain + "/new", plain + "/new", "needsInit",
       "This folder doesn't exist yet. Calvorine can create it and initialize a git repository in it."},
      {file, file, "error", "That is a file, not a folder."},
      {"relative/path", "relative/path", "error", "Use an absolute path (starting with / or ~)."},
      {"/", "/", "error", "/ is a filesystem root — pick a folder for the project instead."},
      {"~", home, "error",
       home + " is your home directory. A repository there would take in every file in it — pick a folder for the "
              "project instead."},
      {(root_ / "repos").string(), (root_ / "repos").string(), "error",
       (root_ / "repos").string() + " already holds git repositories (fresh, ready, umbrella) — it looks like the folder "
                                    "your projects live in rather than a project. Bind one of them, or pick a new folder "
                                    "inside it."},
      {umbrella, umbrella, "error",
       umbrella + " already holds git repositories (inner) — it looks like the folder your projects live in rather than a "
                  "project. Bind one of them, or pick a new folder inside it."},
      {crowded, crowded, "error",
       crowded + " already holds git repositories (lib) — it looks like the folder your projects live in rather than a "
                 "project. Bind one of them, or pick a new folder inside it."},
  };
  // Asked all at once, blank inputs among them: one verdict per other input, in order.
  std::string paths = R"(["", "   ")";
  // The array starts with two blank inputs and is left open; each case adds a comma and its quoted
  // input, and the bracket is closed in the call.
  for (const auto& c : cases) paths += "," + quote(c.input);
  const auto checks = ok("check_repo_paths", R"({"paths":)" + paths + "]}");
  ASSERT_TRUE(checks.is_array());
  // Two entries fewer than were sent, as the blanks get no verdict. It is an ASSERT because the
  // loop pairs cases and answers by index.
  ASSERT_EQ(checks.as_array().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& v = checks.as_array()[i];
    SCOPED_TRACE(c.input);
    // The input comes back trimmed but otherwise as typed, so the caller can match a verdict to
    // what was entered even where the path differs from it.
    EXPECT_EQ(text_of(v, "input"), calvorine_core::util::trim(c.input));
    EXPECT_EQ(text_of(v, "path"), c.path);
    EXPECT_EQ(text_of(v, "status"), c.status);
    // The field must be present with a JSON null. Were it left out, find would give a null pointer
    // here.
    if (c.message.empty()) {
      EXPECT_TRUE(v.find("message")->is_null());
    } else {
      EXPECT_EQ(text_of(v, "message"), c.message);
    }
    EXPECT_EQ(v.find("occupied")->as_bool(), c.occupied);
  }
}

TEST_F(ProjectBindings, InitRepoMakesARepositoryWithAFirstCommit) {
  EXPECT_EQ(refusal("init_repo", R"({"path":"relative/folder"})"), "use an absolute path (starting with / or ~)");
  // Neither "new" nor "repo" exists, so the missing parent has to be made as well. The answer
  // counts no files and still the folder is then judged ready, which means that the first commit
  // was made with nothing in it.
  const auto folder = root_ / "new" / "repo";
  EXPECT_EQ(call("init_repo", R"({"path":)" + quote(folder.string()) + "}").json, R"({"path":)" + quote(folder.string()) +
                                       R"(,"branch":"main","files":0,"createdFolder":true,"existingRepo":false})");
  EXPECT_EQ(text_of(ok("check_repo_paths", "{\"paths\":[" + quote(folder.string()) + "]}").as_array()[0], "status"),
            "ready");
  // A folder with files keeps them in its first commit; once it has commits it is refused and left as it is.
  const auto stocked = root_ / "stocked";
  std::filesystem::create_directories(stocked);
  std::ofstream(stocked / "a.txt") << "a";
  std::ofstream(stocked / "b.txt") << "b";
  auto second = ok("init_repo", R"({"path":)" + quote(stocked.string()) + "}");
  EXPECT_EQ(json::to_text(*second.find("files")), "2");
  EXPECT_FALSE(second.find("createdFolder")->as_bool());
  // Remembered so that the refusal below can be shown to leave the repository alone: another
  // commit would move HEAD.
  const std::string head = git_out(stocked, {"rev-parse", "HEAD"});
  EXPECT_EQ(refusal("init_repo", R"({"path":)" + quote(stocked.string()) + "}"),
            stocked.string() + " is already a git repository with commits");
  EXPECT_EQ(git_out(stocked, {"rev-parse", "HEAD"}), head);
  // A repository without commits yet gets its first one in place; "~" is the home folder.
  const auto fresh = git_repo("fresh", false);
  // This folder was already a repository, so existingRepo is true and the commit lands in it, on
  // its branch main.
  auto adopted = ok("init_repo", R"({"path":)" + quote(fresh) + "}");
  EXPECT_TRUE(adopted.find("existingRepo")->as_bool());
  EXPECT_EQ(text_of(adopted, "branch"), "main");
  // The sentence names the home folder as home_dir gives it. Should there be none, "?" makes this
  // fail as a plain mismatch.
  EXPECT_EQ(refusal("init_repo", R"({"path":"~"})"),
            calvorine_machine::store::paths::home_dir().value_or("?") +
                " is your home directory. A repository there would take in every file in it \u2014 pick a folder for "
                "the project instead.");
}

}  // namespace
}  // namespace calvorine_test
