// A cloud project's git mirror through the command table, against a scripted control plane on
// 127.0.0.1 and a bare repository standing in for the mirror: the mirror's http URL the control
// plane hands out is sent to that bare repository by the checkout's own `insteadOf` setting, so
// every git step runs for real while the URL checks see the control plane's own address. Seeding
// (pushed or taken from the remote), fetching a cloud branch into the checkout, the review marks
// it leaves and their acknowledgement, and retiring a finished task's branch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "agent/cloud_review.h"
#include "domain/event.h"
#include "domain/payloads/task_fields.h"
#include "domain/payloads/project_level.h"
#include "cloud_commands_fixture.h"
#include "git/runner.h"
#include "json/source.h"
#include "project/task_branch.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "session_commands/cloud_mirror.h"

namespace {

namespace json = calvorine_core::json;
namespace sc = calvorine_lib::session_commands;
namespace secrets = calvorine_lib::secrets;
namespace payload = calvorine_core::domain::payload;
namespace fs = std::filesystem;

// Put into the token answer by minted(). The seeding test searches the repository's config file
// for this exact text, so it has to be a string that would not turn up there for any other reason.
constexpr const char* kRepoToken = "repo-token-5c1e";

// Each test queues answers on server_ in the order the command will ask for them, runs the
// command, then looks at the repositories and at what the server has seen. An extra or a missing
// request would shift later answers onto the wrong call.
class CloudMirrorCommands : public calvorine_test::CloudCommandsFixture {
 protected:
  CloudMirrorCommands() : CloudCommandsFixture("MIR") {}
  void SetUp() override {
    // The base set-up has to come first: the lines below use root_, repo_ and the server's
    // address, and the project is bound there to "cp-1", the id that the mirror URL repeats.
    CloudCommandsFixture::SetUp();
    bare_ = root_ / "mirror.git";
    fs::create_directories(bare_);
    // The branch is named outright so that the mirror's HEAD is main whatever the machine's git
    // default is; clones of it then have the origin/main that cloud_pushes() starts from.
    git(bare_, {"init", "--quiet", "--bare", "--initial-branch=main"});
    mirror_url_ = server_.url() + "/git/cp-1/" + fs::path(repo_).filename().string() + ".git";
    // Git swaps the mirror URL for the bare repository's path only when it connects, so the
    // configured remote still reads back as the http URL. The setting lives in this checkout
    // alone, which is why the cloud clone addresses the bare repository by its path.
    git(repo_, {"config", "url." + bare_.string() + ".insteadOf", mirror_url_});
  }
  // A failing command is recorded as a test failure, but the test goes on with an empty string as
  // the output.
  std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    auto out = calvorine_machine::git::git_with(dir.string(), args, {});
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : std::string();
  }
  // Built on each call because the URL depends on the server's address, known only once SetUp has
  // run.
  std::string minted() const { return R"({"url":")" + mirror_url_ + R"(","token":")" + kRepoToken + R"("})"; }
  // Derives the name from the stored project and task with the project library's own naming
  // function, so no test spells out a branch name that a change of naming would break.
  std::string branch() {
    auto project = state_->with_registry(
        [&](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::registry::get_project(reg.connection(), project_); });
    EXPECT_TRUE(project);
    return calvorine_machine::project::task_branch_name(*project, read_task(project_, task_));
  }
  // The cloud machine's work: a commit adding a Makefile and a note on the task's branch, in the mirror.
  std::string cloud_pushes(const std::string& note) {
    // The clone is made on the first call and kept. A second call therefore commits on top of the
    // first one, and the mirror's branch moves straight forward. Main must already be in the
    // mirror, or there is no origin/main to branch from.
    const fs::path cloud = root_ / "cloud";
    if (!fs::exists(cloud)) git(root_, {"clone", "--quiet", bare_.string(), cloud.string()});
    const std::string b = branch();
    // The branch stays checked out in the clone between calls, so only the first call has to
    // create it.
    if (!calvorine_machine::git::ref_exists(cloud.string(), "refs/heads/" + b)) {
      git(cloud, {"checkout", "--quiet", "-b", b, "origin/main"});
    }
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before `git add`. Use a new note for each call: repeating one would leave both
    // files unchanged and the commit would fail with nothing to record.
    std::ofstream(cloud / "Makefile") << "all:\n\techo " << note << "\n";
    std::ofstream(cloud / (note + ".md")) << note << "\n";
    git(cloud, {"add", "."});
    // The identity is given on the command line so that the commit works on a machine with no git
    // user configured.
    git(cloud, {"-c", "user.name=Cloud", "-c", "user.email=c@example.com", "commit", "--quiet", "-m", note});
    git(cloud, {"push", "--quiet", "origin", b});
    return git(cloud, {"rev-parse", "HEAD"});
  }

