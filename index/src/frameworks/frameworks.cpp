/*
 * Turns the texts of package.json and Cargo.lock files into a report of which tracked frameworks
 * are in use and how well the loaded packs cover them. The path runs from detect, which reads the
 * files into one sorted list without repeats, to coverage, which gives each tracked package a
 * Status. Both gaps and in_force then read those statuses: one lists the framework series without
 * a covering pack, the other picks the packs to use. Nothing is kept between calls; the order set
 * by detect carries through every later step, so results don't depend on the order of the input
 * files.
 */
#include "frameworks/frameworks.h"
#include "scope/scope.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <toml++/toml.h>
#include <unicode/uchar.h>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_index::frameworks {

namespace json = calvorine_core::json;
using pack::Ecosystem;

namespace {

// Packages that coverage reports even when no pack names them. Without an entry here such a
// package would be dropped before it could get NoPack, and gaps would never show it. Matching is
// exact on both ecosystem and package name.
constexpr std::pair<Ecosystem, std::string_view> kBuiltin[] = {
    {Ecosystem::Cargo, "tauri"},           {Ecosystem::Cargo, "actix-web"}, {Ecosystem::Cargo, "axum"},
    {Ecosystem::Cargo, "rocket"},          {Ecosystem::Cargo, "warp"},      {Ecosystem::Cargo, "leptos"},
    {Ecosystem::Cargo, "yew"},             {Ecosystem::Cargo, "dioxus"},    {Ecosystem::Cargo, "bevy"},
    {Ecosystem::Cargo, "uniffi"},          {Ecosystem::Npm, "@tauri-apps/api"}, {Ecosystem::Npm, "react"},
    {Ecosystem::Npm, "solid-js"},          {Ecosystem::Npm, "vue"},         {Ecosystem::Npm, "svelte"},
    {Ecosystem::Npm, "next"},              {Ecosystem::Npm, "@angular/core"}, {Ecosystem::Npm, "express"},
    {Ecosystem::Npm, "fastify"},           {Ecosystem::Npm, "hono"},
};

// Compares whole path components, so a directory whose name merely contains the text doesn't
// count.
bool under_node_modules(std::string_view path) {
  for (auto s : scope::components(path)) {
    if (s == "node_modules") return true;
  }
  return false;
}

// Unicode White_Space trimmed from both ends.
std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    std::int32_t c = calvorine_core::util::next_code_point(s, i);
    if (!calvorine_core::util::is_white_space(c)) break;
    start = i;
  }
  // `end` moves past each code point that isn't white space, so inner spaces stay and trailing
  // ones fall away: " ^1.2 " gives start 1, end 5 and the result "^1.2". Text of white space alone
  // leaves start at the size and yields an empty view.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    std::int32_t c = calvorine_core::util::next_code_point(s, i);
    if (!calvorine_core::util::is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

// Two absent versions compare equal and an absent one sorts before a present one. detect relies on
// both: the first lets it merge unreadable versions, the second keeps them next to each other.
std::strong_ordering compare_versions(const std::optional<semver::Version>& a, const std::optional<semver::Version>& b) {
  if (!a || !b) return static_cast<bool>(a) <=> static_cast<bool>(b);
  return semver::compare(*a, *b);
}

}  // namespace

// Ecosystem, package and version come first so that entries detect treats as repeats end up
// adjacent. The written text and the manifest path break ties, which fixes the entry that
// survives.
bool operator<(const Detected& a, const Detected& b) {
  if (a.ecosystem != b.ecosystem) return a.ecosystem < b.ecosystem;
  if (a.package != b.package) return a.package < b.package;
  if (auto c = compare_versions(a.version, b.version); c != 0) return c < 0;
  if (a.written != b.written) return a.written < b.written;
  return a.manifest < b.manifest;
}

// Accepts the same two file names and skips the same node_modules paths as detect, so a new kind
// of manifest has to be added in both places.
bool is_manifest(std::string_view path) {
  if (under_node_modules(path)) return false;
  auto last = scope::components(path).back();
  return last == "package.json" || last == "Cargo.lock";
}

std::optional<semver::Version> version_of_requirement(std::string_view written) {
  std::string_view s = written;
  if (auto bars = s.find("||"); bars != std::string_view::npos) s = s.substr(0, bars);
  s = trim_unicode(s);
  // The first word: up to the first white space.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    std::int32_t c = calvorine_core::util::next_code_point(s, i);
    if (calvorine_core::util::is_white_space(c)) break;
    end = i;
    (void)at;
  }
  std::string_view word = s.substr(0, end);
  if (word.empty()) return std::nullopt;
  while (!word.empty() && std::string_view("^~=>v").find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  // The suffix is split off before the dots are cut, because the padding zeros belong between the
  // two: "1.2-beta.1" has core "1.2" and suffix "-beta.1" and ends up as "1.2.0-beta.1".
  auto cut = word.find_first_of("+-");
  std::string_view core = cut == std::string_view::npos ? word : word.substr(0, cut);
  std::string_view rest = cut == std::string_view::npos ? std::string_view{} : word.substr(cut);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto dot = core.find('.', start);
    auto piece = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool digits = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Pieces that aren't purely digits are dropped, so "1.x" keeps "1" and is padded to "1.0.0".
    if (digits) pieces.push_back(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? "." : "") + std::string(pieces[i]);
  for (std::size_t i = pieces.size(); i < 3; ++i) text += ".0";
  text += rest;
  return semver::parse_version(text);
}

