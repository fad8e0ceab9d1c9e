/*
 * Adds up allocated blocks in a depth-first walk that uses lstat, so a symbolic link found below
 * the start counts for itself. One total and one set of seen inodes are shared by the whole
 * recursion, while the reclaimable flag is passed down by value: it covers a marked folder's
 * subtree and not its siblings.
 */
#include "agent/disk_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace calvorine_machine::agent::disk_usage {

namespace {

using Seen = std::set<std::pair<dev_t, ino_t>>;

void walk(const std::string& dir, bool reclaimable, Seen& seen, DiskUsage& usage) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  // Names are collected and the handle closed before recursing, so a deep tree never holds more
  // than one directory open.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  const std::string base = dir.ends_with('/') ? dir : dir + "/";
  if (!reclaimable) {
    struct stat tag {};
    reclaimable = std::filesystem::path(dir).filename() == "node_modules" ||
                  (::lstat((base + "CACHEDIR.TAG").c_str(), &tag) == 0 && S_ISREG(tag.st_mode));
  }
  for (const auto& name : names) {
    const std::string path = base + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool folder = S_ISDIR(st.st_mode);
    // A folder's own blocks (its entries' list) count where the folder holding it counts; a
    // folder's link count is its sub-folders, not other names for it.
    if (!folder && st.st_nlink > 1 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
    // st_blocks counts units of 512 bytes whatever the filesystem's block size: 8 blocks add 4096
    // bytes.
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_blocks) * 512;
    usage.total += size;
    if (reclaimable) usage.reclaimable += size;
    if (folder) walk(path, reclaimable, seen, usage);
  }
}

}  // namespace

DiskUsage disk_usage(const std::filesystem::path& dir) {
  DiskUsage usage;
  Seen seen;
  walk(dir.string(), false, seen, usage);
  return usage;
}

std::uint64_t dir_size(const std::filesystem::path& dir) { return disk_usage(dir).total; }

}  // namespace calvorine_machine::agent::disk_usage
