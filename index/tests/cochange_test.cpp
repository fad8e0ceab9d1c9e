// Co-change counts over real history: scratch repositories of real crate sources changed in known
// ways, checked against a count made straight from `git log --name-only`.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cache/cache.h"
#include "cochange/cochange.h"
#include "support.h"

namespace calvorine_index::cochange {
namespace {

namespace fs = std::filesystem;
using testing::ScratchRepo;

// The real-history test copies crate sources from this directory, so it needs both crate versions
// it names to be present here.
const fs::path kCrates = "/usr/share/cargo/registry";

// A cache database in a temporary directory of its own, so tests share no rows and can count them
// exactly.
struct Db {
  fs::path dir;
  std::optional<cache::Cache> cache;
  Db() {
    // mkdtemp writes the final name over the X characters, so it needs this writable string rather
    // than a temporary.
    std::string t = (fs::temp_directory_path() / "ix-cc-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    auto c = cache::Cache::open((dir / "index.sqlite3").string());
    EXPECT_TRUE(c);
    cache.emplace(std::move(*c));
  }
  ~Db() {
    // Closes the database before its directory is deleted. Without the reset the member would
    // outlive the destructor body and still be open during remove_all.
    cache.reset();
    fs::remove_all(dir);
  }
  cache::sqlite::Connection& conn() { return cache->connection(); }
  // Counts cached commits, including those with no paths and those over the file cap.
  std::int64_t rows() {
    auto st = conn().prepare("SELECT count(*) FROM cochange_commit");
    EXPECT_TRUE(st && *st->step());
    return *st->column_i64(0);
  }
};

void append(const ScratchRepo& repo, const std::string& rel, const std::string& line) {
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // caller commits.
  std::ofstream(fs::path(repo.path()) / rel, std::ios::app) << line << "\n";
}

// The pair counts of the newest `limit` non-merge commits, read directly from git's log.
std::map<std::pair<std::string, std::string>, std::uint32_t> direct_pairs(const ScratchRepo& repo, std::size_t limit,
                                                                          std::size_t max_files) {
  // Turning off quotePath keeps non-ASCII paths as plain bytes, and --no-renames lists both the
  // old and the new path of a move. The "@@" prefix tells a commit line from a path line.
  std::string log = repo.git({"-c", "core.quotePath=false", "log", "--no-merges", "--no-renames", "--name-only",
                              "--format=@@%H", "-n", std::to_string(limit)});
  std::map<std::pair<std::string, std::string>, std::uint32_t> pairs;
  std::vector<std::vector<std::string>> commits;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("@@")) commits.emplace_back();
    else if (!line.empty()) commits.back().push_back(line);
  }
  for (auto& files : commits) {
    // The set orders the paths, so each pair is stored once with the smaller path first, as the
    // comparison with pair_commits needs.
    std::set<std::string> set(files.begin(), files.end());
    // A commit over the cap is dropped whole, not cut down to its first files.
    if (set.empty() || set.size() > max_files) continue;
    std::vector<std::string> v(set.begin(), set.end());
    for (std::size_t i = 0; i < v.size(); ++i)
      for (std::size_t j = i + 1; j < v.size(); ++j) ++pairs[{v[i], v[j]}];
  }
  return pairs;
}

std::map<std::pair<std::string, std::string>, std::uint32_t> sorted(const CoChange& c) {
  return {c.pair_commits.begin(), c.pair_commits.end()};
}

TEST(CoChangeCounts, PartnersFollowTheWorkedExample) {
  CoChange c;
  // "a" is in four lists, "b" in three and "c" in two. The pair a-b occurs twice, a-c and b-c once
  // each.
  std::vector<std::vector<std::string>> lists = {{"a", "b"}, {"a", "b"}, {"a", "c"}, {"a"}, {"b", "c"}};
  for (const auto& l : lists) {
    for (const auto& p : l) ++c.file_commits[p];
    for (std::size_t i = 0; i < l.size(); ++i)
      for (std::size_t j = i + 1; j < l.size(); ++j) ++c.pair_commits[pair_key(l[i], l[j])];
  }
  EXPECT_EQ(c.commits_of("a"), 4u);
  EXPECT_EQ(c.support("b", "a"), 2u);
  // Confidence divides the shared commits by those of the first path, so it depends on direction:
  // 2 of a's 4, but 2 of b's 3.
  EXPECT_DOUBLE_EQ(c.confidence("a", "b"), 0.5);
  EXPECT_DOUBLE_EQ(c.confidence("b", "a"), 2.0 / 3.0);
  EXPECT_EQ(c.partners("a", 1), (std::vector<CoChangePartner>{{"b", 0.5, 2}, {"c", 0.25, 1}}));
  // The second argument is the least support a partner needs: 2 drops "c", which shares one commit
  // with "a", and 3 drops "b" as well.
  EXPECT_EQ(c.partners("a", 2), (std::vector<CoChangePartner>{{"b", 0.5, 2}}));
  EXPECT_TRUE(c.partners("a", 3).empty());
  // An unknown path has no commits to divide by, so the result must be 0 rather than 0/0.
  EXPECT_EQ(c.confidence("zzz", "a"), 0.0);
  EXPECT_TRUE(c.partners("zzz", 1).empty());
  // Equal confidence and support: by path.
  CoChange tie;
  tie.file_commits = {{"x", 2}};
  tie.pair_commits = {{pair_key("x", "q"), 1}, {pair_key("x", "d"), 1}};
  EXPECT_EQ(tie.partners("x", 1), (std::vector<CoChangePartner>{{"d", 0.5, 1}, {"q", 0.5, 1}}));
  // Only newlines separate paths, so a space stays inside its name and the empty entry disappears.
  EXPECT_EQ(split_files("a\n\nb c\n"), (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(split_files(""), std::vector<std::string>{});
}

TEST(CoChangeMining, RealHistoryCountsMatchGitLogAndAreCachedPerCommit) {
  ScratchRepo repo;
  repo.copy_in(kCrates / "bitflags-1.3.2/src", "bitflags/src");
  repo.copy_in(kCrates / "either-1.6.1/src", "either/src");
  repo.commit("import");
  const std::string lib = "bitflags/src/lib.rs", either = "either/src/lib.rs";
  // Known changes: lib.rs and either's lib.rs together three times, lib.rs alone twice.
  for (int i = 0; i < 3; ++i) {
    append(repo, lib, "// together " + std::to_string(i));
    append(repo, either, "// together " + std::to_string(i));
    repo.commit("together");
  }
  for (int i = 0; i < 2; ++i) {
    append(repo, lib, "// alone " + std::to_string(i));
    repo.commit("alone");
  }
  // A rename counts its old and its new path; a non-ASCII path is plain UTF-8.
  repo.git({"mv", "either/src/serde_untagged.rs", "either/src/d\xc3\xa9j\xc3\xa0.rs"});
  // This puts either's lib.rs in the same commit as the move. With the old and new names that
  // makes three paths, just within the cap used below, so it pairs once with each name.
  append(repo, either, "// moved");
  repo.commit("move");
  repo.commit("empty");  // git lists no path for it
  // A side branch merged back: the merge itself is neither listed nor counted.
  repo.git({"checkout", "-q", "-b", "side"});
  append(repo, lib, "// side");
  repo.commit("side");
  repo.git({"checkout", "-q", "main"});
  append(repo, either, "// main");
  repo.commit("main");
  // Both branches have a commit of their own, so git cannot fast-forward and writes a real merge
  // commit, which needs the identity given here.
  repo.git({"-c", "user.name=t", "-c", "user.email=t@e", "merge", "-q", "--no-edit", "side"});
  // Over the cap of three files: cached, counted nowhere.
  for (const char* dir : {"either/src", "bitflags/src"}) {
    for (const auto& e : fs::directory_iterator(fs::path(repo.path()) / dir)) {
      append(repo, fs::relative(e.path(), repo.path()).string(), "// wide");
    }
  }
  repo.commit("wide");

  Db db;
  CoChangeLimits limits{std::nullopt, 3};
  auto first = co_change(db.conn(), repo.path(), "HEAD", limits);
  ASSERT_TRUE(first) << first.error().display();
  // The limit of 1000 is far above the length of this history, so the direct count sees all of it,
  // as the unlimited walk does.
  EXPECT_EQ(sorted(*first), direct_pairs(repo, 1000, 3));
  EXPECT_EQ(first->support(lib, either), 3u);
  // Three commits together, two alone and one on the side branch make 6. The wide commit touches
  // lib.rs too but is over the cap. The confidence below is therefore 3 of 6.
  EXPECT_EQ(first->commits_of(lib), 6u);
  EXPECT_DOUBLE_EQ(first->confidence(lib, either), 0.5);
  EXPECT_EQ(first->support(either, "either/src/d\xc3\xa9j\xc3\xa0.rs"), 1u);
  EXPECT_EQ(first->support(either, "either/src/serde_untagged.rs"), 1u);
  std::string count = repo.git({"rev-list", "--no-merges", "--count", "HEAD"});
  EXPECT_EQ(db.rows(), std::stoll(count));
  {
    auto st = db.conn().prepare("SELECT count(*) FROM cochange_commit WHERE files = ''");
    ASSERT_TRUE(st && *st->step());
    // The empty commit gets a row with an empty list, which keeps it apart from a commit not yet
    // cached.
    EXPECT_EQ(*st->column_i64(0), 1);
  }

  // A second run reads every list back from the table: a row altered here shows in its counts.
  ASSERT_TRUE(db.conn().exec("UPDATE cochange_commit SET files = 'x\ny' WHERE files = ''"));
  auto second = co_change(db.conn(), repo.path(), "HEAD", limits);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->support("x", "y"), 1u);
  // Once the planted pair is taken out, the counts read from the table must equal those of the
  // first run.
  second->pair_commits.erase(pair_key("x", "y"));
  EXPECT_EQ(sorted(*second), sorted(*first));

  // The newest two commits only.
  auto recent = co_change(db.conn(), repo.path(), "HEAD", CoChangeLimits{2, 30});
  ASSERT_TRUE(recent);
  // These rows were filled under a cap of 3 and are now counted under 30. That works because the
  // table keeps the path lists, not the counts, so limits can change without clearing it.
  EXPECT_EQ(sorted(*recent), direct_pairs(repo, 2, 30));

  // New commits over a filled table: only they are asked of git, and the counts still match the
  // log and a first run over an empty table.
  ASSERT_TRUE(db.conn().exec("UPDATE cochange_commit SET files = '' WHERE files = 'x\ny'"));
  // Taken before the two new commits, so the check below shows that exactly two rows were added.
  const auto rows = db.rows();
  append(repo, lib, "// later");
  append(repo, either, "// later");
  repo.commit("later");
  repo.git({"mv", lib, "bitflags/src/lib_moved.rs"});
  repo.commit("moved later");
  auto later = co_change(db.conn(), repo.path(), "HEAD", limits);
  ASSERT_TRUE(later) << later.error().display();
  EXPECT_EQ(db.rows(), rows + 2);
  EXPECT_EQ(sorted(*later), direct_pairs(repo, 1000, 3));
  // The three early commits plus "later" make 4. The move afterwards touches lib.rs but not
  // either's file, so it adds only the pair of old and new names.
  EXPECT_EQ(later->support(lib, either), 4u);
  EXPECT_EQ(later->support(lib, "bitflags/src/lib_moved.rs"), 1u);
  Db fresh;
  auto whole = co_change(fresh.conn(), repo.path(), "HEAD", limits);
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(sorted(*whole), sorted(*later));
  // The direct count covers pairs only, so the per-file totals are checked by comparing the two
  // runs.
  EXPECT_EQ(whole->file_commits, later->file_commits);
}

TEST(CoChangeMining, EmptyWalksStartNoLogAndBadRevisionsNameTheListing) {
  ScratchRepo repo;
  repo.write("a", "1\n");
  repo.commit();
  Db db;
  // A limit of zero commits succeeds with empty counts and stores no row.
  auto none = co_change(db.conn(), repo.path(), "HEAD", CoChangeLimits{0, 30});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->file_commits.empty());
  EXPECT_EQ(db.rows(), 0);
  auto bad = co_change(db.conn(), repo.path(), "no-such-branch", CoChangeLimits{5000, 30});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("git rev-list --no-merges --max-count=5000 no-such-branch --: "))
      << bad.error().display();
  // git would read this as an option that walks all refs. It has to fail as a revision and leave
  // the table empty.
  auto option = co_change(db.conn(), repo.path(), "--all", CoChangeLimits{5000, 30});
  ASSERT_FALSE(option);
  EXPECT_EQ(db.rows(), 0);
}

