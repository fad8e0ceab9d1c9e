// Who listens on a loopback port, read from the kernel's socket tables: for tests that must tell
// their own process's listeners from another program's. Linux only; any thread.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace listening_sockets {

// The listening sockets on `port` over IPv4 and IPv6, as (address as the table writes it, inode).
inline std::multiset<std::pair<std::string, std::string>> on(std::uint16_t port) {
  std::multiset<std::pair<std::string, std::string>> out;
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || st != "0A") continue;  // 0A: listening
      if (local.substr(colon + 1) == want) out.emplace(local.substr(0, colon), inode);
    }
  }
  return out;
}

// The addresses listening on `port`, whoever holds them.
inline std::multiset<std::string> addresses_on(std::uint16_t port) {
  std::multiset<std::string> out;
  for (const auto& [address, inode] : on(port)) out.insert(address);
  return out;
}

// Whether this process holds a socket listening on `port`.
inline bool this_process_listens_on(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const auto& [address, inode] : on(port)) inodes.insert("socket:[" + inode + "]");
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
    if (!link_ec && inodes.contains(target.string())) return true;
  }
  return false;
}

}  // namespace listening_sockets
