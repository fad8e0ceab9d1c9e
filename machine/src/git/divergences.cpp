/*
 * Numbers the commits above the shared ancestors, links them to their parents and counts each tip
 * by comparing bitsets of what the tip and the base reach. A commit's position in rev-list's
 * output is its bit in every set and its index in `parents`, so sets built by separate walks line
 * up. The base is walked once and its set reused for each tip. A refused revision or a failed git
 * run gives up the whole batch before any counting.
 */
#include "git/divergences.h"

#include <unordered_map>

#include "git/runner.h"

namespace calvorine_machine::git {

namespace {

// The returned views point into `line`, so its text must outlive them.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

using Bits = std::vector<std::uint64_t>;

// Commit 70 lives in word 1, bit 6. Neither helper checks bounds, so `i` must be below the number
// of commits the set was sized for.
bool test(const Bits& b, std::size_t i) { return (b[i / 64] >> (i % 64)) & 1u; }
void set(Bits& b, std::size_t i) { b[i / 64] |= std::uint64_t(1) << (i % 64); }

}  // namespace

std::optional<std::vector<Divergence>> divergences(const std::string& dir, const std::vector<std::string>& tips,
                                                   const std::string& base, std::size_t max) {
  if (tips.empty()) return std::vector<Divergence>{};
  if (option_like(base)) return std::nullopt;
  for (const auto& t : tips) {
    if (option_like(t)) return std::nullopt;
  }
  // Without --octopus git would measure the base against an imagined merge of the tips, whose
  // ancestor need not be shared by each tip.
  std::vector<std::string> args{"merge-base", "--octopus", base};
  args.insert(args.end(), tips.begin(), tips.end());
  auto common = git_indexed(dir, args);
  if (!common || common->empty()) return std::nullopt;
  // Everything at or below the common ancestors is reachable from every tip and the base alike.
  std::vector<std::string> walk{"rev-list", "--parents", base};
  walk.insert(walk.end(), tips.begin(), tips.end());
  for (auto w : words_of(*common)) walk.push_back("^" + std::string(w));
  auto listed = git_indexed(dir, walk);
  if (!listed) return std::nullopt;

  std::vector<std::string> ids;
  std::vector<std::vector<std::string>> parent_ids;
  std::size_t start = 0;
  const std::string_view text = *listed;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto w = words_of(text.substr(start, end - start));
    start = end + 1;
    if (w.empty()) continue;
    ids.emplace_back(w[0]);
    parent_ids.emplace_back(w.begin() + 1, w.end());
  }
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < ids.size(); ++i) index.emplace(ids[i], i);
  std::vector<std::vector<std::size_t>> parents(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (const auto& p : parent_ids[i]) {
      // A parent missing from the index was cut off by the "^" arguments; dropping it ends the
      // walk at the shared history.
      if (auto it = index.find(p); it != index.end()) parents[i].push_back(it->second);
    }
  }
  // Rounds up: 64 commits need one word, 65 need two.
  const std::size_t words = (ids.size() + 63) / 64;
  // The commits above the common ancestors that `from` reaches: an iterative walk.
  const auto reach = [&](const std::string& from) {
    Bits seen(words, 0);
    auto it = index.find(from);
    if (it == index.end()) return seen;  // the tip is itself a common ancestor
    std::vector<std::size_t> stack{it->second};
    set(seen, it->second);
    while (!stack.empty()) {
      const std::size_t c = stack.back();
      stack.pop_back();
      for (auto p : parents[c]) {
        // Marking a commit before it is pushed keeps one reached through several merges from being
        // walked again.
        if (test(seen, p)) continue;
        set(seen, p);
        stack.push_back(p);
      }
    }
    return seen;
  };
  const Bits from_base = reach(base);
  std::vector<Divergence> out;
  out.reserve(tips.size());
  for (const auto& tip : tips) {
    const Bits from_tip = reach(tip);
    Divergence d;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const bool t = test(from_tip, i);
      const bool b = test(from_base, i);
      if (t && !b) {
        ++d.ahead;
        // `ahead` goes on counting after the id list is full.
        if (d.ahead_ids.size() < max) d.ahead_ids.push_back(ids[i]);
      } else if (b && !t) {
        ++d.behind;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace calvorine_machine::git
