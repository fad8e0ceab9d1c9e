#include "modules/glob.h"
#include "scope/scope.h"

namespace calvorine_index::modules {
namespace {

constexpr std::size_t kMaxExpansions = 1024;

// Appends the alternatives of `p` to `out`, its first outermost brace group expanded in turn.
// Every text it writes, the halfway ones too, is charged to `budget`: a long pattern with a few
// groups would otherwise write gigabytes while staying under the count. False when braces do not
// balance, the alternatives grow past kMaxExpansions or the budget runs out (`over_budget` set).
bool expand(const std::string& p, std::vector<std::string>& out, std::size_t& budget, bool& over_budget) {
  int depth = 0;
  std::size_t open = std::string::npos;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') { ++i; continue; }
    if (in_class) { if (c == ']') in_class = false; continue; }
    if (c == '[') { in_class = true; continue; }
    if (c == '{') { if (depth++ == 0) open = i; continue; }
    if (c == '}') {
      if (depth == 0) return false;
      if (--depth == 0) {
        std::vector<std::string> alts;
        std::string cur;
        int d = 0;
        for (std::size_t k = open + 1; k < i; ++k) {
          char ch = p[k];
          if (ch == '\\' && k + 1 < i) { cur += ch; cur += p[++k]; continue; }
          if (ch == '{') ++d;
          if (ch == '}') --d;
          if (ch == ',' && d == 0) { alts.push_back(cur); cur.clear(); continue; }
          cur += ch;
        }
        alts.push_back(cur);
        for (const auto& a : alts) {
          if (a.empty()) continue;  // an empty alternative is dropped
          const std::size_t size = open + a.size() + (p.size() - i - 1);
          if (size > budget) {
            over_budget = true;
            return false;
          }
          budget -= size;
          if (!expand(p.substr(0, open) + a + p.substr(i + 1), out, budget, over_budget)) return false;
          if (out.size() > kMaxExpansions) return false;
        }
        return true;
      }
    }
  }
  if (depth != 0) return false;
  out.push_back(p);
  return true;
}

// Whether a bracket class at p[i] ('[') closes; sets `end` past its ']'.
bool class_end(std::string_view p, std::size_t i, std::size_t& end) {
  std::size_t k = i + 1;
  if (k < p.size() && (p[k] == '!' || p[k] == '^')) ++k;
  if (k < p.size() && p[k] == ']') ++k;
  while (k < p.size() && p[k] != ']') {
    if (p[k] == '\\') ++k;
    ++k;
  }
  if (k >= p.size()) return false;
  end = k + 1;
  return true;
}

bool class_matches(std::string_view cls, char c) {
  std::size_t k = 1;
  bool negate = false;
  if (k < cls.size() && (cls[k] == '!' || cls[k] == '^')) { negate = true; ++k; }
  bool hit = false;
  bool first = true;
  while (k < cls.size() - 1) {
    char lo = cls[k];
    if (lo == ']' && !first) break;
    if (lo == '\\' && k + 1 < cls.size() - 1) lo = cls[++k];
    char hi = lo;
    if (k + 2 < cls.size() - 1 && cls[k + 1] == '-') {
      hi = cls[k + 2];
      if (hi == '\\' && k + 3 < cls.size() - 1) { hi = cls[k + 3]; ++k; }
      k += 2;
    }
    if (c >= lo && c <= hi) hit = true;
    ++k;
    first = false;
  }
  return hit != negate;
}

// One component against one component pattern.
bool match_component(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char c = p[pi];
      if (c == '*') { star_p = ++pi; star_s = si; continue; }
      if (c == '?') { ++pi; ++si; continue; }
      if (c == '[') {
        std::size_t end = 0;
        class_end(p, pi, end);
        if (class_matches(p.substr(pi, end - pi), s[si])) { pi = end; ++si; continue; }
      } else {
        char lit = c;
        std::size_t step = 1;
        if (c == '\\' && pi + 1 < p.size()) { lit = p[pi + 1]; step = 2; }
        if (lit == s[si]) { pi += step; ++si; continue; }
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Memoised over (pattern part, path part), so that many "**" cost no more than their product.
struct PartMatcher {
  const std::vector<std::string>& pat;
  const std::vector<std::string_view>& parts;
  std::vector<signed char> memo;  // -1 unknown, 0 no, 1 yes
  PartMatcher(const std::vector<std::string>& p, const std::vector<std::string_view>& s)
      : pat(p), parts(s), memo((p.size() + 1) * (s.size() + 1), -1) {}
  bool at(std::size_t pi, std::size_t si) {
    signed char& m = memo[pi * (parts.size() + 1) + si];
    if (m >= 0) return m == 1;
    bool r = false;
    if (pi == pat.size()) {
      r = si == parts.size();
    } else if (pat[pi] == "**") {
      for (std::size_t k = si; k <= parts.size() && !r; ++k) r = at(pi + 1, k);
    } else {
      r = si < parts.size() && match_component(pat[pi], parts[si]) && at(pi + 1, si + 1);
    }
    m = r ? 1 : 0;
    return r;
  }
};

// Brace groups multiply; a pattern past this many alternatives is refused.
constexpr std::size_t kMaxAlternatives = 1024;

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  std::size_t budget = kMaxGlobBytes;
  return compile(pattern, budget);
}

std::expected<Glob, std::string> Glob::compile(std::string_view pattern, std::size_t& budget) {
  const auto broken = [] { return std::unexpected(std::string(kGlobBroken)); };
  std::string p(pattern);
  // Every class must close and no escape may dangle.
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return broken();
      ++i;
    } else if (p[i] == '[') {
      std::size_t end = 0;
      if (!class_end(p, i, end)) return broken();
      if (std::string_view(p).substr(i, end - i).find('/') != std::string_view::npos) return broken();
      i = end - 1;
    }
  }
  std::vector<std::string> alts;
  bool over_budget = false;
  if (!expand(p, alts, budget, over_budget) || alts.size() > kMaxAlternatives) {
    if (!over_budget) return broken();
    return std::unexpected("writes more than " + std::to_string(kMaxGlobBytes) + " bytes as its brace groups expand");
  }
  Glob g;
  for (const auto& a : alts) {
    std::vector<std::string> parts;
    for (auto c : scope::components(a)) parts.emplace_back(c);
    g.alternatives_.push_back(std::move(parts));
  }
  return g;
}

bool Glob::matches(std::string_view path) const {
  auto parts = scope::components(path);
  for (const auto& alt : alternatives_) {
    if (PartMatcher(alt, parts).at(0, 0)) return true;
  }
  return false;
}

bool GlobSet::matches(std::string_view path) const {
  for (const auto& g : globs_) {
    if (g.matches(path)) return true;
  }
  return false;
}

}  // namespace calvorine_index::modules