  std::string mirror_url_;
  fs::path bare_;
};

TEST_F(CloudMirrorCommands, ARepoWithoutARemoteIsPushedWithATokenNoFileOrArgumentHolds) {
  server_.answer(200, minted());
  const auto rows = ok("seed_cloud_mirror", R"({"projectId":)" + quote(project_) + "}");
  const std::string head = git(repo_, {"rev-parse", "main"});
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.as_array().size(), 1u);
  const auto& row = rows.as_array()[0];
  EXPECT_EQ(text_of(row, "how"), "pushed");
  EXPECT_EQ(text_of(row, "head"), head);
  EXPECT_EQ(text_of(row, "why"), folder() + " has no remote the control plane could seed from");
  EXPECT_EQ(git(bare_, {"rev-parse", "main"}), head);  // the mirror holds it

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);  // no seed request without a remote
  // The project id "cp-1" travels as "cp%2D1" in a request path, hyphen encoded, while the mirror
  // URL carries it plain.
  EXPECT_EQ(seen[0].target, "/v1/projects/cp%2D1/repos/" + calvorine_lib::net::mirror::Client::segment(folder()) + "/tokens");
  EXPECT_EQ(json::parse(seen[0].body).value(), json::parse(R"({"access":"seed","defaultBranch":"main"})").value());
  EXPECT_EQ(git(repo_, {"config", "remote.calvorine.url"}), mirror_url_);
  // The raw file is read instead of asking git for single keys, so a token stored under any
  // section would be found. The search for the remote's heading also proves that the file was
  // read: an empty text would pass the token check by itself.
  std::ifstream config(fs::path(repo_) / ".git" / "config");
  const std::string text((std::istreambuf_iterator<char>(config)), {});
  EXPECT_EQ(text.find(kRepoToken), std::string::npos);
  EXPECT_NE(text.find("[remote \"calvorine\"]"), std::string::npos);
}

