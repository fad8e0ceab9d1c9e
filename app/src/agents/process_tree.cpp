/*
 * Picks out the processes that belong to one piece of an agent's work and ends them. `matching`
 * runs ps, turns each line into an `Entry` through `parse`, and passes the table to `select`,
 * which returns ids for the caller to hand to `end`. The table is a snapshot, so the ids describe
 * the moment ps ran.
 */
#include "agents/process_tree.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <unordered_set>

#include "git/names.h"
#include "lib/process.h"
#include "util/text.h"

namespace calvorine_lib::agents::process_tree {

using calvorine_core::store::StoreError;

namespace {

// Newline is left out because `matching` has already split the text on it.
bool space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The whole text must be digits that fit 32 bits: "12x", "-1" and "4294967296" all give none.
std::optional<std::uint32_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// `start` first, then its descendants level by level, each level in table order.
std::vector<std::uint32_t> subtree(const std::vector<Entry>& table, std::uint32_t start) {
  std::vector<std::uint32_t> list{start};
  // Each id enters the list once, so the walk ends even if the table's parent links form a loop.
  std::unordered_set<std::uint32_t> seen{start};
  // The list grows while it is walked, which makes it the queue of a breadth-first search; an
  // iterator would be invalidated by the push.
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const auto& e : table) {
      if (e.ppid == list[i] && seen.insert(e.pid).second) list.push_back(e.pid);
    }
  }
  return list;
}

}  // namespace

std::optional<Entry> parse(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t i = 0;
  while (i < line.size() && space(line[i])) ++i;
  std::size_t pid_end = i;
  while (pid_end < line.size() && !space(line[pid_end])) ++pid_end;
  // A line that stops after its first field has no parent id and is refused. A line with both ids
  // but no command is accepted with an empty command.
  if (pid_end >= line.size()) return std::nullopt;
  auto pid = number(line.substr(i, pid_end - i));
  i = pid_end;
  while (i < line.size() && space(line[i])) ++i;
  std::size_t ppid_end = i;
  while (ppid_end < line.size() && !space(line[ppid_end])) ++ppid_end;
  auto ppid = number(line.substr(i, ppid_end - i));
  i = ppid_end;
  while (i < line.size() && space(line[i])) ++i;
  if (!pid || !ppid) return std::nullopt;
  return Entry{*pid, *ppid, std::string(line.substr(i))};
}

std::vector<std::uint32_t> select(const std::vector<Entry>& table, std::uint32_t root, std::string_view pattern) {
  auto below = subtree(table, root);
  std::unordered_set<std::uint32_t> descendants(below.begin(), below.end());
  std::vector<std::uint32_t> candidates;
  for (const auto& e : table) {
    if (e.pid == root || !descendants.contains(e.pid)) continue;
    if (e.command.find(pattern) == std::string::npos) continue;
    candidates.push_back(e.pid);
  }
  std::unordered_set<std::uint32_t> candidate_set(candidates.begin(), candidates.end());
  std::vector<std::uint32_t> result;
  std::unordered_set<std::uint32_t> taken;
  for (auto pid : candidates) {
    auto entry = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.pid == pid; });
    // With root 10, a match 20 under it, a match 21 under 20 and a plain 22 under 21, the
    // candidates are 20 and 21. 21 is skipped here because its parent matched, and the subtree of
    // 20 yields 20, 21, 22. A match below a non-matching parent passes this test, and `taken`
    // keeps its ids from being listed twice.
    if (entry != table.end() && candidate_set.contains(entry->ppid)) continue;  // inside a match's subtree
    for (auto id : subtree(table, pid)) {
      // A malformed table can lead back to the root; the agent itself is never ended here.
      if (id != root && taken.insert(id).second) result.push_back(id);
    }
  }
  return result;
}

calvorine_core::store::Result<std::vector<std::uint32_t>> matching(std::uint32_t root, std::string_view pattern) {
  // Length is measured without surrounding blanks, so padding cannot lift a short pattern over the
  // limit; the search itself uses the pattern as given.
  if (calvorine_core::util::trim(pattern).size() < kMinPattern) {
    return std::unexpected(StoreError::other("The command of this work is too short to tell its processes from the agent's others, so nothing was ended."));
  }
  calvorine_lib::process::Command command;
  command.argv = {"ps", "-A", "-o", "pid=,ppid=,command="};
  auto ran = calvorine_lib::process::run(command);
  if (!ran) return std::unexpected(StoreError::other("could not list processes: " + ran.error().display()));
  std::string text = calvorine_machine::git::lossy_utf8(ran->out);
  std::vector<Entry> table;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // The last line may lack a newline; it then runs to the end of the text.
    if (nl == std::string::npos) nl = text.size();
    if (auto e = parse(std::string_view(text).substr(start, nl - start))) table.push_back(std::move(*e));
    start = nl + 1;
  }
  return select(table, root, pattern);
}

void end(const std::vector<std::uint32_t>& pids) {
  // Through the system call; single processes, never a group.
  auto signal_all = [&](int sig) {
    for (auto pid : pids) {
      // To kill, 0 means the caller's own process group, and 1 is the init process, so neither is
      // signalled.
      if (pid > 1) ::kill(static_cast<pid_t>(pid), sig);
    }
  };
  signal_all(SIGTERM);
  // Gives the processes time to finish their own clean-up, since SIGKILL cannot be caught. The
  // calling thread waits the full time even if they exit sooner.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  signal_all(SIGKILL);
}

}  // namespace calvorine_lib::agents::process_tree
