#include "agent/session/leftovers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "process/spawn.h"

namespace fs = std::filesystem;
using calvorine_machine::agent::session::end_leftover_agents;
namespace process = calvorine_core::process;

namespace {

// Running and not a zombie: an orphan's reaper may take a moment, or never reap it.
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A sleeper whose starter has already exited, as an agent's command is once its program is gone.
pid_t orphan(const fs::path& cwd, bool token) {
  process::Command c;
  c.argv = {"/bin/sh", "-c", "sleep 60 >/dev/null 2>&1 </dev/null & echo $!"};
  c.cwd = cwd.string();
  if (token) c.env.emplace_back("CALVORINE_TASK_TOKEN", "left-over");
  auto out = process::run(c);
  if (!out) return -1;
  return static_cast<pid_t>(std::stol(out->out));
}

struct Dir {
  fs::path path;
  Dir() {
    std::string tmpl = (fs::temp_directory_path() / "cv-leftover-XXXXXX").string();
    path = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(LeftoverAgents, OnlyOrphanedTokenCarriersUnderTheDataFolderAreKilled) {
  Dir top;
  const fs::path root = top.path / "data";
  const fs::path task = root / "workspaces" / "t1";
  const fs::path gone = root / "workspaces" / "t2";
  const fs::path beside = top.path / "data-other";  // shares the folder's name as a prefix
  for (const auto& d : {task, gone, beside}) fs::create_directories(d);

  const pid_t agent = orphan(task, true);
  const pid_t in_removed = orphan(gone, true);
  const pid_t users_own = orphan(task, false);
  const pid_t elsewhere = orphan(beside, true);
  // One this program started itself: a live run's agent is never touched.
  process::Command mine;
  mine.argv = {"sleep", "60"};
  mine.cwd = task.string();
  mine.env.emplace_back("CALVORINE_TASK_TOKEN", "live");
  mine.capture = false;
  auto child = process::Child::start(mine);
  ASSERT_TRUE(child.has_value());
  for (pid_t p : {agent, in_removed, users_own, elsewhere}) ASSERT_GT(p, 1);
  fs::remove_all(gone);

  EXPECT_EQ(end_leftover_agents(root), 2u);
  EXPECT_TRUE(ends_within(agent, std::chrono::seconds(5)));
  EXPECT_TRUE(ends_within(in_removed, std::chrono::seconds(5)));
  EXPECT_TRUE(alive(users_own));
  EXPECT_TRUE(alive(elsewhere));
  EXPECT_TRUE(alive(child->pid()));
  // Nothing is left to end the second time.
  EXPECT_EQ(end_leftover_agents(root), 0u);

  for (pid_t p : {users_own, elsewhere}) ::kill(p, SIGKILL);
}

TEST(LeftoverAgents, AMissingFolderEndsNothing) {
  EXPECT_EQ(end_leftover_agents("/nonexistent/calvorine-data"), 0u);
}