TEST_F(CloudMirrorCommands, ABoundRemoteIsSeededByTheControlPlaneAndAnExpiredSignInIsRenewedOnce) {
  // The binding is filed under the repository's folder name, and it is what turns the push of the
  // previous test into a seed request naming this remote.
  append(project_, std::string(calvorine_core::domain::kProjectStream),
         payload::RepoBindingSet{folder(), std::string("https://git.example/team/repo.git"), std::nullopt});
  // Taken in order: the seed request with "old-token" is refused, the renewer stores "new-token",
  // the repeated seed request gets the head, and the token request gets the mirror URL. That makes
  // three requests, with the retry at index 1.
  server_.answer(422, R"({"reason":"Sign in to Calvorine again."})");
  server_.answer(200, R"({"head":"abc123"})");
  server_.answer(200, minted());
  const auto rows = ok("seed_cloud_mirror", R"({"projectId":)" + quote(project_) + "}");
  ASSERT_EQ(rows.as_array().size(), 1u);
  EXPECT_EQ(text_of(rows.as_array()[0], "how"), "remote");
  EXPECT_EQ(text_of(rows.as_array()[0], "head"), "abc123");
  EXPECT_TRUE(rows.as_array()[0].find("why")->is_null());
  EXPECT_EQ(renewals_, 1);
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer new-token");
  EXPECT_EQ(json::parse(seen[1].body).value(),
            json::parse(R"({"remote":"https://git.example/team/repo.git","defaultBranch":"main"})").value());
  EXPECT_EQ(git(bare_, {"for-each-ref"}), "");  // nothing was pushed from here

  // A second refusal of the sign-in ends the command; a foreign mirror URL is never configured.
  server_.answer(422, R"({"reason":"Sign in to Calvorine again."})");
  server_.answer(422, R"({"reason":"Sign in to Calvorine again."})");
  EXPECT_EQ(refusal("seed_cloud_mirror", R"({"projectId":)" + quote(project_) + "}"), "Sign in to Calvorine again.");
  // The count goes from 1 to 2, not 3: the refusal that follows the renewal is handed to the
  // caller instead of starting another.
  EXPECT_EQ(renewals_, 2);
  server_.answer(200, R"({"head":"abc123"})");
  // The seeding succeeds first, so it is the token answer that brings the refusal.
  server_.answer(200, R"({"url":"http://evil.example/git/cp-1/x.git","token":"t"})");
  EXPECT_EQ(refusal("seed_cloud_mirror", R"({"projectId":)" + quote(project_) + "}"),
            "the control plane answered a mirror URL that isn't its own: http://evil.example/git/cp-1/x.git");
}

TEST_F(CloudMirrorCommands, FetchedCloudWorkBlocksTheCheckoutUntilItsReadHeadIsAcknowledged) {
  // Main goes to the mirror by path, without the seed command, so no scripted answer is used up.
  git(repo_, {"push", "--quiet", bare_.string(), "main"});
  const std::string first = cloud_pushes("one");
  server_.answer(200, minted());
  const auto rows = ok("fetch_cloud_branch", pt());
  ASSERT_EQ(rows.as_array().size(), 1u);
  EXPECT_EQ(text_of(rows.as_array()[0], "outcome"), "created");
  EXPECT_EQ(text_of(rows.as_array()[0], "head"), first);
  EXPECT_TRUE(rows.as_array()[0].find("reason")->is_null());

  const std::string b = branch();
  EXPECT_FALSE(calvorine_machine::agent::cloud_review::refusal_in(repo_));  // main does not hold it
  const auto status = ok("cloud_review_status", pt());
  ASSERT_EQ(status.as_array().size(), 1u);
  // The commit added both a Makefile and one.md, but just the Makefile is listed as something that
  // runs on its own.
  EXPECT_EQ(json::to_text(status.as_array()[0]),
            json::to_text(json::parse(R"({"repo":")" + folder() + R"(","branch":")" + b + R"(","head":")" + first +
                                      R"(","runsOnItsOwn":["Makefile"]})")
                              .value()));

  // Checked out, the fetched work stops anything from running there.
  git(repo_, {"checkout", "--quiet", b});
  const auto refused = calvorine_machine::agent::cloud_review::refusal_in(repo_);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("wrote on " + b + ","), std::string::npos);

  // Fetched again before the person read it: the shown head no longer acknowledges.
  const std::string second = cloud_pushes("two");
  server_.answer(200, minted());
  const auto again = ok("fetch_cloud_branch", pt());
  // The branch is checked out in repo_ by now, so this also covers moving a checked-out branch
  // forward.
  EXPECT_EQ(text_of(again.as_array()[0], "outcome"), "fast_forwarded");
  const std::string shown = R"("heads":[{"repo":")" + folder() + R"(","head":")" + first + R"("}])";
  EXPECT_EQ(refusal("acknowledge_cloud_review", pt(shown)),
            b + " was fetched from the cloud again since these changes were shown; read the new ones first.");
  EXPECT_TRUE(calvorine_machine::agent::cloud_review::refusal_in(repo_));

  // An entry for a repository the project doesn't have is passed over; the entry for this one
  // counts because its head equals the latest fetched head.
  const std::string read = R"("heads":[{"repo":"elsewhere","head":"x"},{"repo":")" + folder() + R"(","head":")" + second + R"("}])";
  EXPECT_TRUE(ok("acknowledge_cloud_review", pt(read)).is_null());
  EXPECT_FALSE(calvorine_machine::agent::cloud_review::refusal_in(repo_));
  EXPECT_TRUE(ok("cloud_review_status", pt()).as_array().empty());

  server_.answer(200, minted());
  EXPECT_EQ(text_of(ok("fetch_cloud_branch", pt()).as_array()[0], "outcome"), "up_to_date");
}

