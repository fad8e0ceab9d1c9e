/*
 * Decides what is test code: whole files by their path, and inside a Rust file the line ranges of
 * functions and modules that a test attribute marks. For the ranges, the source is parsed with the
 * Rust grammar and the tree is walked item by item, with each attribute's text going through the
 * same check the header offers to callers. A source that yields no tree gives no regions.
 */
#include "tests_of/tests_of.h"
#include "scope/scope.h"

#include <unicode/uchar.h>

#include "language/language.h"
#include "tags/ts_impl.h"
#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_index::tests_of {

namespace {

// Looks at directories only: the loop stops before the last component, so "src/tests" does not
// match "tests" but "tests/a.rs" does. With the bound written as i + 1, an empty list does not
// wrap below zero.
bool dir_segment_is(std::string_view path, std::string_view name) {
  auto seg = scope::components(path);
  for (std::size_t i = 0; i + 1 < seg.size(); ++i) {
    if (seg[i] == name) return true;
  }
  return false;
}

std::string_view trim_ws(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A word is a maximal run of letters, digits and "_" (Unicode letters and digits included).
bool has_word(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  std::string current;
  // Compares the finished word and empties it for the next. It runs at each separator and once
  // after the loop, for a word that ends the text. In "(all(test, unix))" the word "test" is
  // found; "test_util" stays one word and is not.
  auto flush = [&] {
    bool hit = current == word;
    current.clear();
    return hit;
  };
  while (i < text.size()) {
    std::size_t at = i;
    std::int32_t c = calvorine_core::util::next_code_point(text, i);
    bool part = c == '_' || (c >= '0' && c <= '9') || calvorine_core::util::is_alphabetic(c) ||
                (c > 0x7f && u_isdigit(c));
    if (part) current.append(text.substr(at, i - at));
    else if (flush()) return true;
  }
  return flush();
}

void collect(TSNode node, std::string_view source, std::vector<Region>& regions) {
  // Set by a test attribute and kept across comments and further attributes until the next item
  // uses it up; that is why those branches skip the reset at the loop's end.
  bool pending = false;
  std::uint32_t n = ts_node_named_child_count(node);
  for (std::uint32_t i = 0; i < n; ++i) {
    TSNode child = ts_node_named_child(node, i);
    std::string_view kind = ts_node_type(child);
    if (kind == "attribute_item") {
      auto t = tags::node_text(child, source);
      if (is_test_attribute(text::valid_utf8(t) ? t : std::string_view{})) pending = true;
      continue;
    }
    if (kind == "line_comment" || kind == "block_comment") continue;
    auto region = [&] {
      return Region{ts_node_start_point(child).row + 1, ts_node_end_point(child).row + 1};
    };
    if (kind == "function_item") {
      if (pending) regions.push_back(region());
    } else if (kind == "mod_item") {
      if (pending) {
        // Taken whole and not walked, so tests inside it add no overlapping regions.
        regions.push_back(region());
      } else {
        // Null for "mod name;", which has no items here to walk.
        TSNode body = ts_node_child_by_field_name(child, "body", 4);
        if (!ts_node_is_null(body)) collect(body, source, regions);
      }
    }
    pending = false;
  }
}

}  // namespace

bool is_test_path(std::string_view path) {
  auto seg = scope::components(path);
  std::string_view file = seg.back();
  if (path.ends_with(".rs")) return dir_segment_is(path, "tests");
  if (language::of_path(path) == language::Language::Clojure) {
    auto dot = file.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
    return stem.ends_with("_test") || dir_segment_is(path, "test");
  }
  return file.ends_with(".test.ts") || file.ends_with(".spec.ts") || file.ends_with(".test.tsx") ||
         file.ends_with(".spec.tsx");
}

bool is_test_attribute(std::string_view attribute_text) {
  std::string_view content = trim_ws(attribute_text);
  while (content.starts_with("#[")) content.remove_prefix(2);
  while (content.ends_with("]")) content.remove_suffix(1);
  content = trim_ws(content);
  auto paren = content.find('(');
  std::string_view head = trim_ws(paren == std::string_view::npos ? content : content.substr(0, paren));
  if (head == "test") return true;
  if (head.size() >= 6 && head.ends_with("::test")) return true;
  // A cfg condition is searched as text, not parsed: "cfg(all(test, unix))" marks a test,
  // "cfg(not(test))" does not.
  if (head == "cfg") {
    std::string_view rest = content.size() > 3 ? content.substr(3) : std::string_view{};
    return has_word(rest, "test") && rest.find("not(") == std::string_view::npos;
  }
  return false;
}

std::vector<Region> rust_test_regions(std::string_view source) {
  std::vector<Region> regions;
  TSParser* parser = ts_parser_new();
  // The grammar is built with the program; a refusal is a build defect.
  if (!ts_parser_set_language(parser, tags::grammar(language::Language::Rust))) std::abort();
  // Bounded like every parse of a file: a hostile one gives no regions rather than holding the map.
  TSTree* tree = tags::parse_with_deadline(parser, source);
  if (tree) {
    collect(ts_tree_root_node(tree), source, regions);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  return regions;
}

}  // namespace calvorine_index::tests_of
