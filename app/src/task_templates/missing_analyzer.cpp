/*
 * Supplies the built-in task template that asks for an Analyzer pack, and the arguments that fill
 * it for one framework. The template's title and description hold `{{...}}` placeholders, its
 * parameters declare them, and `missing_analyzer_arguments` gives a value for each, so a name
 * changed in one of the three must change in the others. Six of the values are copied from the
 * caller; the pack's directory name and the version requirement are derived here from the package
 * and the series. All of it is pure string work without shared state.
 */
#include "task_templates/missing_analyzer.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace calvorine_lib::commands {

namespace json = calvorine_core::json;

namespace {

store::templates::Parameter required_parameter(std::string name, std::string label, std::string description) {
  return template_parameter(std::move(name), std::move(label), std::move(description), "", true);
}

// The built-in packs live beside the code index's sources; two of them show a framework pack's shape.
constexpr std::string_view kDescription =
    "The repo index found **{{package}} {{found}}** ({{ecosystem}}, in `{{manifest}}`), and no Analyzer pack "
    "covers {{name}}. Until one does, its glue shows up as unknown code on the Review page and Impact cannot "
    "follow its seams.\n"
    "\n"
    "Write the pack so that it does. An Analyzer is data, not code (ADR-0047): read an existing pack under "
    "`index/builtin-packs/` (`axum` and `react` are framework packs) and `CONTEXT.md` (\"Analyzer\") before you "
    "start.\n"
    "\n"
    "1. **Research** {{name}}'s docs, changelogs and issues. Find what is glue (handlers, routes, components, "
    "builders, macros) and what the framework changed between versions; note what you could not confirm.\n"
    "2. **Write the pack** under `.calvorine/analyzers/{{pack}}/`:\n"
    "   - `analyzer.yaml`: its `name`, a `description` and `frameworks` covering `{{package}}` ({{ecosystem}}) at "
    "`{{versions}}`.\n"
    "   - `tags.scm` (and `imports.scm`) only if the framework needs definitions or imports the language's pack "
    "does not capture.\n"
    "   - `rules/*.yaml`: ast-grep-style rules that apply Facets (framework glue, config, test) or add the edges the "
    "grammar cannot see.\n"
    "   - `NOTES.md`, with a `## Versions covered` section: what you learned, what you checked it against, what you "
    "left out.\n"
    "   - `fixture/`: sources plus `expected.yaml`, the exact symbols, Facets and edges they must yield.\n"
    "3. **Make the fixture pass.** A repo's own packs are run as tests (`calvorine_index_tests "
    "--gtest_filter='RepoPacks.*'`). Do not loosen `expected.yaml` to fit a rule; fix the rule.\n"
    "\n"
    "Cover only the {{series}} series, and say in `NOTES.md` how other versions differ if you found out. Commit "
    "the pack; it is reviewed and merged like any other work.";

// Plain ASCII ranges, because `std::isalpha` depends on the locale and is undefined for negative
// `char` values.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Lower-case ASCII letters and digits; every other character, a whole UTF-8 sequence counting as one,
// becomes a hyphen. Runs of hyphens stay as they are.
std::string pack_slug(std::string_view package) {
  while (!package.empty() && package.front() == '@') package.remove_prefix(1);
  std::string out;
  out.reserve(package.size());
  bool in_sequence = false;  // inside a multi-byte character whose hyphen is written already
  for (const char c : package) {
    // `char` may be signed, in which case bytes from 0x80 up would be negative and the comparison
    // with 0xC0 would fail.
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 writes the hyphen and A9 is
    // skipped here, so the character leaves one hyphen and not two.
    if (in_sequence && (byte & 0xC0) == 0x80) continue;
    // Set anew for each byte that is not skipped, so an ASCII character ends the sequence. A
    // continuation byte with no lead byte before it gets a hyphen of its own.
    in_sequence = byte >= 0xC0;
    if (ascii_digit(c)) {
      out.push_back(c);
    } else if (ascii_letter(c)) {
      // Setting bit 0x20 lowers an ASCII letter and leaves a lower-case one alone: 'A' is 0x41 and
      // becomes 0x61. It holds for letters only, hence the test above.
      out.push_back(static_cast<char>(c | 0x20));
    } else {
      out.push_back('-');
    }
  }
  // Hyphens at the ends are cut, as the caller joins the series on with one of its own.
  // "@scope/My_Pkg" loses the "@" and gives "scope-my-pkg".
  const std::size_t first = out.find_first_not_of('-');
  // Nothing but hyphens, or nothing at all, gives an empty slug. Leaving here also keeps `npos`
  // out of the arithmetic below.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') + 1 - first);
}

// A number of ASCII digits after at most one "+", with room for one more.
std::optional<std::uint64_t> bounded_number(std::string_view text) {
  // `std::from_chars` does not accept a plus sign, so one is taken off first; a second one fails
  // the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits alone can still be too many for 64 bits; `from_chars` then reports an error and the
  // text counts as no number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The upper bound is n + 1; a series at the very top has none and falls back to a caret range.
  if (n == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return n;
}

// Turns a series into a semver range that covers it and stops before the next one: "0.8" gives
// ">=0.8.0, <0.9.0" and "2" gives ">=2, <3". Whatever does not parse this way becomes a caret
// range on the text as it stands.
std::string version_requirement(std::string_view series) {
  const std::string caret = "^" + std::string(series);
  if (const auto dot = series.find('.'); dot != std::string_view::npos) {
    const std::string major(series.substr(0, dot));
    // Everything after the first dot must be one number. For "1.2.3" that is "2.3", which is none,
    // so the result is "^1.2.3".
    const auto minor = bounded_number(series.substr(dot + 1));
    if (!minor) return caret;
    return ">=" + major + "." + std::to_string(*minor) + ".0, <" + major + "." + std::to_string(*minor + 1) + ".0";
  }
  const auto major = bounded_number(series);
  if (!major) return caret;
  return ">=" + std::to_string(*major) + ", <" + std::to_string(*major + 1);
}

}  // namespace

// Builds a fresh copy on each call. The placeholders stay in the text as they are; nothing is
// filled in here.
TaskTemplate missing_analyzer_template() {
  TaskTemplate t;
  t.id = "builtin:missing-analyzer";
  t.name = "No Analyzer for a framework";
  t.description =
      "Write the Analyzer pack for a framework version the repo index found in a lockfile or manifest that no pack "
      "covers.";
  t.parameters.push_back(required_parameter("name", "Framework", "The framework and its series, as `Axum 0.8`."));
  t.parameters.push_back(required_parameter("package", "Package", "The package name in its manifest."));
  t.parameters.push_back(required_parameter("pack", "Pack name", "The directory under `.calvorine/analyzers/`."));
  t.parameters.push_back(
      required_parameter("ecosystem", "Ecosystem", "`cargo` (Cargo.lock) or `npm` (package.json)."));
  t.parameters.push_back(
      required_parameter("series", "Series", "The versions the pack should cover, as `0.8` or `2`."));
  t.parameters.push_back(
      required_parameter("versions", "Version requirement", "The semver requirement for `analyzer.yaml`."));
  t.parameters.push_back(required_parameter("found", "Version found", "The version as the manifest writes it."));
  t.parameters.push_back(required_parameter("manifest", "Manifest", "The file the version was read from."));
  json::Object task;
  task.emplace_back("title", json::Value("No Analyzer for {{name}}"));
  task.emplace_back("description", json::Value(std::string(kDescription)));
  // These keys are written with a default-constructed value and not left out, so the task object
  // names each field even where the template has no choice to make.
  for (const char* key : {"state", "priority", "assignee", "initiative", "model", "effort", "modelReason",
                          "baseBranch"}) {
    task.emplace_back(key, json::Value());
  }
  task.emplace_back("labels", json::Value(json::Array{json::Value("analyzer")}));
  task.emplace_back("circuitId", json::Value());
  task.emplace_back("codeRefs", json::Value(json::Array{}));
  t.task = json::Value::object(std::move(task));
  return t;
}

json::StringMap missing_analyzer_arguments(std::string_view name, std::string_view package, std::string_view ecosystem,
                                           std::string_view series, std::string_view found,
                                           std::string_view manifest) {
  std::string series_part(series);
  // Only dots are replaced, so that the series fits the hyphenated directory name: "axum" with
  // "0.8" gives the pack "axum-0-8".
  for (char& c : series_part) {
    if (c == '.') c = '-';
  }
  json::StringMap out;
  out.emplace("name", std::string(name));
  out.emplace("package", std::string(package));
  out.emplace("pack", pack_slug(package) + "-" + series_part);
  out.emplace("ecosystem", std::string(ecosystem));
  out.emplace("series", std::string(series));
  // Built from the series as the caller wrote it, since `version_requirement` looks for the dot
  // that `series_part` no longer has.
  out.emplace("versions", version_requirement(series));
  out.emplace("found", std::string(found));
  out.emplace("manifest", std::string(manifest));
  return out;
}

}  // namespace calvorine_lib::commands
