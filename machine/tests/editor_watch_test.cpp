// The editor's file watcher on real folders and real git: bursts batched without a change lost,
// folders made mid-burst, git's own folder filtered to its state files, ignored files dropped, a
// lost-event queue turned into a rescan, and watches replaced and stopped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/watch.h"
#include "git_fixture.h"
#include "json/value.h"

namespace {

namespace fs = std::filesystem;
namespace ed = calvorine_machine::editor;
namespace ew = calvorine_machine::editor::watch;
namespace json = calvorine_core::json;
using namespace std::chrono_literals;

struct WatchEvent {
  std::string watch_id;
  std::string root;
  std::vector<std::string> paths;
  bool git = false;
  bool rescan = false;
};

class WatchRecorder : public calvorine_machine::host::Host {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    WatchEvent c;
    if (event != "editor://changed") return;
    const auto& members = payload.as_object();
    // The payload's keys come in this order, whatever the JSON layer does with objects.
    std::vector<std::string> keys;
    for (const auto& [k, v] : members) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"watchId", "root", "paths", "git", "rescan"}));
    c.watch_id = members[0].second.as_string();
    c.root = members[1].second.as_string();
    for (const auto& p : members[2].second.as_array()) c.paths.push_back(p.as_string());
    c.git = members[3].second.as_bool();
    c.rescan = members[4].second.as_bool();
    {
      std::lock_guard lock(mutex_);
      changes_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  std::vector<WatchEvent> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  // Waits until `done` holds over the changes so far, or `bound` passes.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::milliseconds bound = 20s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return done(changes_); });
  }
  std::set<std::string> all_paths() {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& c : changes_) out.insert(c.paths.begin(), c.paths.end());
    return out;
  }

 private:
  std::mutex mutex_;  // guards changes_
  std::condition_variable cv_;
  std::vector<WatchEvent> changes_;
};

class EditorWatchTest : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    must(repo_, {"init", "-q"});
    host_ = std::make_shared<WatchRecorder>();
  }
  void TearDown() override {
    ew::stop("w");
    GitFixture::TearDown();
  }
  static void write(const fs::path& p, const std::string& bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  ed::Root root() const { return ed::Root{"repo", repo_.string(), repo_.string(), std::nullopt}; }
  void start() {
    auto started = ew::start("w", {root()}, host_);
    ASSERT_TRUE(started) << started.error().display();
  }
  // Nothing more arrives within a time longer than a batch can stay open.
  void expect_quiet_after(size_t count) {
    EXPECT_FALSE(host_->wait_until([&](const auto& cs) { return cs.size() > count; }, 1300ms));
  }

  fs::path repo_;
  std::shared_ptr<WatchRecorder> host_;
};

TEST_F(EditorWatchTest, ABurstOfTenThousandWritesIsBatchedWithNoChangeLost) {
  start();
  std::set<std::string> expected;
  fs::create_directories(repo_ / "src");
  for (int i = 0; i < 10'000; ++i) {
    const std::string rel = "src/f" + std::to_string(i) + ".ts";
    write(repo_ / rel, "export const a = " + std::to_string(i) + ";\n");
    expected.insert(rel);
  }
  expected.insert("src");
  const bool all = host_->wait_until([&](const std::vector<WatchEvent>& cs) {
    size_t n = 0;
    for (const auto& c : cs) n += c.paths.size();
    return n >= expected.size();
  });
  ASSERT_TRUE(all) << "got " << host_->all_paths().size() << " of " << expected.size();
  EXPECT_EQ(host_->all_paths(), expected);
  const auto changes = host_->changes();
  // Batches, not one event per write: a burst of a few seconds at most yields a handful.
  EXPECT_LE(changes.size(), 15u);
  for (const auto& c : changes) {
    EXPECT_EQ(c.watch_id, "w");
    EXPECT_EQ(c.root, "repo");
    EXPECT_FALSE(c.rescan);
    EXPECT_TRUE(std::is_sorted(c.paths.begin(), c.paths.end()));
    EXPECT_EQ(std::adjacent_find(c.paths.begin(), c.paths.end()), c.paths.end());
  }
}

TEST_F(EditorWatchTest, QuietBatchCarriesEachPathOnceInByteOrder) {
  start();
  write(repo_ / "b.ts");
  write(repo_ / "a.ts");
  write(repo_ / "b.ts", "again");
  ASSERT_TRUE(host_->wait_until([](const auto& cs) { return !cs.empty(); }));
  const auto changes = host_->changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].paths, (std::vector<std::string>{"a.ts", "b.ts"}));
  EXPECT_FALSE(changes[0].git);
  expect_quiet_after(1);
}

