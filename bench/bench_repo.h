// What the index benchmarks share to build their scratch repositories: ending the run with a
// message, and git run with a throwaway identity. The benchmark's own thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process/spawn.h"

namespace calvorine_bench {

[[noreturn]] inline void die(const char* bench, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", bench, what.c_str());
  std::exit(1);
}

inline void git(const char* bench, const std::filesystem::path& dir, const std::vector<std::string>& args) {
  calvorine_core::process::Command c;
  c.argv = {"git", "-C", dir.string(), "-c", "user.name=b", "-c", "user.email=b@example.com"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.timeout = std::chrono::minutes(10);
  auto out = calvorine_core::process::run(c);
  if (!out || !out->success()) die(bench, "git " + args[0] + " failed");
}

}  // namespace calvorine_bench