// A package listed in several sections yields one entry for each; detect merges those whose
// versions are equal. Text that doesn't parse to an object gives an empty list, and values that
// aren't strings are skipped.
std::vector<Detected> from_package_json(const std::string& path, std::string_view text) {
  std::vector<Detected> out;
  auto v = json::parse(text);
  if (!v || !v->is_object()) return out;
  for (const char* section : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const json::Value* deps = v->find(section);
    if (!deps || !deps->is_object()) continue;
    // A parsed object holds its members in ascending byte order of their names.
    for (const auto& [name, value] : deps->as_object()) {
      if (!value.is_string()) continue;
      out.push_back(Detected{Ecosystem::Npm, name, version_of_requirement(value.as_string()), value.as_string(), path});
    }
  }
  return out;
}

// All or nothing: one package entry without a string name and version discards the whole file's
// result, not just that entry. Versions are parsed as they stand, without the loose reading used
// for package.json.
std::vector<Detected> from_cargo_lock(const std::string& path, std::string_view text) {
  std::vector<Detected> out;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return out;  // a lock file that does not read names nothing
  }
  const toml::node* packages = root.get("package");
  if (!packages) return out;
  const toml::array* list = packages->as_array();
  if (!list) return {};
  for (const toml::node& entry : *list) {
    const toml::table* t = entry.as_table();
    if (!t) return {};
    const toml::node* name = t->get("name");
    const toml::node* version = t->get("version");
    if (!name || !version || !name->is_string() || !version->is_string()) return {};
    std::string n(name->as_string()->get()), w(version->as_string()->get());
    out.push_back(Detected{Ecosystem::Cargo, n, semver::parse_version(w), w, path});
  }
  return out;
}

