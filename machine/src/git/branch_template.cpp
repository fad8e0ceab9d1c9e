/*
 * Builds branch names from a template by plain text substitution and judges a template by its text
 * and by a rendered sample. The full name and the stem share fill_task, and the prefix fills {key}
 * the same way, so the three agree on how a key is written.
 */
#include "git/branch_template.h"

#include "git/runner.h"
#include "util/slug.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace util = calvorine_core::util;

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Searching goes on behind the inserted text, so a value that contains the placeholder is not
  // expanded again. `from` must not be empty: it would be found at every position and the loop
  // would not end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Rendering steps 1 to 3: everything but the slug.
void fill_task(std::string& s, std::string_view key, std::int64_t number, std::string_view task_id) {
  replace_all(s, "{key}", util::lower_full(key));
  replace_all(s, "{number}", std::to_string(number));
  replace_all(s, "{id}", util::cut_chars(task_id, 8));
}

}  // namespace

std::string branch_name(std::string_view key, std::int64_t number, std::string_view title) {
  std::string name = "calvorine/" + util::lower_full(key) + "-" + std::to_string(number);
  // The slug never ends in "-"; neither does the name when the title gives no slug.
  const std::string slug = util::title_slug(title);
  if (!slug.empty()) name += "-" + slug;
  return name;
}

// With key VOQ, number 12 and a title that gives no slug, "{key}-{number}-{slug}" first becomes
// "voq-12-" and is then cut to "voq-12".
std::string render_branch_template(std::string_view tmpl, std::string_view key, std::int64_t number,
                                   std::string_view task_id, std::string_view title) {
  std::string s(tmpl);
  fill_task(s, key, number, task_id);
  replace_all(s, "{slug}", util::title_slug(title));
  while (!s.empty() && (s.back() == '-' || s.back() == '.' || s.back() == '/' || s.back() == '_')) s.pop_back();
  return s;
}

std::optional<std::string> branch_template_stem(std::string_view tmpl, std::string_view key, std::int64_t number,
                                                std::string_view task_id) {
  // Without a {slug} the npos is capped to the template's length, and the whole template is the
  // stem.
  std::string head(tmpl.substr(0, std::min(tmpl.find("{slug}"), tmpl.size())));
  // Looked for before filling, and only ahead of the slug: "{key}/{id}-{slug}" gives a stem such
  // as "voq/abcdef12-", "{key}/{slug}-{id}" gives none.
  if (head.find("{id}") == std::string::npos) return std::nullopt;
  fill_task(head, key, number, task_id);
  return head;
}

std::string branch_template_prefix(std::string_view tmpl, std::string_view key) {
  const auto slash = tmpl.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string prefix(tmpl.substr(0, slash + 1));
  // Other placeholders stay as written; validate_branch_template relies on that to find them here.
  replace_all(prefix, "{key}", util::lower_full(key));
  return prefix;
}

std::optional<std::string> validate_branch_template(std::string_view raw) {
  const std::string tmpl = util::trim(raw);
  if (tmpl.empty()) return "The template is empty.";
  // Each placeholder runs from "{" to the next "}", so "{a{key}" is refused as one unknown name.
  for (std::size_t at = tmpl.find('{'); at != std::string::npos;) {
    const auto close = tmpl.find('}', at);
    if (close == std::string::npos) return "A `{` is never closed.";
    const std::string placeholder = tmpl.substr(at, close - at + 1);
    if (placeholder != "{key}" && placeholder != "{number}" && placeholder != "{id}" && placeholder != "{slug}") {
      return "Unknown placeholder " + placeholder + ". Use {key}, {number}, {id} or {slug}.";
    }
    at = tmpl.find('{', close + 1);
  }
  if (tmpl.find("{number}") == std::string::npos && tmpl.find("{id}") == std::string::npos) {
    return "Include {number} or {id}, or two Tasks with the same title would share a branch.";
  }
  const std::string prefix = branch_template_prefix(tmpl, "x");
  for (std::string_view p : {"{number}", "{id}", "{slug}"}) {
    if (prefix.find(p) != std::string::npos) return "Only {key} may appear before the last `/` — Initiative branches share that part.";
  }
  // Literal text around the placeholders can still spoil a name, so a filled sample is put to the
  // ref check last.
  const std::string sample =
      render_branch_template(tmpl, "VOQ", 12, "abcdef12-3456-7890-aaaa-bbbbbbbbbbbb", "Fix the login page");
  if (!valid_ref_name(sample)) return "`" + sample + "` is not a branch name git accepts.";
  return std::nullopt;
}

}  // namespace calvorine_machine::git
