// The built-in missing-analyzer template and its arguments, and the task that accepting an analyzer
// offer makes from them on a real git repository with a real ledger.
#include <fstream>
#include <sstream>

#include "task_templates/missing_analyzer.h"
#include "lib/process.h"
#include "registry/projects.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

using calvorine_lib::commands::missing_analyzer_arguments;
using calvorine_lib::commands::missing_analyzer_template;

// Splits at newlines, and unlike a plain `getline` loop it lets a final newline count: "a" gives
// one line, "a\n" gives "a" and an empty one, and empty text gives none. That is how the
// fourteen-line checks below also catch a stray newline at the end of a description.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  if (!text.empty() && text.back() == '\n') out.emplace_back();
  return out;
}

// Returns a marker instead of failing when the member is missing or is not a string. The marker
// differs from an empty string, so a check such as `default` being "" cannot pass merely because
// the member is absent, and the failure output names the key.
std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return (m != nullptr && m->is_string()) ? m->as_string() : "<no text " + std::string(key) + ">";
}

TEST(MissingAnalyzerTemplate, ValidatesCleanWithEightRequiredParameters) {
  const auto t = missing_analyzer_template();
  // No finding at all: every parameter is used and every placeholder is declared.
  EXPECT_TRUE(calvorine_lib::commands::validate(t).empty()) << json::to_text(calvorine_lib::commands::validate(t));
  EXPECT_EQ(t.id, "builtin:missing-analyzer");
  EXPECT_EQ(t.name, "No Analyzer for a framework");
  EXPECT_FALSE(t.project_id.has_value());
  EXPECT_TRUE(t.subtasks.empty());
  // Both timestamps are constants, which the equality of two separate calls at the end of this
  // test relies on; a clock reading could differ between them.
  EXPECT_EQ(t.created_at, 0);
  EXPECT_EQ(t.updated_at, 0);
  const std::vector<std::pair<std::string, std::string>> params{
      {"name", "Framework"},         {"package", "Package"},         {"pack", "Pack name"},
      {"ecosystem", "Ecosystem"},    {"series", "Series"},           {"versions", "Version requirement"},
      {"found", "Version found"},    {"manifest", "Manifest"}};
  // Stops the test here when the counts differ, because the loop uses one index for both lists.
  // The order of the parameters is pinned as well as their names.
  ASSERT_EQ(t.parameters.size(), params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& p = t.parameters[i];
    EXPECT_EQ(p.name, params[i].first);
    EXPECT_EQ(text_at(p.rest, "label"), params[i].second) << p.name;
    EXPECT_EQ(text_at(p.rest, "default"), "") << p.name;
    EXPECT_TRUE(p.rest.find("required")->as_bool()) << p.name;
  }
  EXPECT_EQ(text_at(t.task, "title"), "No Analyzer for {{name}}");
  EXPECT_EQ(json::to_text(*t.task.find("labels")), R"(["analyzer"])");
  for (const char* absent : {"state", "priority", "assignee", "initiative", "model", "effort", "modelReason",
                             "baseBranch", "circuitId"}) {
    // A missing member and an explicit null both count as unset, so the template may leave these
    // out or write them as null.
    const json::Value* v = t.task.find(absent);
    EXPECT_TRUE(v == nullptr || v->is_null()) << absent;
  }
  // Made afresh: changing one copy leaves the next call's alone.
  auto first = missing_analyzer_template();
  first.parameters.clear();
  EXPECT_EQ(missing_analyzer_template(), t);
}