std::vector<Detected> detect(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<Detected> all;
  for (const auto& [path, text] : files) {
    if (under_node_modules(path)) continue;
    auto last = scope::components(path).back();
    std::vector<Detected> found;
    if (last == "Cargo.lock") found = from_cargo_lock(path, text);
    else if (last == "package.json") found = from_package_json(path, text);
    all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // Sorting has to come before the pass below, which compares each entry with just the last one
  // kept.
  std::stable_sort(all.begin(), all.end(), [](const Detected& a, const Detected& b) { return a < b; });
  std::vector<Detected> out;
  for (auto& d : all) {
    if (!out.empty()) {
      const Detected& last = out.back();
      // Written text and manifest are left out of the comparison, so one package at one version
      // from two files becomes a single entry, the smallest in sort order. "latest" and
      // "workspace:*" both lack a version, so they merge too and "latest" stays.
      if (last.ecosystem == d.ecosystem && last.package == d.package && compare_versions(last.version, d.version) == 0) {
        continue;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<FrameworkUse> coverage(const std::vector<Detected>& detected, const pack::Analyzers& packs) {
  std::set<std::pair<Ecosystem, std::string>> tracked;
  for (const auto& [e, p] : kBuiltin) tracked.insert({e, std::string(p)});
  for (const auto& pk : packs.packs) {
    for (const auto& c : pk.frameworks) tracked.insert({c.ecosystem, c.package});
  }
  std::vector<FrameworkUse> out;
  for (const auto& d : detected) {
    if (!tracked.contains({d.ecosystem, d.package})) continue;
    // One candidate for each matching framework entry, in pack order. The requirement pointers
    // refer into `packs` and are used within this iteration.
    std::vector<std::pair<std::string, const semver::Requirement*>> candidates;
    for (const auto& pk : packs.packs) {
      for (const auto& c : pk.frameworks) {
        if (c.ecosystem == d.ecosystem && c.package == d.package) candidates.emplace_back(pk.name, &c.versions);
      }
    }
    // Candidates of one pack stand together because the outer loop runs over packs, so comparing
    // with the last name is enough to remove repeats.
    auto names = [&] {
      std::vector<std::string> n;
      for (const auto& [name, _] : candidates) {
        if (n.empty() || n.back() != name) n.push_back(name);
      }
      return n;
    };
    Status status = NoPack{};
    if (candidates.empty()) {
      status = NoPack{};
    } else if (d.version) {
      // The first matching pack in order wins and is the one name recorded. A later pack that also
      // matches isn't counted as covering this use, which affects in_force.
      auto hit = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.second->matches(*d.version); });
      if (hit != candidates.end()) status = Covered{hit->first};
      else status = OtherVersions{names()};
    } else {
      status = VersionUnknown{names()};
    }
    out.push_back(FrameworkUse{d, std::move(status)});
  }
  return out;
}

// Covered and VersionUnknown uses are passed over. Of several uses in one series the first
// supplies the written text and manifest, which for input from coverage is the lowest version.
std::vector<Gap> gaps(const std::vector<FrameworkUse>& uses) {
  std::vector<Gap> out;
  for (const auto& u : uses) {
    std::vector<std::string> packs;
    if (std::holds_alternative<OtherVersions>(u.status)) packs = std::get<OtherVersions>(u.status).packs;
    else if (!std::holds_alternative<NoPack>(u.status)) continue;
    // Needed for NoPack, which coverage also gives to packages without a version; no series can be
    // formed for them.
    if (!u.detected.version) continue;
    const auto& v = *u.detected.version;
    // Below 1.0 the minor number marks the series, as a minor release may break callers there:
    // 0.7.5 gives "0.7", while 18.2.0 and 18.3.1 both give "18" and share one gap.
    std::string series = v.major != 0 ? std::to_string(v.major) : "0." + std::to_string(v.minor);
    std::string eco(pack::ecosystem_name(u.detected.ecosystem));
    std::string key = eco + ":" + u.detected.package + ":" + series;
    if (std::any_of(out.begin(), out.end(), [&](const Gap& g) { return g.key == key; })) continue;
    const std::string& pkg = u.detected.package;
    // The display name uses the part after the last slash, so "@angular/core" in series 17 is
    // titled "Core 17".
    auto slash = pkg.rfind('/');
    std::string segment = slash == std::string::npos ? pkg : pkg.substr(slash + 1);
    std::string title;
    if (!segment.empty()) {
      std::size_t i = 0;
      std::int32_t c = calvorine_core::util::next_code_point(segment, i);
      if (c >= 0) {
        // The first character's full upper-case mapping, as ICU's simple mapping gives it here.
        std::int32_t up = u_toupper(c);
        std::string enc;
        // Encodes the code point as UTF-8 by hand, one to four bytes by its size. U+00C9 falls in
        // the two-byte range and becomes C3 89.
        if (up < 0x80) enc += static_cast<char>(up);
        else if (up < 0x800) { enc += static_cast<char>(0xC0 | (up >> 6)); enc += static_cast<char>(0x80 | (up & 0x3F)); }
        else if (up < 0x10000) {
          enc += static_cast<char>(0xE0 | (up >> 12));
          enc += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
          enc += static_cast<char>(0x80 | (up & 0x3F));
        } else {
          enc += static_cast<char>(0xF0 | (up >> 18));
          enc += static_cast<char>(0x80 | ((up >> 12) & 0x3F));
          enc += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
          enc += static_cast<char>(0x80 | (up & 0x3F));
        }
        title = enc + segment.substr(i);
      } else {
        title = segment;
      }
    }
    out.push_back(Gap{key, eco, pkg, series, title + " " + series, u.detected.written, u.detected.manifest, std::move(packs)});
  }
  return out;
}

// Fields are written in the order of the array, with a comma before each but the first. "packs"
// follows them and is written even when empty, as [].
std::string Gap::json() const {
  std::string out = "{";
  const std::pair<const char*, const std::string*> fields[] = {{"key", &key},         {"ecosystem", &ecosystem},
                                                               {"package", &package}, {"series", &series},
                                                               {"name", &name},       {"written", &written},
                                                               {"manifest", &manifest}};
  bool first = true;
  for (const auto& [k, v] : fields) {
    json::write_key(out, k, !first);
    json::write_string(out, *v);
    first = false;
  }
  json::write_key(out, "packs", true);
  out += '[';
  for (std::size_t i = 0; i < packs.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, packs[i]);
  }
  return out + "]}";
}

// The pointers refer into `packs`, which must outlive the result and keep its vector unchanged.
// Packs are matched by name, and one that names no framework is included whatever was detected.
std::vector<const pack::Analyzer*> in_force(const std::vector<FrameworkUse>& uses, const pack::Analyzers& packs) {
  std::set<std::string> covering;
  for (const auto& u : uses) {
    if (const auto* c = std::get_if<Covered>(&u.status)) covering.insert(c->pack);
  }
  std::vector<const pack::Analyzer*> out;
  for (const auto& p : packs.packs) {
    if (p.frameworks.empty() || covering.contains(p.name)) out.push_back(&p);
  }
  return out;
}

}  // namespace calvorine_index::frameworks
