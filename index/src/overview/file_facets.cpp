/*
 * Counts the non-blank lines of a file under each winning facet label, picks the label that stands
 * for the whole file, and stores the record as JSON. label_all applies the rules to each file and
 * passes the result to FileFacetLines::label. json and from_json form a pair, and both keep the
 * difference between a file labelled without text and one with no countable lines.
 */
#include "overview/file_facets.h"

#include <algorithm>
#include <map>
#include <thread>

#include "json/source.h"
#include "json/write.h"

namespace calvorine_index::overview {

namespace json = calvorine_core::json;
using json::Value;

// Text with nothing but blank lines gives an engaged, empty `lines`; missing text leaves it unset.
// The map puts the counts in label order, so equal input gives equal records.
FileFacetLines FileFacetLines::label(std::optional<std::string_view> text, std::vector<facets::Applied> applied) {
  FileFacetLines out;
  out.applied = std::move(applied);
  if (!text) return out;
  std::map<facets::FacetLabel, std::uint64_t> counts;
  const auto lines = facets::split_lines(*text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (facets::blank(lines[i])) continue;
    // Line numbers passed to winning start at 1; dominant passes 0 when it has no lines to go by.
    ++counts[facets::winning(i + 1, out.applied)];
  }
  out.lines.emplace(counts.begin(), counts.end());
  return out;
}

facets::FacetLabel FileFacetLines::dominant() const {
  if (!lines || lines->empty()) return facets::winning(0, applied);
  const auto* best = &lines->front();
  for (const auto& entry : *lines) {
    if (entry.second != best->second) {
      if (entry.second > best->second) best = &entry;
      continue;
    }
    // Equal counts: the stronger facet, and among equals the later entry.
    if (facets::precedence(entry.first.facet) <= facets::precedence(best->first.facet)) best = &entry;
  }
  return best->first;
}

std::string FileFacetLines::json() const {
  json::Array applied_list;
  for (const auto& a : applied) applied_list.push_back(facets::applied_json(a));
  Value lines_value;
  if (lines) {
    json::Array list;
    for (const auto& [label, n] : *lines) list.push_back(Value(json::Array{facets::label_json(label), Value(n)}));
    lines_value = Value(std::move(list));
  }
  json::Object o;
  o.emplace_back("applied", Value(std::move(applied_list)));
  o.emplace_back("lines", std::move(lines_value));
  return json::to_string(Value(std::move(o)));
}

// A missing "lines" key refuses the record, whereas null is the valid form for a file without
// text.
std::optional<FileFacetLines> FileFacetLines::from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const Value* applied = v->find("applied");
  const Value* lines = v->find("lines");
  if (!applied || !applied->is_array() || !lines) return std::nullopt;
  FileFacetLines out;
  for (const auto& a : applied->as_array()) {
    auto one = facets::applied_from(a);
    if (!one) return std::nullopt;
    out.applied.push_back(std::move(*one));
  }
  if (lines->is_null()) return out;
  if (!lines->is_array()) return std::nullopt;
  // Engaged before the loop so that an empty array reads back as an empty list and not as null.
  out.lines.emplace();
  for (const auto& pair : lines->as_array()) {
    if (!pair.is_array() || pair.as_array().size() != 2 || pair.as_array()[1].kind() != json::Kind::U64) return std::nullopt;
    auto label = facets::label_from(pair.as_array()[0]);
    if (!label) return std::nullopt;
    out.lines->emplace_back(std::move(*label), pair.as_array()[1].as_u64());
  }
  return out;
}

std::vector<FileFacetLines> label_all(const facets::FacetRules& rules,
                                      const std::vector<std::pair<std::string, std::optional<std::string>>>& files) {
  std::vector<FileFacetLines> out(files.size());
  if (files.empty()) return out;
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, files.size());
  // Rounds up so that the chunks cover every file: 10 files on 4 threads give chunks of 3, 3, 3
  // and 1. The clamp above lifts a hardware_concurrency of 0 to 1, which keeps this division
  // valid.
  const std::size_t chunk = (files.size() + threads - 1) / threads;
  auto work = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const auto& [path, text] = files[i];
      std::optional<std::string_view> view;
      if (text) view = *text;
      // Workers write to separate slots of a vector sized beforehand, so they need no lock and
      // input order is kept.
      out[i] = FileFacetLines::label(view, rules.apply(path, view));
    }
  };
  std::vector<std::jthread> pool;
  for (std::size_t from = chunk; from < files.size(); from += chunk) pool.emplace_back(work, from, std::min(files.size(), from + chunk));
  work(0, std::min(files.size(), chunk));
  return out;
}

}  // namespace calvorine_index::overview