// Follows the full path of a description: the arguments function works out the values, `resolve`
// matches them to the template's parameters, and `render` puts them into the task's text. Here
// `pack` becomes axum-0-8 and `versions` becomes >=0.8.0, <0.9.0, though neither was passed in.
TEST(MissingAnalyzerTemplate, RendersFourteenLinesFilledFromTheArguments) {
  const auto t = missing_analyzer_template();
  const auto args = missing_analyzer_arguments("Axum 0.8", "axum", "cargo", "0.8", "0.8.1", "Cargo.lock");
  const auto rendered = calvorine_lib::commands::render(t, calvorine_lib::commands::resolve(t, args));
  EXPECT_EQ(text_at(rendered.task, "title"), "No Analyzer for Axum 0.8");
  const std::string description = text_at(rendered.task, "description");
  // An opening pair of braces left in the text would mean a placeholder that got no value.
  EXPECT_EQ(description.find("{{"), std::string::npos) << description;
  const auto lines = lines_of(description);
  ASSERT_EQ(lines.size(), 14u) << description;
  for (std::size_t empty : {1u, 3u, 12u}) EXPECT_EQ(lines[empty], "") << "line " << empty + 1;
  EXPECT_EQ(lines[0],
            "The repo index found **axum 0.8.1** (cargo, in `Cargo.lock`), and no Analyzer pack covers Axum 0.8. "
            "Until one does, its glue shows up as unknown code on the Review page and Impact cannot follow its seams.");
  // Only the start and the end of this line are pinned, which leaves the directory named between
  // them free to change without touching the test.
  EXPECT_TRUE(lines[2].starts_with("Write the pack so that it does. An Analyzer is data, not code (ADR-0047): read "
                                   "an existing pack under `"));
  EXPECT_TRUE(lines[2].ends_with(" and `CONTEXT.md` (\"Analyzer\") before you start.")) << lines[2];
  EXPECT_EQ(lines[4],
            "1. **Research** Axum 0.8's docs, changelogs and issues. Find what is glue (handlers, routes, components, "
            "builders, macros) and what the framework changed between versions; note what you could not confirm.");
  EXPECT_EQ(lines[5], "2. **Write the pack** under `.calvorine/analyzers/axum-0-8/`:");
  EXPECT_EQ(lines[6],
            "   - `analyzer.yaml`: its `name`, a `description` and `frameworks` covering `axum` (cargo) at "
            "`>=0.8.0, <0.9.0`.");
  // Indexes 6 to 10 are the five nested bullets of step 2; the first was compared in full above,
  // the others only need to stay bullets at that indent.
  for (std::size_t i = 6; i <= 10; ++i) EXPECT_TRUE(lines[i].starts_with("   - `")) << lines[i];
  EXPECT_TRUE(lines[11].starts_with("3. **Make the fixture pass.** A repo's own packs are run as tests (`"));
  EXPECT_TRUE(lines[11].ends_with("`). Do not loosen `expected.yaml` to fit a rule; fix the rule.")) << lines[11];
  EXPECT_EQ(lines[13],
            "Cover only the 0.8 series, and say in `NOTES.md` how other versions differ if you found out. Commit the "
            "pack; it is reviewed and merged like any other work.");
}

// The name and the version found carry stray spaces on purpose: they must come out exactly as
// passed, with no trimming. Only two values are derived: "react" and "17" join to react-17, and
// the series 17 becomes >=17, <18.
TEST(MissingAnalyzerArguments, CopiesSixValuesAndWorksOutPackAndVersions) {
  const auto args = missing_analyzer_arguments(" React 17 ", "react", "npm", "17", " ^17.0.2", "package.json");
  // The whole map is compared, so an extra key fails the test just as a missing one does.
  const json::StringMap want{{"name", " React 17 "}, {"package", "react"},      {"pack", "react-17"},
                             {"ecosystem", "npm"},   {"series", "17"},          {"versions", ">=17, <18"},
                             {"found", " ^17.0.2"},  {"manifest", "package.json"}};
  EXPECT_EQ(args, want);
}

