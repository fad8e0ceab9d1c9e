/*
 * Turns each repository's impact JSON into a short Markdown list of places to look. Items are
 * sorted into callers, tests and co-changed files, reduced to two phrases and a confidence, then
 * ranked and cut per list. The JSON is read leniently: absent or mistyped fields become zero,
 * empty or false, and a repository without usable data is passed over. With nothing to show there
 * is no section, not even the opening text.
 */
#include "case_tools/impact_section.h"

#include <algorithm>
#include <cstdio>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_machine::mcp::review {

namespace json = calvorine_core::json;

namespace {

constexpr std::string_view kOpening =
    "Impact \u2014 what the index says these Changes may reach. It is a static guess (confidence is the product of "
    "edge confidences along the path; name-only matches rank low), so treat it as a list of places to look, not a "
    "verdict, and it misses dynamic dispatch and anything outside the languages the index parses. Only the top of "
    "each list is shown: the whole of it is one `impact` call with no arguments (raise `limit` for more), which "
    "covers every changed definition at once \u2014 do not call `references` or `impact` per changed function to "
    "rebuild it. Read the diff with `get_scope_diff`.";

// One line of a list, already worded; `confidence` both ranks it and is printed.
struct Item {
  std::string what;
  std::string how;
  double confidence = 0;
};

// The parser may hold a number as any of three kinds, so all are accepted. Anything else, a
// missing field included, counts as 0.
double number(const json::Value* v) {
  if (v == nullptr) return 0;
  switch (v->kind()) {
    case json::Kind::F64: return v->as_f64();
    case json::Kind::U64: return static_cast<double>(v->as_u64());
    case json::Kind::I64: return static_cast<double>(v->as_i64());
    default: return 0;
  }
}

std::string text(const json::Value* v) { return v != nullptr && v->is_string() ? v->as_string() : std::string(); }

bool flag(const json::Value* v) { return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool(); }

// Names a symbol with its place, as in "`load` in `a.cpp:12`", or only the path when the item has
// no symbol. The flag picks which fields explain the link: shared commits or the path to the
// change.
Item item_of(const json::Value& i, bool co_change) {
  Item out;
  const std::string path = text(i.find("path"));
  const json::Value* symbol = i.find("symbol");
  if (symbol != nullptr && symbol->is_object()) {
    out.what = "`" + text(symbol->find("name")) + "` in `" + path + ":" +
               std::to_string(static_cast<std::uint64_t>(number(symbol->find("line")))) + "`";
  } else {
    out.what = "`" + path + "`";
  }
  if (co_change) {
    const json::Value* reach = i.find("reach");
    const auto support = static_cast<std::uint64_t>(number(reach != nullptr ? reach->find("support") : nullptr));
    out.how = "changed together in " + std::to_string(support) + " commits";
  } else {
    // The path runs toward the change; its last hop is what the item reaches.
    const json::Value* via = i.find("via");
    std::string name;
    // An empty name, from a missing path or an unnamed last hop, falls back to the general wording
    // below.
    if (via != nullptr && via->is_array() && !via->as_array().empty()) name = text(via->as_array().back().find("name"));
    out.how = name.empty() ? "reaches a changed file" : "reaches `" + name + "`";
  }
  out.confidence = number(i.find("confidence"));
  return out;
}

// An empty list leaves out its title too.
void render_list(std::string& out, std::string_view title, std::vector<Item> items, std::size_t cap) {
  if (items.empty()) return;
  // Must come before the cut so that the strongest items survive it. Being stable, it keeps items
  // of equal confidence in the order the index gave.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.confidence > b.confidence; });
  out += title;
  out += ":\n";
  for (std::size_t k = 0; k < items.size() && k < cap; ++k) {
    char c[32];
    std::snprintf(c, sizeof c, "%.2f", items[k].confidence);
    out += "- " + items[k].what + " \u2014 " + items[k].how + " (confidence " + c + ")\n";
  }
  // With 11 callers and a cap of 8, this says 3 more.
  if (items.size() > cap) out += "- \u2026and " + std::to_string(items.size() - cap) + " more\n";
}

}  // namespace

std::optional<std::string> impact_section(const std::vector<calvorine_machine::git::RepoImpact>& impacts) {
  std::string body;
  for (const auto& repo : impacts) {
    if (!repo.impact) continue;
    auto parsed = json::from_text<json::Value>(repo.impact->json);
    if (!parsed || !parsed->is_object()) continue;
    std::vector<Item> callers, tests, co_changed;
    if (const json::Value* groups = parsed->find("groups"); groups != nullptr && groups->is_array()) {
      for (const json::Value& g : groups->as_array()) {
        const json::Value* items = g.find("items");
        if (items == nullptr || !items->is_array()) continue;
        for (const json::Value& i : items->as_array()) {
          const json::Value* reach = i.find("reach");
          // Tested before the test flag, so a test file known only from shared commits goes under
          // co-changed files and not under covering tests.
          const bool co = reach != nullptr && text(reach->find("kind")) == "coChange";
          if (co) co_changed.push_back(item_of(i, true));
          else if (flag(i.find("test"))) tests.push_back(item_of(i, false));
          else callers.push_back(item_of(i, false));
        }
      }
    }
    // Skips the repository's heading as well when nothing was reached, even if definitions did
    // change.
    if (callers.empty() && tests.empty() && co_changed.empty()) continue;
    const json::Value* changed = parsed->find("changed");
    const std::size_t n = changed != nullptr && changed->is_array() ? changed->as_array().size() : 0;
    body += "`" + repo.repo + "`: " + std::to_string(n) +
            " changed definition(s) or file(s); what they reach, most confident first:\n";
    render_list(body, "Callers", std::move(callers), 8);
    render_list(body, "Covering tests", std::move(tests), 5);
    render_list(body, "Co-changed files the diff did not touch", std::move(co_changed), 5);
    // Counts what the index dropped before this code saw the list, apart from the "more" lines,
    // which count items cut here.
    if (const auto cut = static_cast<std::uint64_t>(number(parsed->find("truncated"))); cut > 0) {
      body += "- (" + std::to_string(cut) + " lower-ranked items were cut from the index's own list)\n";
    }
    body += "\n";
  }
  // Checked before the opening text is added, so None means that no repository had anything to
  // list.
  if (body.empty()) return std::nullopt;
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
  return std::string(kOpening) + "\n\n" + body;
}

}  // namespace calvorine_machine::mcp::review
