// The machine's process table as tests read it from /proc: the ids listed, and each one's state and
// parent. Tests only; any thread. Each read is a snapshot: processes come and go between two reads.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace calvorine_machine::test_proc {

// The id of every process /proc lists now.
inline std::vector<pid_t> process_ids() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

struct Stat {
  char state = '?';  // 'R', 'S', 'Z' and the rest, as /proc/PID/stat writes it
  pid_t parent = 0;
};

// A process's state and parent, or none once it is gone. The fields are read after the last ')',
// so a program name with blanks or brackets in it cannot shift them.
inline std::optional<Stat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  Stat out;
  if (!(rest >> out.state >> out.parent)) return std::nullopt;
  return out;
}

}  // namespace calvorine_machine::test_proc