// The package part is worked out first: leading "@" signs go, letters become lower case, other
// characters outside ASCII letters and digits become hyphens, and hyphens at both ends are
// trimmed. Only then is a hyphen and the series added, with its dots turned into hyphens too. So
// "@tanstack/react-query" with 5 gives tanstack-react-query-5.
TEST(MissingAnalyzerArguments, PackNames) {
  struct Case {
    std::string package, series, pack;
  };
  // The order of trimming and joining shows in two rows. "@/-." loses its "@", turns into three
  // hyphens and is trimmed to nothing, yet the joining hyphen stays and gives "-2". An empty
  // series likewise leaves "vue-", so the joined name is not trimmed again.
  const std::vector<Case> cases{
      {"axum", "0.8", "axum-0-8"},
      {"@tanstack/react-query", "5", "tanstack-react-query-5"},
      {"Foo__Bar", "1.x", "foo--bar-1-x"},            // inner runs of hyphens stay
      {"@@angular/core", "17", "angular-core-17"},    // every leading "@" goes
      {"-actix.web-", "4", "actix-web-4"},            // hyphens at both ends go
      {"@/-.", "2", "-2"},                            // nothing left before the series part
      {"caf\u00e9", "1", "caf-1"},                    // a non-ASCII character is a hyphen, trimmed here
      {"x\u00e9y", "1", "x-y-1"},                      // one hyphen per character, not per byte
      {"a\u65e5\u672cb", "1", "a--b-1"},
      {"vue", "2.7.x", "vue-2-7-x"},
      {"vue", "", "vue-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missing_analyzer_arguments("N", c.package, "npm", c.series, "1", "package.json").at("pack"), c.pack)
        << c.package << " " << c.series;
  }
}

// Two shapes of series get a range: a whole number N gives >=N, <N+1, and a major part with a
// whole minor number gives >=M.m.0, <M.(m+1).0. Anything else falls back to a caret before the
// text as written, as "1.x" and the three-part "0.8.1" do.
TEST(MissingAnalyzerArguments, VersionRequirements) {
  // Numbers are parsed and written out again, so one leading plus sign and leading zeros
  // disappear: "0.09" is read as 9 and gives >=0.9.0, <0.10.0. A second plus, a minus or an empty
  // part is not a number and takes the caret form. The largest accepted value is one below the
  // unsigned 64-bit maximum, because the upper bound needs one more.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"0.8", ">=0.8.0, <0.9.0"},
      {"5", ">=5, <6"},
      {"1.x", "^1.x"},
      {"0.8.1", "^0.8.1"},
      {"1.", "^1."},
      {"+2", ">=2, <3"},
      {"v2", "^v2"},
      {"", "^"},
      {"+", "^+"},
      {"++2", "^++2"},
      {"-2", "^-2"},
      {"007", ">=7, <8"},
      {"0.+8", ">=0.8.0, <0.9.0"},
      {"0.-8", "^0.-8"},
      {"0.09", ">=0.9.0, <0.10.0"},
      {"x.5", ">=x.5.0, <x.6.0"},  // the major part is taken as written
      {"18446744073709551614", ">=18446744073709551614, <18446744073709551615"},
      // No upper bound can be written past the largest number: the caret form instead.
      {"18446744073709551615", "^18446744073709551615"},
      {"18446744073709551616", "^18446744073709551616"},
      {"0.18446744073709551615", "^0.18446744073709551615"},
      {"0.99999999999999999999", "^0.99999999999999999999"},
  };
  for (const auto& [series, want] : cases) {
    EXPECT_EQ(missing_analyzer_arguments("N", "p", "cargo", series, "1", "Cargo.toml").at("versions"), want)
        << series;
  }
}

class MissingAnalyzerOffer : public TaskCommandsTest {
 protected:
  // Takes an offer by its key, which is the ecosystem, package and series joined by colons, as in
  // `npm:react:15`, and hands back the created task as JSON.
  json::Value accept(const std::string& key) { return ok("offer_analyzer_task", "{" + P() + ",\"key\":" + q(key) + "}"); }
  std::vector<std::string> description_lines(const json::Value& task) { return lines_of(text_at(task, "description")); }
};

