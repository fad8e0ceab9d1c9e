/*
 * Parses versions and version requirements, orders versions and decides whether a version meets a
 * requirement. A requirement text is split at commas, each part becomes a comparator, and matching
 * tests the version against every comparator before a last rule for pre-releases. A minor or patch
 * number left out of a comparator stays empty, and the matching code reads that as a whole range
 * of versions. Bad input comes back as an empty optional or an error text, not as an exception.
 * The functions share no mutable state.
 */
#include "semver/semver.h"

#include <limits>

namespace calvorine_index::semver {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts "0" but not "01", and refuses values that do not fit in 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. At v =
    // 1844674407370955161 the digit 5 still fits, giving the largest value, while 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Empty parts are kept, so "1..2" gives three and the callers can reject the gap. There is at
// least one part, which makes `parts[0]` valid, and the views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// With `numeric_strict`, used for pre-releases, "01" is refused but "01a" passes, as it is not a
// number. Build identifiers may have leading zeros.
bool ident_ok(std::string_view id, bool numeric_strict) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  if (numeric_strict && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  return true;
}

// One bad identifier fails the whole list. An empty text splits into one empty part, so a version
// ending in a bare "-" or "+" is refused.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_strict) {
  std::vector<std::string> out;
  for (auto id : split(s, '.')) {
    if (!ident_ok(id, numeric_strict)) return std::nullopt;
    out.emplace_back(id);
  }
  return out;
}

std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // Pre-release numbers have no leading zeros, so the longer one is larger and equal lengths
      // compare as text. This ranks 9 below 10 without converting, so long numbers cannot
      // overflow.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i] <=> b[i]; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  // When all shared positions are equal the shorter list comes first: alpha is below alpha.1.
  return a.size() <=> b.size();
}

// Version triple order only (no pre-release).
std::strong_ordering core_cmp(const Version& v, std::uint64_t ma, std::uint64_t mi, std::uint64_t pa) {
  if (auto c = v.major <=> ma; c != 0) return c;
  if (auto c = v.minor <=> mi; c != 0) return c;
  return v.patch <=> pa;
}

// v against the bound (ma.mi.pa-pre): full precedence.
std::strong_ordering bound_cmp(const Version& v, std::uint64_t ma, std::uint64_t mi, std::uint64_t pa,
                               const std::vector<std::string>& pre) {
  if (auto c = core_cmp(v, ma, mi, pa); c != 0) return c;
  if (v.pre.empty() && pre.empty()) return std::strong_ordering::equal;
  // A release ranks above its own pre-releases, so 1.0.0 is greater than 1.0.0-rc. Build data is
  // not looked at here.
  if (v.pre.empty()) return std::strong_ordering::greater;
  if (pre.empty()) return std::strong_ordering::less;
  return compare_ids(v.pre, pre);
}

