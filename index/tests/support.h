// Scratch git repositories for the index's tests: made in a temporary folder, filled, committed,
// and removed at the end of the test. One test thread each.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/spawn.h"

namespace calvorine_index::testing {

namespace fs = std::filesystem;

inline std::string git_out(const std::string& repo, std::vector<std::string> args) {
  calvorine_core::process::Command c;
  c.argv = {"git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "commit.gpgsign=false",
            "-c", "protocol.file.allow=always"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.timeout = std::chrono::minutes(5);
  auto out = calvorine_core::process::run(c);
  EXPECT_TRUE(out && out->success()) << "git failed: " << (out ? out->err : out.error().message());
  return out ? out->out : std::string();
}

class ScratchRepo {
 public:
  ScratchRepo() {
    std::string tmpl = (fs::temp_directory_path() / "ix-repo-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
    git({"init", "-q", "-b", "main"});
  }
  ~ScratchRepo() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchRepo(const ScratchRepo&) = delete;
  ScratchRepo& operator=(const ScratchRepo&) = delete;

  const std::string& path() const { return path_; }
  std::string git(std::vector<std::string> args) const { return git_out(path_, std::move(args)); }
  void write(const std::string& rel, const std::string& bytes) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Copies a folder of real sources into the work tree.
  void copy_in(const fs::path& from, const std::string& to = "") const {
    fs::path dest = fs::path(path_) / to;
    fs::create_directories(dest);
    fs::copy(from, dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // Commits everything in the work tree; the new commit's id.
  std::string commit(const std::string& message = "c") const {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", message});
    std::string id = git({"rev-parse", "HEAD"});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  }

 private:
  std::string path_;
};

// How far this process's resident memory rose above its size at the start, at its highest: the
// kernel's high-water mark is reset to the current size when one is made.
class PeakGrowth {
 public:
  PeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kb_ = status_kb("VmRSS:");
  }
  long mib() const { return (status_kb("VmHWM:") - start_kb_) / 1024; }

 private:
  static long status_kb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    ADD_FAILURE() << key << " is not in /proc/self/status";
    return 0;
  }
  long start_kb_ = 0;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line (from 1) where `needle` first occurs in the file; 0 when it does not.
inline std::size_t line_of(const fs::path& file, const std::string& needle) {
  std::ifstream in(file);
  std::string line;
  for (std::size_t n = 1; std::getline(in, line); ++n) {
    if (line.find(needle) != std::string::npos) return n;
  }
  return 0;
}

}  // namespace calvorine_index::testing
