// Task branch names from templates: rendering order and trimming, stems, prefixes, and the
// refusals a template meets before it is stored.
#include <gtest/gtest.h>

#include "git/branch_template.h"
#include "util/slug.h"

namespace calvorine_machine::git {
namespace {

constexpr const char* kId = "abcdef12-3456-7890-aaaa-bbbbbbbbbbbb";

TEST(BranchTemplate, DefaultNameAndSlugs) {
  EXPECT_EQ(branch_name("VOQ", 42, "Fix the login page"), "calvorine/voq-42-fix-the-login-page");
  // A title without letters or digits leaves no slug, and no "-" is left hanging for it.
  for (const char* bare : {"!!!", "", "  ", "\u2014\u2014"}) EXPECT_EQ(branch_name("VOQ", 42, bare), "calvorine/voq-42") << bare;
  const std::pair<std::string, std::string> slugs[] = {
      {"Fix the login page", "fix-the-login-page"},
      {"  --Déjà vu, again!  ", "d-j-vu-again"},
      {"", ""},
      {"?!", ""},
      // 40 characters end in the "-" before "x", which is dropped.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa xyz", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {std::string(50, 'b'), std::string(40, 'b')},
  };
  for (const auto& [title, slug] : slugs) EXPECT_EQ(calvorine_core::util::title_slug(title), slug) << title;
}

TEST(BranchTemplate, RenderingStemAndPrefix) {
  EXPECT_EQ(render_branch_template("calvorine/{key}-{id}-{slug}", "VOQ", 3, kId, "!!"), "calvorine/voq-abcdef12");
  EXPECT_EQ(render_branch_template("{key}/{slug}", "VOQ", 3, kId, ""), "voq");
  EXPECT_EQ(render_branch_template("t/{number}_{slug}", "VOQ", 7, kId, "A b"), "t/7_a-b");
  // Characters, not bytes, of the id.
  EXPECT_EQ(render_branch_template("x/{id}", "K", 1, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "t"),
            "x/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // Text put in by an earlier step is open to the later ones: a key of "{slug}".
  EXPECT_EQ(render_branch_template("{key}-{number}", "{slug}", 1, kId, "Hi"), "hi-1");

  EXPECT_EQ(branch_template_stem("calvorine/{key}-{id}-{slug}", "VOQ", 3, kId), "calvorine/voq-abcdef12-");
  EXPECT_EQ(branch_template_stem("calvorine/{key}-{number}-{slug}", "VOQ", 3, kId), std::nullopt);
  EXPECT_EQ(branch_template_stem("{slug}-{id}", "VOQ", 3, kId), std::nullopt);
  EXPECT_EQ(branch_template_stem("{key}/{id}", "VOQ", 3, kId), "voq/abcdef12");

  EXPECT_EQ(branch_template_prefix("team/{key}/{id}-{slug}", "VOQ"), "team/voq/");
  EXPECT_EQ(branch_template_prefix("{key}-{id}", "VOQ"), "");
}

TEST(BranchTemplate, ValidationRefusesInTheOrderOfItsChecks) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"   ", "The template is empty."},
      {"calvorine/{key", "A `{` is never closed."},
      {"calvorine/{title}-{id}", "Unknown placeholder {title}. Use {key}, {number}, {id} or {slug}."},
      {"a/{{key}-{id}", "Unknown placeholder {{key}. Use {key}, {number}, {id} or {slug}."},
      {"calvorine/{key}-{slug}", "Include {number} or {id}, or two Tasks with the same title would share a branch."},
      {"{number}/{key}-{slug}", "Only {key} may appear before the last `/` — Initiative branches share that part."},
      {"calvorine/{key}..{id}", "`calvorine/voq..abcdef12` is not a branch name git accepts."},
      {"calvorine/{key}-{number}-{slug}", std::nullopt},
      {"  {key}}-{id}  ", std::nullopt},  // a lone "}" is not examined
  };
  for (const auto& [tmpl, message] : cases) EXPECT_EQ(validate_branch_template(tmpl), message) << tmpl;
}

}  // namespace
}  // namespace calvorine_machine::git
