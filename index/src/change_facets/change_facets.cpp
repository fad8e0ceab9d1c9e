/*
 * Labels each hunk of a change with facets and renders the result as JSON. Hunks that leave new
 * lines are looked up in the head revision, pure deletions in the base revision, since their lines
 * exist only there. Each revision is asked about its ranges in one index call, and the answers are
 * matched back to the change's hunks by path and range. Head results come first in the output,
 * then base results, whatever their order in the change.
 */
#include "change_facets/change_facets.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

#include "git_reads/git.h"

namespace calvorine_index::facets {

namespace json = calvorine_core::json;
using json::Value;

// A hunk without a label has no "facet" key, and "framework" appears only where one is set;
// "lines" and "rules" are written even when empty.
Value ChangeFacets::json() const {
  json::Array hunk_list;
  for (const auto& h : hunks) {
    json::Object o;
    o.emplace_back("path", Value(h.path));
    o.emplace_back("oldStart", Value(h.old_start));
    o.emplace_back("oldLines", Value(h.old_lines));
    o.emplace_back("newStart", Value(h.new_start));
    o.emplace_back("newLines", Value(h.new_lines));
    if (h.label) {
      o.emplace_back("facet", Value(pack::facet_name(h.label->facet)));
      if (h.label->framework) o.emplace_back("framework", Value(*h.label->framework));
    }
    json::Array counts;
    for (const auto& c : h.lines) {
      json::Object one;
      one.emplace_back("facet", Value(pack::facet_name(c.label.facet)));
      if (c.label.framework) one.emplace_back("framework", Value(*c.label.framework));
      one.emplace_back("lines", Value(c.lines));
      counts.push_back(Value(std::move(one)));
    }
    o.emplace_back("lines", Value(std::move(counts)));
    json::Array ids;
    for (const auto& r : h.rules) ids.push_back(Value(r));
    o.emplace_back("rules", Value(std::move(ids)));
    hunk_list.push_back(Value(std::move(o)));
  }
  json::Array probs;
  for (const auto& p : problems) probs.push_back(Value(p));
  json::Object out;
  out.emplace_back("hunks", Value(std::move(hunk_list)));
  out.emplace_back("problems", Value(std::move(probs)));
  return Value(std::move(out));
}

namespace {

// Points into the caller's ChangeSet, which has to outlive it; `range` is its own copy and serves
// again as the lookup key.
struct Entry {
  const impact::ChangedFile* file;
  const impact::Hunk* hunk;
  Hunk range;
};

// Borrows its path, so the string behind it must stay in place while the map is in use.
struct HunkKey {
  std::string_view path;
  std::uint64_t start, end;
  bool operator<(const HunkKey& o) const { return std::tie(path, start, end) < std::tie(o.path, o.start, o.end); }
};

}  // namespace

Result<ChangeFacets> facets_of_change(const Index& index, const impact::ChangeSet& change) {
  std::vector<Entry> head, base;
  for (const auto& f : change.files) {
    for (const auto& h : f.hunks) {
      if (h.new_lines != 0) {
        // Line ranges are inclusive and start at 1: new_start 10 with 3 new lines gives 10 to 12,
        // and a start of 0 is raised to 1.
        const std::uint64_t start = h.new_start == 0 ? 1 : h.new_start;
        const std::uint64_t end = std::max<std::uint64_t>(h.new_start + h.new_lines - 1, 1);
        head.push_back(Entry{&f, &h, Hunk{f.path, start, end}});
      } else if (h.old_lines != 0) {
        const std::uint64_t start = h.old_start == 0 ? 1 : h.old_start;
        // The base revision knows a renamed file by its old path, though the result reports the
        // current one.
        base.push_back(Entry{&f, &h, Hunk{f.old_path.value_or(f.path), start, start + h.old_lines - 1}});
      }
    }
  }
  ChangeFacets out;
  for (auto [entries, revision] : {std::pair{&head, &change.head}, std::pair{&base, &change.base}}) {
    // A change with only deletions never queries head, and one without pure deletions never
    // queries base.
    if (entries->empty()) continue;
    std::vector<Hunk> ranges;
    ranges.reserve(entries->size());
    for (const auto& e : *entries) ranges.push_back(e.range);
    auto labelled = index.facets(*revision, FacetScope::of_hunks(std::move(ranges)));
    if (!labelled) return std::unexpected(labelled.error());
    for (auto& p : labelled->problems) {
      // A problem reported for both revisions is listed once.
      if (std::find(out.problems.begin(), out.problems.end(), p) == out.problems.end()) out.problems.push_back(std::move(p));
    }
    std::map<HunkKey, const HunkFacets*> by_range;
    for (const auto& h : labelled->hunks) by_range.emplace(HunkKey{h.hunk.path, h.hunk.start, h.hunk.end}, &h);
    for (const auto& e : *entries) {
      auto hit = by_range.find(HunkKey{e.range.path, e.range.start, e.range.end});
      if (hit == by_range.end()) continue;
      const HunkFacets& hf = *hit->second;
      ChangeHunkFacets one;
      one.path = e.file->path;
      one.old_start = e.hunk->old_start;
      one.old_lines = e.hunk->old_lines;
      one.new_start = e.hunk->new_start;
      one.new_lines = e.hunk->new_lines;
      one.label = hf.label;
      for (const auto& [label, n] : hf.lines) one.lines.push_back(LabelCount{label, n});
      for (const auto& a : hf.applied) one.rules.push_back(a.rule);
      // Sorted first because unique drops only neighbouring repeats: b, a, b becomes a, b.
      std::sort(one.rules.begin(), one.rules.end());
      one.rules.erase(std::unique(one.rules.begin(), one.rules.end()), one.rules.end());
      out.hunks.push_back(std::move(one));
    }
  }
  return out;
}

}  // namespace calvorine_index::facets