TEST_F(EditorWatchTest, FilesOfAFolderMadeMidBurstAreAllReported) {
  start();
  std::set<std::string> expected;
  for (int round = 0; round < 20; ++round) {
    // Deep folders made and filled at once, faster than their watches can be added.
    const std::string dir = "new" + std::to_string(round) + "/deep/er";
    fs::create_directories(repo_ / dir);
    for (int i = 0; i < 50; ++i) {
      const std::string rel = dir + "/f" + std::to_string(i);
      write(repo_ / rel);
      expected.insert(rel);
    }
  }
  const bool all = host_->wait_until([&](const std::vector<WatchEvent>& cs) {
    std::set<std::string> got;
    for (const auto& c : cs) got.insert(c.paths.begin(), c.paths.end());
    return std::includes(got.begin(), got.end(), expected.begin(), expected.end());
  });
  EXPECT_TRUE(all) << "reported " << host_->all_paths().size() << " paths";
  for (const auto& c : host_->changes()) EXPECT_FALSE(c.rescan);
  // And later writes into those folders arrive through their own watches.
  const size_t before = host_->changes().size();
  write(repo_ / "new3/deep/er/later.txt");
  ASSERT_TRUE(host_->wait_until([&](const auto& cs) { return cs.size() > before; }));
  EXPECT_EQ(host_->changes().back().paths, std::vector<std::string>{"new3/deep/er/later.txt"});
}

// One file's creation, writes and close are one change in a batch; written again after its batch
// went out, it is a change of the next.
TEST_F(EditorWatchTest, AFileWrittenAgainAfterItsBatchWentOutIsInTheNext) {
  start();
  for (int round = 1; round <= 3; ++round) {
    const std::size_t before = host_->changes().size();
    write(repo_ / "f.ts", std::string(static_cast<std::size_t>(round), 'x'));
    ASSERT_TRUE(host_->wait_until([&](const auto& cs) { return cs.size() > before; })) << "round " << round;
    EXPECT_EQ(host_->changes().back().paths, std::vector<std::string>{"f.ts"}) << "round " << round;
  }
}

TEST_F(EditorWatchTest, InsideGitOnlyTheStateFilesPass) {
  start();
  // git's own churn: refs, objects, logs and locks never reach the page.
  write(repo_ / ".git/refs/heads/topic", "0000000000000000000000000000000000000000\n");
  write(repo_ / ".git/index.lock");
  write(repo_ / ".git/COMMIT_EDITMSG");
  expect_quiet_after(0);
  // The lock renamed over the index is the index changing.
  fs::rename(repo_ / ".git/index.lock", repo_ / ".git/index");
  ASSERT_TRUE(host_->wait_until([](const auto& cs) { return !cs.empty(); }));
  const auto c = host_->changes().front();
  EXPECT_TRUE(c.git);
  EXPECT_TRUE(c.paths.empty());
  EXPECT_FALSE(c.rescan);
}

TEST(EditorWatchSignal, OnlyTheFiveStateFilesAsOnePlainName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"index", true},       {"HEAD", true},        {"ORIG_HEAD", true}, {"MERGE_HEAD", true},
      {"REBASE_HEAD", true}, {"head", false},       {"index.lock", false}, {"refs/HEAD", false},
      {"HEAD/x", false},     {"", false},           {"FETCH_HEAD", false}, {"/HEAD", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ew::is_signal(path), want) << path;
  EXPECT_EQ(ew::slash_path("a/b/c.ts"), "a/b/c.ts");
  EXPECT_EQ(ew::slash_path(fs::path("bad\xff") / "x"), "bad\xEF\xBF\xBD/x");
}