TEST_F(CloudMirrorCommands, ReadHeadsComeAsObjectsOrPairsAndABadOneStopsTheWholeAcknowledgement) {
  const std::string invalid = "invalid args `heads` for command `acknowledge_cloud_review`: ";
  struct HeadsCase {
    const char* heads;
    const char* refused;  // "" when the command runs (here it meets no repository of the project)
  };
  // An entry may be an object, with its members in any order and unknown ones skipped, or an array
  // of exactly two strings, repository first. So ["elsewhere"] fails with length 1 and a
  // three-element array with length 3.
  const HeadsCase cases[] = {
      {R"([])", ""},
      {R"([{"repo":"elsewhere","head":"x"}])", ""},
      {R"([{"head":"x","note":[1,2],"repo":"elsewhere"}])", ""},
      {R"([["elsewhere","x"]])", ""},
      {R"([{"repo":"elsewhere"}])", "missing field `head`"},
      {R"([{"head":"x"}])", "missing field `repo`"},
      {R"([["elsewhere"]])", "invalid length 1, expected struct CloudReviewHead with 2 elements"},
      {R"([["elsewhere","x","y"]])", "invalid length 3"},
      {R"(["elsewhere"])", "expected struct CloudReviewHead"},
      {R"([null])", "expected struct CloudReviewHead"},
      {R"([{"repo":7,"head":"x"}])", "expected a string"},
      {R"({"repo":"elsewhere","head":"x"})", "invalid type: map"},
  };
  for (const auto& c : cases) {
    const std::string args = pt(std::string(R"("heads":)") + c.heads);
    if (std::string_view(c.refused).empty()) {
      EXPECT_TRUE(ok("acknowledge_cloud_review", args).is_null()) << c.heads;
      continue;
    }
    const std::string text = refusal("acknowledge_cloud_review", args);
    EXPECT_TRUE(text.starts_with(invalid)) << c.heads << ": " << text;
    EXPECT_NE(text.find(c.refused), std::string::npos) << c.heads << ": " << text;
  }

  // A key given twice is refused where the text is read; the page's call arrives already parsed,
  // the last of a repeated key kept.
  for (const auto& [text, key] : {std::pair{R"([{"repo":"a","repo":"b","head":"x"}])", "repo"},
                                  std::pair{R"([{"repo":"a","head":"x","head":"y"}])", "head"}}) {
    auto read = json::from_text<std::vector<sc::CloudReviewHead>>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message().find(std::string("duplicate field `") + key + "`"), std::string::npos)
        << read.error().message();
  }

  // Unread work behind the mark: a valid pair ahead of a bad one acknowledges nothing.
  git(repo_, {"push", "--quiet", bare_.string(), "main"});
  const std::string head = cloud_pushes("one");
  server_.answer(200, minted());
  ASSERT_EQ(ok("fetch_cloud_branch", pt()).as_array().size(), 1u);
  const std::string shown = R"([")" + folder() + R"(",")" + head + R"("])";
  EXPECT_TRUE(refusal("acknowledge_cloud_review",
                      pt(R"("heads":[)" + shown + R"(,["x"]])"))
                  .starts_with(invalid));
  // Had the entries been applied one by one, the valid first pair would have cleared the mark
  // before ["x"] was refused, and this list would be empty.
  EXPECT_EQ(ok("cloud_review_status", pt()).as_array().size(), 1u);
  // The pair form on its own marks it read.
  EXPECT_TRUE(ok("acknowledge_cloud_review", pt(R"("heads":[)" + shown + "]")).is_null());
  EXPECT_TRUE(ok("cloud_review_status", pt()).as_array().empty());
}

