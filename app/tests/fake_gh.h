// A scripted gh first on PATH: it logs the words of every call and answers as the test's script
// says. Test-only; one per test, on the test's thread (it changes this process's PATH).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace calvorine_test {

class FakeGh {
 public:
  // Makes `bin` and puts it first on PATH until the FakeGh is gone.
  explicit FakeGh(std::filesystem::path bin) : bin_(std::move(bin)) {
    std::filesystem::create_directories(bin_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeGh() { ::setenv("PATH", old_path_.c_str(), 1); }
  FakeGh(const FakeGh&) = delete;
  FakeGh& operator=(const FakeGh&) = delete;

  // The gh program: $D is the folder, each word is logged one per line with "<end>" after the
  // call, then `body` answers (shell lines, usually a case over "$1 $2").
  void script(const std::string& body) const {
    std::ofstream(bin_ / "gh") << "#!/bin/sh\n"
                               << "D='" << bin_.string() << "'\n"
                               << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$D/argv.log\"; done\n"
                               << "echo '<end>' >> \"$D/argv.log\"\n"
                               << body;
    ::chmod((bin_ / "gh").c_str(), 0755);
  }
  void canned(const std::string& name, const std::string& text) const { std::ofstream(bin_ / name) << text; }
  // The argument lists gh was called with, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream in(bin_ / "argv.log");
    std::vector<std::vector<std::string>> out(1);
    for (std::string line; std::getline(in, line);) {
      if (line == "<end>") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }
  const std::filesystem::path& dir() const { return bin_; }

 private:
  std::filesystem::path bin_;
  std::string old_path_;
};

}  // namespace calvorine_test