TEST_F(MissingAnalyzerOffer, AcceptedOffersBecomeTasksOfTheTemplate) {
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"react":"~15.4.1","@angular/core":"^17.1"}})"}}),
             make_repo("api", {{"Cargo.lock", "version = 3\n\n[[package]]\nname = \"axum\"\nversion = \"0.5.1\"\n"}})});
  const auto offers = ok("list_analyzer_offers", "{" + P() + "}").as_array();
  ASSERT_EQ(offers.size(), 3u);
  // Compares the pack list as JSON text. The marker for an unknown key keeps a missing offer apart
  // from an offer whose pack list is empty, which reads "[]".
  auto packs_of = [&](const std::string& key) {
    for (const auto& o : offers) {
      if (text_at(o, "key") == key) return json::to_text(*o.find("packs"));
    }
    return std::string("<no offer>");
  };
  // React 15 has a pack that knows the package; Angular has none.
  ASSERT_EQ(packs_of("npm:react:15"), R"(["react"])");
  ASSERT_EQ(packs_of("npm:@angular/core:17"), "[]");

  const auto react = accept("npm:react:15");
  EXPECT_EQ(text_at(react, "title"), "No Analyzer for React 15");
  EXPECT_EQ(json::to_text(*react.find("labels")), R"(["analyzer"])");
  // This project is not bound to a cloud, so the number is final at once and counting starts at 1;
  // the cloud-bound test below covers the other case.
  EXPECT_FALSE(react.find("numberPending")->as_bool());
  EXPECT_EQ(json::to_text(*react.find("number")), "1");
  EXPECT_TRUE(react.find("parentId") == nullptr || react.find("parentId")->is_null());
  // Exactly the template's text with the offer's values, stored as written.
  const auto t = missing_analyzer_template();
  // The version is passed with its tilde, since the offer reports the requirement as the manifest
  // writes it and not a resolved version.
  const auto args = missing_analyzer_arguments("React 15", "react", "npm", "15", "~15.4.1", "package.json");
  EXPECT_EQ(text_at(react, "description"),
            text_at(calvorine_lib::commands::render(t, calvorine_lib::commands::resolve(t, args)).task, "description"));
  auto lines = description_lines(react);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_TRUE(lines[0].starts_with("The repo index found **react ~15.4.1** (npm, in `package.json`), and no Analyzer "
                                   "pack covers React 15."))
      << lines[0];
  EXPECT_EQ(lines[5], "2. **Write the pack** under `.calvorine/analyzers/react-15/`:");

  const auto angular = accept("npm:@angular/core:17");
  // The title uses only the part of the package name after the slash, while the pack directory
  // keeps the scope: Core 17 against angular-core-17.
  EXPECT_EQ(text_at(angular, "title"), "No Analyzer for Core 17");
  EXPECT_EQ(json::to_text(*angular.find("number")), "2");
  lines = description_lines(angular);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_TRUE(lines[0].starts_with("The repo index found **@angular/core ^17.1** (npm, in `package.json`)")) << lines[0];
  EXPECT_EQ(lines[5], "2. **Write the pack** under `.calvorine/analyzers/angular-core-17/`:");
  EXPECT_EQ(lines[6],
            "   - `analyzer.yaml`: its `name`, a `description` and `frameworks` covering `@angular/core` (npm) at "
            "`>=17, <18`.");

  const auto axum = accept("cargo:axum:0.5");
  EXPECT_EQ(text_at(axum, "title"), "No Analyzer for Axum 0.5");
  lines = description_lines(axum);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_TRUE(lines[0].starts_with("The repo index found **axum 0.5.1** (cargo, in `Cargo.lock`)")) << lines[0];
  EXPECT_TRUE(lines[6].ends_with("covering `axum` (cargo) at `>=0.5.0, <0.6.0`.")) << lines[6];
  EXPECT_TRUE(lines[13].starts_with("Cover only the 0.5 series,")) << lines[13];

  // The template has no sub-tasks, and the label is made once for the project.
  for (const auto* task : {&react, &angular, &axum}) {
    EXPECT_TRUE(ok("list_subtasks", "{" + P() + ",\"parentId\":" + q(text_at(*task, "id")) + "}").as_array().empty());
  }
  // Three accepted offers leave exactly three tasks, which also rules out duplicates and extra
  // helper tasks in the project.
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 3u);
  // The task's whole history is compared in order, so an additional event or a label added before
  // the description fails too.
  EXPECT_EQ(event_types(text_at(axum, "id")),
            (std::vector<std::string>{"task_created", "description_changed", "label_added"}));
}

TEST_F(MissingAnalyzerOffer, ACloudBoundProjectGetsAProvisionalNumber) {
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"vue":"2.7.0"}})"}})});
  // Binds the project by writing its row directly, so no cloud server takes part. It has to happen
  // before the offer is accepted, because the returned task already says whether its number is
  // pending.
  exec("UPDATE projects SET cloud_project_id = 'cloud-1', cloud_server_url = 'https://cloud.example' WHERE id = '" +
       project_ + "'");
  const auto task = accept("npm:vue:2");
  EXPECT_TRUE(task.find("numberPending")->as_bool());
  EXPECT_EQ(text_at(task, "title"), "No Analyzer for Vue 2");
  EXPECT_EQ(json::to_text(*task.find("labels")), R"(["analyzer"])");
}

}  // namespace
}  // namespace calvorine_test