// Tests one comparator. Where the minor or patch is empty, the branch compares only the numbers
// given and must return before the missing ones are dereferenced.
bool holds(const Comparator& c, const Version& v) {
  using Op = Comparator::Op;
  const std::uint64_t M = c.major;
  const std::vector<std::string> none;
  auto ge = [&](std::uint64_t a, std::uint64_t b, std::uint64_t d, const std::vector<std::string>& p) {
    return bound_cmp(v, a, b, d, p) >= 0;
  };
  auto lt = [&](std::uint64_t a, std::uint64_t b, std::uint64_t d) {
    // An upper bound excludes the pre-releases of that bound too.
    return core_cmp(v, a, b, d) < 0;
  };
  switch (c.op) {
    case Op::Wildcard: return true;
    case Op::Exact:
      if (!c.minor) return v.major == M;
      if (!c.patch) return v.major == M && v.minor == *c.minor;
      return bound_cmp(v, M, *c.minor, *c.patch, c.pre) == 0;
    case Op::Greater:
      // A partial bound stands for its whole range: ">1" refuses 1.5.0 and starts at major 2,
      // while "<=1" accepts 1.9.9.
      if (!c.minor) return v.major > M;
      if (!c.patch) return v.major > M || (v.major == M && v.minor > *c.minor);
      return bound_cmp(v, M, *c.minor, *c.patch, c.pre) > 0;
    case Op::GreaterEq:
      if (!c.minor) return v.major >= M;
      if (!c.patch) return v.major > M || (v.major == M && v.minor >= *c.minor);
      return ge(M, *c.minor, *c.patch, c.pre);
    case Op::Less:
      if (!c.minor) return v.major < M;
      if (!c.patch) return v.major < M || (v.major == M && v.minor < *c.minor);
      return bound_cmp(v, M, *c.minor, *c.patch, c.pre) < 0;
    case Op::LessEq:
      if (!c.minor) return v.major <= M;
      if (!c.patch) return v.major < M || (v.major == M && v.minor <= *c.minor);
      return bound_cmp(v, M, *c.minor, *c.patch, c.pre) <= 0;
    case Op::Tilde:
      if (!c.minor) return v.major == M;
      // ~1.2.3 accepts 1.2.3 up to but not including 1.3.0, and ~1.2 starts from 1.2.0.
      return ge(M, *c.minor, c.patch.value_or(0), c.pre) && lt(M, *c.minor + 1, 0);
    case Op::Caret: {
      if (!c.minor) return v.major == M;
      std::uint64_t mi = *c.minor;
      if (!c.patch) {
        // ^1.2 runs from 1.2.0 to below 2.0.0; with major 0 the minor is the limit, so ^0.2 stops
        // below 0.3.0.
        if (M > 0) return ge(M, mi, 0, none) && lt(M + 1, 0, 0);
        return ge(0, mi, 0, none) && lt(0, mi + 1, 0);
      }
      std::uint64_t pa = *c.patch;
      if (!ge(M, mi, pa, c.pre)) return false;
      // The leftmost non-zero number may not change: ^1.2.3 stops below 2.0.0, ^0.2.3 below 0.3.0
      // and ^0.0.3 below 0.0.4.
      if (M > 0) return lt(M + 1, 0, 0);
      if (mi > 0) return lt(0, mi + 1, 0);
      return lt(0, 0, pa + 1);
    }
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::expected<Comparator, std::string> parse_comparator(std::string_view s) {
  using Op = Comparator::Op;
  Comparator c;
  s = trim(s);
  if (s.empty()) return std::unexpected(std::string("unexpected end of input while parsing major version number"));
  bool explicit_op = true;
  // The two-character operators must be tried before ">" and "<", or ">=1" would leave "=1" to be
  // read as a number.
  if (s.starts_with(">=")) { c.op = Op::GreaterEq; s.remove_prefix(2); }
  else if (s.starts_with("<=")) { c.op = Op::LessEq; s.remove_prefix(2); }
  else if (s.starts_with(">")) { c.op = Op::Greater; s.remove_prefix(1); }
  else if (s.starts_with("<")) { c.op = Op::Less; s.remove_prefix(1); }
  else if (s.starts_with("=")) { c.op = Op::Exact; s.remove_prefix(1); }
  else if (s.starts_with("~")) { c.op = Op::Tilde; s.remove_prefix(1); }
  else if (s.starts_with("^")) { c.op = Op::Caret; s.remove_prefix(1); }
  else explicit_op = false;
  // A second trim allows spaces between the operator and the number, as in ">= 1.2".
  s = trim(s);
  if (s == "*" || s == "x" || s == "X") {
    if (explicit_op) return std::unexpected(std::string("unexpected character '*' after operator"));
    c.op = Op::Wildcard;
    return c;
  }
  std::string_view core = s, pre;
  auto dash = s.find('-');
  if (dash != std::string_view::npos) { core = s.substr(0, dash); pre = s.substr(dash + 1); }
  auto plus = (dash == std::string_view::npos ? core : pre).find('+');
  if (plus != std::string_view::npos) {
    if (dash == std::string_view::npos) core = core.substr(0, plus);
    else pre = pre.substr(0, plus);
  }
  auto parts = split(core, '.');
  if (parts.size() > 3) return std::unexpected("unexpected character after patch version number in \"" + std::string(s) + "\"");
  auto wild = [](std::string_view p) { return p == "*" || p == "x" || p == "X"; };
  auto major = number(parts[0]);
  if (!major) return std::unexpected("invalid major version number in \"" + std::string(s) + "\"");
  c.major = *major;
  bool wildcard = false;
  if (parts.size() > 1) {
    if (wild(parts[1])) wildcard = true;
    else if (auto mi = number(parts[1])) c.minor = *mi;
    else return std::unexpected("invalid minor version number in \"" + std::string(s) + "\"");
  }
  if (parts.size() > 2) {
    if (wild(parts[2])) wildcard = true;
    else if (wildcard) return std::unexpected("unexpected patch version after wildcard in \"" + std::string(s) + "\"");
    else if (auto pa = number(parts[2])) c.patch = *pa;
    else return std::unexpected("invalid patch version number in \"" + std::string(s) + "\"");
  }
  // "1.*" becomes an exact match with no minor, which accepts every major 1 release. With a
  // written operator, as in ">=1.*", that operator stays and the bound is simply partial.
  if (wildcard && !explicit_op) c.op = Op::Exact;
  // Testing the dash as well as the text catches "1.2.3-", whose empty pre-release then fails in
  // `identifiers`.
  if (!pre.empty() || dash != std::string_view::npos) {
    if (!c.patch) return std::unexpected("unexpected pre-release on a partial version in \"" + std::string(s) + "\"");
    auto ids = identifiers(pre, true);
    if (!ids) return std::unexpected("invalid pre-release identifier in \"" + std::string(s) + "\"");
    c.pre = std::move(*ids);
  }
  return c;
}

}  // namespace

// The first identifier of each list brings its "-" or "+" and the rest a dot, as in 1.2.3-rc.1+5;
// an empty list adds nothing.
std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // The build part is cut off first because it may contain hyphens: in "1.0.0+a-b" the dash
  // belongs to the build, not to a pre-release.
  auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto ids = identifiers(rest.substr(plus + 1), false);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
    rest = rest.substr(0, plus);
  }
  auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto ids = identifiers(rest.substr(dash + 1), true);
    if (!ids) return std::nullopt;
    v.pre = std::move(*ids);
    rest = rest.substr(0, dash);
  }
  auto parts = split(rest, '.');
  // Unlike a comparator, a version needs all three numbers, so "1.2" is refused.
  if (parts.size() != 3) return std::nullopt;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

