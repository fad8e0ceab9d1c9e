/*
 * Makes one pass over the numbered folders of /proc and turns each process's stat line into an
 * entry; one that vanishes or does not parse is skipped, and the list is empty when /proc cannot
 * be opened.
 */
#include "agent/session/proc_table.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace calvorine_machine::agent::session {

std::vector<ProcEntry> read_process_table() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 1) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The name in parentheses may hold anything; the fields after its last ')' are plain.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    // For "42 (a) b) S 1 42 42" this reads S, 1, 42 and 42; the group is read only to get to the
    // session behind it.
    if (!(rest >> state >> parent >> group >> session)) continue;
    const bool ended = state == "Z" || state == "X";
    out.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(session), ended});
  }
  ::closedir(dir);
  return out;
}

}  // namespace calvorine_machine::agent::session
