/*
 * Holds the calling thread at a named step by announcing its arrival as a file and polling for a
 * release file.
 */
#include "util/pause_point.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace calvorine_core::util {

namespace {

// Shared by all names, so arrival files of one process differ even when threads meet at the same
// point.
std::atomic<unsigned> arrivals{0};

// Compares whole entries: "save" is not found in "save_all,load".
bool named(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

void pause_point(std::string_view name) {
  const char* dir = std::getenv("CALVORINE_PAUSE_DIR");
  const char* at = std::getenv("CALVORINE_PAUSE_AT");
  if (dir == nullptr || *dir == '\0' || at == nullptr || !named(at, name)) return;
  namespace fs = std::filesystem;
  const fs::path folder(dir);
  const std::string arrival =
      std::string(name) + "-" + std::to_string(::getpid()) + "-" + std::to_string(arrivals.fetch_add(1) + 1);
  // Written under another name and renamed, so a reader never sees it half there.
  {
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the rename.
    std::ofstream(folder / (arrival + ".part")) << ::getpid() << "\n";
  }
  std::error_code ec;
  fs::rename(folder / (arrival + ".part"), folder / arrival, ec);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < until) {
    // The first file releases every arrival at this name, the second just this one.
    if (fs::exists(folder / (std::string(name) + ".go"), ec) || fs::exists(folder / (arrival + ".go"), ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace calvorine_core::util