// Orders by numbers, then pre-release, then build, where no build ranks below any build. The build
// step is what sets it apart from requirement matching: "=1.0.0" accepts 1.0.0+5, though this
// function ranks the two apart.
std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = core_cmp(a, b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_ids(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_ids(a.build, b.build);
}

bool Requirement::matches(const Version& v) const {
  for (const auto& c : comparators) {
    if (!holds(c, v)) return false;
  }
  if (v.pre.empty()) return true;
  // A pre-release only meets a requirement that names a pre-release of the same version.
  for (const auto& c : comparators) {
    // ">=1.2.3-alpha" accepts 1.2.3-beta but not 1.3.0-alpha, although the latter is higher. An
    // empty minor or patch never equals a number, so partial comparators cannot open this door.
    if (!c.pre.empty() && c.major == v.major && c.minor == v.minor && c.patch == v.patch) return true;
  }
  return false;
}

std::expected<Requirement, std::string> parse_requirement(std::string_view text) {
  Requirement r;
  std::string_view t = trim(text);
  if (t.empty()) return std::unexpected(std::string("unexpected end of input while parsing major version number"));
  for (auto part : split(t, ',')) {
    auto c = parse_comparator(part);
    if (!c) return std::unexpected(c.error());
    // A wildcard adds no limit and is dropped, so "*" leaves an empty list: `matches` then accepts
    // every release but no pre-release.
    if (c->op != Comparator::Op::Wildcard) r.comparators.push_back(std::move(*c));
  }
  return r;
}

}  // namespace calvorine_index::semver
