/*
 * Counts ledger files on disk, words the notice about them, and keeps that notice behind a mutex
 * so that any thread can read it later.
 */
#include "registry/unlisted_ledgers.h"

#include <mutex>
#include <system_error>
#include <utility>

namespace calvorine_lib::store::registry {

namespace fs = std::filesystem;

namespace {

std::mutex g_notice_mutex;
std::optional<std::string> g_notice;  // guarded by g_notice_mutex

}  // namespace

std::size_t count_project_ledgers(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir / "projects", ec);
  // A folder that is missing or cannot be opened counts as no ledgers, not as a failure.
  if (ec) return 0;
  std::size_t n = 0;
  for (const auto& entry : it) {
    std::error_code one;
    // An entry whose check fails is passed over, and the count goes on.
    if (entry.is_directory(one) && fs::is_regular_file(entry.path() / "calvorine.db", one)) ++n;
  }
  return n;
}

std::string unlisted_ledgers_sentence(std::size_t count, const fs::path& projects_dir) {
  const std::string ledgers = count == 1 ? "1 project ledger" : std::to_string(count) + " project ledgers";
  return "The registry was made anew, and " + ledgers + " in " + projects_dir.string() +
         (count == 1 ? " is" : " are") + " not listed as projects; they are left as they are.";
}

void note_unlisted_ledgers(std::string sentence) {
  std::lock_guard lock(g_notice_mutex);
  g_notice = std::move(sentence);
}

std::optional<std::string> unlisted_ledgers_notice() {
  std::lock_guard lock(g_notice_mutex);
  // The copy is made before the lock is released, so the caller never shares the guarded string.
  return g_notice;
}

}  // namespace calvorine_lib::store::registry