TEST_F(EditorWatchTest, IgnoredFilesAreDropped) {
  write(repo_ / ".gitignore", "build/\n*.log\n");
  start();
  // A whole ignored folder, made and filled at once: no event.
  for (int i = 0; i < 2'000; ++i) write(repo_ / ("build/out/o" + std::to_string(i) + ".o"));
  write(repo_ / "debug.log");
  expect_quiet_after(0);
  write(repo_ / "src/kept.ts");
  write(repo_ / "build/more.o");
  ASSERT_TRUE(host_->wait_until([](const auto& cs) { return !cs.empty(); }));
  EXPECT_EQ(host_->changes().front().paths, (std::vector<std::string>{"src", "src/kept.ts"}));
  EXPECT_EQ(ew::drop_ignored(repo_, {"x.log", "a.ts", "build/z"}), std::vector<std::string>{"a.ts"});
  // Outside any repository git cannot tell: every path is kept.
  const fs::path bare = root_ / "plain";
  fs::create_directories(bare);
  ::setenv("GIT_CEILING_DIRECTORIES", root_.c_str(), 1);
  EXPECT_EQ(ew::drop_ignored(bare, {"x.log"}), std::vector<std::string>{"x.log"});
  ::unsetenv("GIT_CEILING_DIRECTORIES");
}

TEST_F(EditorWatchTest, LostEventsBecomeARescan) {
  // A git whose ignore check stalls until the test has written its flood (a minute at most), so
  // the kernel's event queue overflows meanwhile however slowly a busy machine writes it.
  const fs::path bin = root_ / "slowbin";
  fs::create_directories(bin);
  const fs::path marker = root_ / "check-started";
  const fs::path go = root_ / "flood-written";
  {
    std::ofstream script(bin / "git");
    script << "#!/bin/sh\n"
           << "for w in \"$@\"; do if [ \"$w\" = check-ignore ]; then : > '" << marker.string()
           << "'; i=0; while [ ! -e '" << go.string() << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; fi; done\n"
           << "exec /usr/bin/git \"$@\"\n";
  }
  fs::permissions(bin / "git", fs::perms::owner_all);
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // Watched from the start, so its writes queue up in the kernel while the check stalls.
  fs::create_directories(repo_ / "flood");
  start();
  write(repo_ / "first.txt");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(marker));
  for (int i = 0; i < 12'000; ++i) write(repo_ / ("flood/f" + std::to_string(i)));
  std::ofstream(go).close();
  const bool rescanned = host_->wait_until([](const std::vector<WatchEvent>& cs) {
    return std::ranges::any_of(cs, [](const WatchEvent& c) { return c.rescan; });
  }, 30s);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(rescanned);
  // The watch goes on after the rescan: folders made during the loss are watched again.
  const size_t before = host_->changes().size();
  write(repo_ / "flood/after.txt");
  ASSERT_TRUE(host_->wait_until([&](const auto& cs) {
    return cs.size() > before && std::ranges::find(cs.back().paths, "flood/after.txt") != cs.back().paths.end();
  }));
}

TEST_F(EditorWatchTest, StopIsPromptAndReplacingEndsTheEarlierWatch) {
  start();
  // Replacing under the same id: only the new watch speaks.
  auto other = std::make_shared<WatchRecorder>();
  ASSERT_TRUE(ew::start("w", {root()}, other));
  write(repo_ / "one.txt");
  ASSERT_TRUE(other->wait_until([](const auto& cs) { return !cs.empty(); }));
  EXPECT_TRUE(host_->changes().empty());
  // A batch still open when the watch stops is dropped; the stop does not wait for it.
  write(repo_ / "two.txt");
  std::this_thread::sleep_for(30ms);
  const auto t0 = std::chrono::steady_clock::now();
  ew::stop("w");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  const size_t seen = other->changes().size();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(other->changes().size(), seen);
  ew::stop("never-started");
  // A root that cannot be watched fails the start and leaves nothing under the id.
  auto bad = ew::start("w", {ed::Root{"gone", (root_ / "gone").string(), "", std::nullopt}}, host_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "could not watch the files: No such file or directory");
}

TEST_F(EditorWatchTest, RootGivenThroughALinkReportsRelativeToTheRoot) {
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(repo_, link);
  ASSERT_TRUE(ew::start("w", {ed::Root{"repo", link.string(), link.string(), std::nullopt}}, host_));
  write(repo_ / "via.txt");
  ASSERT_TRUE(host_->wait_until([](const auto& cs) { return !cs.empty(); }));
  EXPECT_EQ(host_->changes().front().paths, std::vector<std::string>{"via.txt"});
}

TEST_F(EditorWatchTest, WatchesAreCappedAndAnIdInUseCanStillBeReplaced) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < ew::kMaxWatches; ++i) {
    ids.push_back("cap-" + std::to_string(i));
    auto started = ew::start(ids.back(), {root()}, host_);
    ASSERT_TRUE(started) << i << ": " << started.error().display();
  }
  auto refused = ew::start("cap-one-more", {root()}, host_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "too many editor windows are watching files (32); close one and try again");
  // A window that starts its watch again keeps its place, and a stopped watch frees one.
  EXPECT_TRUE(ew::start(ids.front(), {root()}, host_));
  ew::stop(ids.back());
  ids.pop_back();
  EXPECT_TRUE(ew::start("cap-one-more", {root()}, host_));
  ids.push_back("cap-one-more");
  // The watches still report.
  write(repo_ / "seen.txt");
  EXPECT_TRUE(host_->wait_until([](const auto& cs) { return !cs.empty(); }));
  for (const auto& id : ids) ew::stop(id);
}

}  // namespace