TEST_F(CloudMirrorCommands, RepositoriesWithNothingToFetchGetNoRowAndOtherRefusalsEndTheCommand) {
  git(repo_, {"push", "--quiet", bare_.string(), "main"});
  server_.answer(200, minted());  // the branch is not in the mirror
  EXPECT_TRUE(ok("fetch_cloud_branch", pt()).as_array().empty());
  // A 404 counts as nothing to fetch and gives an empty list, while the 403 below ends the command
  // with the control plane's own reason.
  server_.answer(404, R"({"reason":"nothing has been mirrored for this repository"})");
  EXPECT_TRUE(ok("fetch_cloud_branch", pt()).as_array().empty());
  server_.answer(403, R"({"reason":"This project's cloud agents are paused."})");
  EXPECT_EQ(refusal("fetch_cloud_branch", pt()), "This project's cloud agents are paused.");
  const std::string refs = git(repo_, {"for-each-ref"});
  EXPECT_EQ(refs.find("refs/calvorine/"), std::string::npos);  // no mark without a fetch
}

TEST_F(CloudMirrorCommands, AFinishedTasksBranchIsRetiredAndForgottenWhileAnOpenOneStays) {
  git(repo_, {"push", "--quiet", bare_.string(), "main"});
  cloud_pushes("one");
  server_.answer(200, minted());
  ASSERT_EQ(ok("fetch_cloud_branch", pt()).as_array().size(), 1u);
  const std::string tracking = "refs/remotes/calvorine/" + branch();
  // Taken after the fetch, so an equal count later shows that the open task caused no request.
  const auto seen_before = server_.seen().size();

  // Still open: nothing is asked of the control plane.
  EXPECT_TRUE(ok("retire_finished_cloud_branches", R"({"projectId":)" + quote(project_) + "}").as_array().empty());
  EXPECT_EQ(server_.seen().size(), seen_before);

  append(project_, task_, payload::StateChanged{calvorine_core::domain::TaskState::Done, std::nullopt});
  // The control plane reports nothing deleted, yet the branch is still returned and its tracking
  // ref removed: the result follows the branches that were asked for, not the "deleted" list.
  server_.answer(200, R"({"deleted":[]})");
  const auto retired = ok("retire_finished_cloud_branches", R"({"projectId":)" + quote(project_) + "}");
  ASSERT_EQ(retired.as_array().size(), 1u);
  EXPECT_EQ(retired.as_array()[0].as_string(), branch());
  const auto seen = server_.seen();
  EXPECT_EQ(seen.back().target, "/v1/projects/cp%2D1/retire");
  EXPECT_EQ(json::parse(seen.back().body).value(), json::parse(R"({"branches":[")" + branch() + R"("]})").value());
  EXPECT_FALSE(calvorine_machine::git::ref_exists(repo_, tracking));
}

TEST_F(CloudMirrorCommands, ARefusedRetireForgetsNothing) {
  git(repo_, {"push", "--quiet", bare_.string(), "main"});
  cloud_pushes("one");
  server_.answer(200, minted());
  ASSERT_EQ(ok("fetch_cloud_branch", pt()).as_array().size(), 1u);
  // Canceled counts as finished just as Done does, so the request is really sent and meets the
  // 500.
  append(project_, task_, payload::StateChanged{calvorine_core::domain::TaskState::Canceled, std::nullopt});
  server_.answer(500, R"({"reason":"The mirror is busy."})");
  EXPECT_EQ(refusal("retire_finished_cloud_branches", R"({"projectId":)" + quote(project_) + "}"), "The mirror is busy.");
  // The tracking ref goes only once the control plane has accepted the request; after a refusal
  // the checkout still knows the branch.
  EXPECT_TRUE(calvorine_machine::git::ref_exists(repo_, "refs/remotes/calvorine/" + branch()));
}

}  // namespace
