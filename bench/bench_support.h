// What the benchmark programs share: ending the run on a failed set-up step, unwrapping checked
// results, one scratch directory per run, and git and plain program runs for set-up and baselines.
// Set-up code of a single benchmark thread.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "git/runner.h"
#include "process/spawn.h"

namespace calvorine_bench {

// A benchmark whose set-up fails measures nothing: say why and stop.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

// The value of a checked result, or the end of the run with its error.
template <class R>
auto must(R&& r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().display());
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(*r);
}

// A directory under /tmp for this run, made on first use and removed with everything in it when
// the program ends.
inline const std::filesystem::path& scratch_root() {
  struct Scratch {
    std::filesystem::path dir;
    Scratch() {
      std::string tmpl = "/tmp/calvorine-bench-XXXXXX";
      if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
      dir = tmpl;
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const Scratch scratch;
  return scratch.dir;
}

// git -C `dir` `args` through the program's own runner; a failing step ends the run.
inline void must_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  must(calvorine_machine::git::git_indexed(dir.string(), args), "git");
}

// A program run straight from its argument list, as a baseline does it: its standard output, or the
// end of the run when it fails.
inline std::string plain(const std::vector<std::string>& argv) {
  calvorine_core::process::Command c;
  c.argv = argv;
  c.timeout = std::chrono::minutes(5);
  c.max_output = std::size_t(1) << 30;
  auto r = calvorine_core::process::run(c);
  if (!r || !r->success()) die("plain run failed: " + argv.front());
  return r->out;
}

}  // namespace calvorine_bench