// A long history written with fast-import: 50,000 commits of two files each, and one commit of
// 5,000 files at the tip.
TEST(CoChangeMining, LongHistoriesAndHugeCommitsStayBounded) {
  ScratchRepo repo;
  std::string stream;
  for (int i = 0; i < 50000; ++i) {
    std::string n = std::to_string(i);
    // Marks start at 1, so commit i has mark i + 1 and its parent is mark i. The first commit has
    // no parent line.
    stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) + "\ncommitter t <t@e> " +
              std::to_string(1700000000 + i) + " +0000\ndata 0\n";
    if (i > 0) stream += "from :" + n + "\n";
    // The file content is the commit number, so each commit really changes both its files. The
    // names repeat every 7 and 11 commits, which keeps the distinct pairs to at most 77.
    for (const auto& f : {"f" + std::to_string(i % 7), "g" + std::to_string(i % 11)}) {
      stream += "M 100644 inline " + f + "\ndata " + std::to_string(n.size()) + "\n" + n + "\n";
    }
  }
  // The tip has the latest date as well as the last place in the chain, so a newest-first walk
  // meets it first.
  stream += "commit refs/heads/main\nmark :50001\ncommitter t <t@e> 1800000000 +0000\ndata 0\nfrom :50000\n";
  for (int i = 0; i < 5000; ++i) stream += "M 100644 inline wide/w" + std::to_string(i) + "\ndata 1\nx\n";
  calvorine_core::process::Command c;
  c.argv = {"git", "-C", repo.path(), "fast-import", "--quiet"};
  c.stdin_mode = calvorine_core::process::Stdin::pipe;
  c.input = stream;
  c.timeout = std::chrono::minutes(5);
  auto imported = calvorine_core::process::run(c);
  ASSERT_TRUE(imported && imported->success()) << (imported ? imported->err : imported.error().message());

  Db db;
  auto counts = co_change(db.conn(), repo.path(), "main", CoChangeLimits{5000, 30});
  ASSERT_TRUE(counts) << counts.error().display();
  // Only the newest 5,000 of 50,001 commits are walked. The huge tip is one of them and takes a
  // row, although its 5,000 files are over the cap of 30 and count nowhere.
  EXPECT_EQ(db.rows(), 5000);
  EXPECT_EQ(counts->commits_of("wide/w0"), 0u);
  std::uint32_t total = 0;
  for (const auto& [k, v] : counts->pair_commits) total += v;
  EXPECT_EQ(total, 4999u);  // one pair per counted two-file commit
  EXPECT_EQ(sorted(*counts), direct_pairs(repo, 5000, 30));
}

}  // namespace
}  // namespace calvorine_index::cochange
