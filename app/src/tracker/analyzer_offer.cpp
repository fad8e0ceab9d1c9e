#include "tracker/analyzer_offer.h"

#include <filesystem>
#include <set>

#include "task_templates/missing_analyzer.h"
#include "git/runner.h"
#include "json/record.h"
#include "json/value.h"
#include "lib/process.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {
using calvorine_lib::analyzer_offer::Offer;
template <>
constexpr auto record<Offer> = record_def(
    "Offer", field("key", &Offer::key), field("ecosystem", &Offer::ecosystem), field("package", &Offer::package),
    field("series", &Offer::series), field("name", &Offer::name), field("written", &Offer::written),
    field("manifest", &Offer::manifest), field("packs", &Offer::packs), field("repo", &Offer::repo));
}  // namespace calvorine_core::json

namespace calvorine_lib::analyzer_offer {

CALVORINE_JSON_RECORD_IMPL(Offer)

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;

namespace {

// The frameworks the code index reads through a pack, and the series each pack covers. A framework
// without a pack is offered with an empty pack list.
struct Pack {
  std::string_view name;
  std::string_view ecosystem;
  std::string_view package;
  std::vector<std::string_view> series;
};
const std::vector<Pack>& packs() {
  static const std::vector<Pack> kPacks{
      {"react", "npm", "react", {"16", "17", "18", "19"}},
      {"next", "npm", "next", {"13", "14", "15"}},
      {"vue", "npm", "vue", {"3"}},
      {"express", "npm", "express", {"4", "5"}},
      {"axum", "cargo", "axum", {"0.6", "0.7", "0.8"}},
      {"actix", "cargo", "actix-web", {"4"}},
      {"tauri", "cargo", "tauri", {"1", "2"}},
  };
  return kPacks;
}
const std::vector<std::pair<std::string_view, std::string_view>>& frameworks() {
  static const std::vector<std::pair<std::string_view, std::string_view>> kFrameworks{
      {"npm", "react"},  {"npm", "next"},        {"npm", "vue"},   {"npm", "express"}, {"npm", "@angular/core"},
      {"npm", "svelte"}, {"cargo", "axum"},      {"cargo", "actix-web"}, {"cargo", "tauri"}, {"cargo", "rocket"},
  };
  return kFrameworks;
}

bool is_framework(std::string_view ecosystem, std::string_view package) {
  for (const auto& [e, p] : frameworks()) {
    if (e == ecosystem && p == package) return true;
  }
  return false;
}

// The manifest's text at HEAD, or none when git cannot show it.
std::optional<std::string> at_head(const std::string& repo, std::string_view file) {
  auto shown = calvorine_machine::git::git_raw(repo, {"show", "HEAD:" + std::string(file)});
  if (!shown) return std::nullopt;
  return std::move(*shown);
}

std::string display_name(std::string_view package, std::string_view series) {
  std::string last(package.substr(package.rfind('/') == std::string_view::npos ? 0 : package.rfind('/') + 1));
  if (!last.empty() && last[0] >= 'a' && last[0] <= 'z') last[0] = static_cast<char>(last[0] - 'a' + 'A');
  return last + " " + std::string(series);
}

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// (package, written version) of the [dependencies] tables of a Cargo.toml.
std::vector<std::pair<std::string, std::string>> cargo_dependencies(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  bool in_deps = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string line = trim_ascii(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.starts_with('[')) {
      in_deps = line == "[dependencies]" || line == "[dev-dependencies]" || line == "[workspace.dependencies]";
      continue;
    }
    if (!in_deps || line.empty() || line.starts_with('#')) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim_ascii(std::string_view(line).substr(0, eq));
    std::string_view rest = std::string_view(line).substr(eq + 1);
    if (const auto v = rest.find("version"); rest.find('{') != std::string_view::npos) {
      if (v == std::string_view::npos) continue;
      rest = rest.substr(v);
    }
    const auto q1 = rest.find('"');
    const auto q2 = q1 == std::string_view::npos ? q1 : rest.find('"', q1 + 1);
    if (q2 == std::string_view::npos) continue;
    out.emplace_back(std::move(name), std::string(rest.substr(q1 + 1, q2 - q1 - 1)));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> npm_dependencies(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return out;
  for (std::string_view table : {"dependencies", "devDependencies", "peerDependencies"}) {
    const json::Value* deps = parsed->find(table);
    if (deps == nullptr || !deps->is_object()) continue;
    for (const auto& [name, v] : deps->as_object()) {
      if (v.is_string()) out.emplace_back(name, v.as_string());
    }
  }
  return out;
}

}  // namespace

std::string series_of(std::string_view written) {
  std::size_t i = 0;
  while (i < written.size() && !(written[i] >= '0' && written[i] <= '9')) {
    // A version is only read from its range operators; "workspace:*" or a path holds none.
    if (std::string_view("^~=<>v ").find(written[i]) == std::string_view::npos) return {};
    ++i;
  }
  auto number = [&](std::size_t& at) {
    std::string n;
    while (at < written.size() && written[at] >= '0' && written[at] <= '9') n.push_back(written[at++]);
    return n;
  };
  const std::string major = number(i);
  if (major.empty()) return {};
  if (major != "0") return std::to_string(std::stoull(major.substr(0, 18)));
  if (i >= written.size() || written[i] != '.') return {};
  ++i;
  const std::string minor = number(i);
  if (minor.empty()) return {};
  return "0." + std::to_string(std::stoull(minor.substr(0, 18)));
}

std::vector<Offer> gaps(const std::vector<std::string>& repo_paths) {
  std::vector<Offer> out;
  std::set<std::string> seen;
  for (const auto& repo : repo_paths) {
    std::string folder = std::filesystem::path(repo).filename().string();
    if (folder.empty()) folder = std::filesystem::path(repo).parent_path().filename().string();
    if (folder.empty()) folder = "repo";
    for (std::string_view manifest : {"package.json", "Cargo.toml"}) {
      auto text = at_head(repo, manifest);
      if (!text) continue;
      const std::string ecosystem = manifest == "package.json" ? "npm" : "cargo";
      const auto deps = ecosystem == "npm" ? npm_dependencies(*text) : cargo_dependencies(*text);
      for (const auto& [package, written] : deps) {
        if (!is_framework(ecosystem, package)) continue;
        const std::string series = series_of(written);
        if (series.empty()) continue;
        bool covered = false;
        std::vector<std::string> knowing;
        for (const auto& p : packs()) {
          if (p.ecosystem != ecosystem || p.package != package) continue;
          bool here = false;
          for (auto s : p.series) here = here || s == series;
          if (here) covered = true;
          else knowing.emplace_back(p.name);
        }
        if (covered) continue;
        std::string key = ecosystem + ":" + package + ":" + series;
        if (!seen.insert(key).second) continue;
        out.push_back(Offer{std::move(key), ecosystem, package, series, display_name(package, series), written,
                            std::string(manifest), std::move(knowing), folder});
      }
    }
  }
  return out;
}

CmdResult<bool> recorded(sqlite::Connection& registry, const std::string& project_id, const std::string& key) {
  auto st = CV_TRY(registry.prepare("SELECT 1 FROM analyzer_offers WHERE project_id = ?1 AND key = ?2"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  return CV_TRY(st.step());
}

CmdResult<std::vector<Offer>> pending(sqlite::Connection& registry, const std::string& project_id,
                                      const std::vector<std::string>& repo_paths) {
  std::vector<Offer> out;
  for (auto& o : gaps(repo_paths)) {
    if (!CV_TRY(recorded(registry, project_id, o.key))) out.push_back(std::move(o));
  }
  return out;
}

CmdResult<bool> claim(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                      std::int64_t at) {
  auto st = CV_TRY(registry.prepare(
      "INSERT OR IGNORE INTO analyzer_offers (project_id, key, state, task_id, at) VALUES (?1, ?2, 'created', NULL, ?3)"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY_VOID(st.bind(3, at));
  CV_TRY(st.step());
  auto changed = CV_TRY(registry.prepare("SELECT changes()"));
  CV_TRY(changed.step());
  return CV_TRY(changed.column_i64(0)) == 1;
}

CmdResult<void> record_task(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                            const std::string& task_id, std::int64_t at) {
  auto st = CV_TRY(registry.prepare(
      "INSERT OR REPLACE INTO analyzer_offers (project_id, key, state, task_id, at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY_VOID(st.bind(3, std::string_view("created")));
  CV_TRY_VOID(st.bind(4, task_id));
  CV_TRY_VOID(st.bind(5, at));
  CV_TRY(st.step());
  return {};
}

CmdResult<void> release(sqlite::Connection& registry, const std::string& project_id, const std::string& key) {
  auto st = CV_TRY(registry.prepare(
      "DELETE FROM analyzer_offers WHERE project_id = ?1 AND key = ?2 AND state = 'created' AND task_id IS NULL"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY(st.step());
  return {};
}

CmdResult<commands::Task> create(sqlite::Connection& ledger, const Offer& offer, bool cloud, std::int64_t now) {
  const auto arguments = commands::missing_analyzer_arguments(offer.name, offer.package, offer.ecosystem, offer.series,
                                                              offer.written, offer.manifest);
  // The template carries no code references, so no repository list is needed to filter them.
  const std::string id = CV_TRY(commands::create_task_from(ledger, commands::missing_analyzer_template(), arguments,
                                                           std::nullopt, std::nullopt, cloud, now));
  return events::get_task(ledger, id);
}

CmdResult<void> dismiss(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                        std::int64_t at) {
  auto st = CV_TRY(registry.prepare(
      "INSERT OR IGNORE INTO analyzer_offers (project_id, key, state, task_id, at) VALUES (?1, ?2, 'dismissed', NULL, ?3)"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, key));
  CV_TRY_VOID(st.bind(3, at));
  CV_TRY(st.step());
  return {};
}

}  // namespace calvorine_lib::analyzer_offer
