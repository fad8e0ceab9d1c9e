// The facet labels of a revision: named files or line ranges labelled afresh, and the whole
// revision labelled through the parse cache in batches that each commit on their own.
#include <algorithm>
#include <unordered_map>

#include "facade/index.h"
#include "facets/facets.h"
#include "graph_cache/graph_cache.h"
#include "overview/file_facets.h"
#include "text/utf8.h"

namespace calvorine_index {

namespace {

// Compares whole path segments: a/node_modules/x matches at its second segment, my_node_modules/x
// does not.
bool under_node_modules(std::string_view path) {
  std::size_t at = 0;
  // Equality is allowed because a path ending in a slash has an empty last segment, and substr
  // accepts a start at the very end.
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(at, end - at) == "node_modules") return true;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

}  // namespace

Result<facets::RevisionFacets> Index::facets(const std::string& revision, const facets::FacetScope& scope) const {
  facets::RevisionFacets out;
  std::vector<std::string> paths;
  // Hunks, when given, decide the files, and scope.paths is then ignored.
  if (scope.hunks) {
    for (const auto& h : *scope.hunks) paths.push_back(h.path);
  } else {
    paths = scope.paths;
  }
  // Several hunks may name one file; sorting first lets unique drop every repeat, so each file is
  // read and labelled once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  auto packs = packs_in_force(revision);
  if (!packs) return std::unexpected(packs.error());
  const auto rules = facets::FacetRules::compile(*packs);
  // A rule that fails to compile is reported as a problem and does not fail the call.
  for (const auto& e : rules.errors()) out.problems.push_back(e.display());

  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  // Keys and pointers both refer into listed, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, const git::Entry*> by_path;
  by_path.reserve(listed->size());
  for (const auto& e : *listed) by_path.emplace(e.path, &e);

  // Started at the first file whose text is needed, so a request answered by paths alone starts
  // none.
  std::optional<git::BlobReader> reader;
  std::unordered_map<std::string, std::optional<std::string>> texts;
  for (const auto& path : paths) {
    auto hit = by_path.find(path);
    if (hit == by_path.end()) {
      out.missing.push_back(path);
      continue;
    }
    const git::Entry& e = *hit->second;
    const bool structural = rules.structural_for(path);
    std::optional<std::string> text;
    // Text is read for structural rules or for hunks. An oversized file goes without and is
    // labelled by its path.
    if (e.size <= kSizeLimit && (structural || scope.hunks)) {
      if (!reader) {
        auto started = git::BlobReader::start(repo_);
        if (!started) return std::unexpected(Error(started.error()));
        reader.emplace(std::move(*started));
      }
      auto bytes = reader->read(e.blob);
      if (!bytes) return std::unexpected(Error(bytes.error()));
      if (bytes->bytes) text = text::lossy_utf8(*bytes->bytes);
    }
    std::optional<std::string_view> view;
    // Text that was read only for the hunks is withheld here, so that the file's labels do not
    // depend on whether hunks were asked for.
    if (structural && text) view = *text;
    out.files.push_back(facets::FileFacets{path, rules.apply(path, view)});
    // The move comes after apply, since view points into text. An entry is stored even without
    // text, so the at() lookup for a labelled file's hunk finds one.
    texts.emplace(path, std::move(text));
  }
  if (scope.hunks) {
    // Built once out.files is complete: a later push_back could move the elements these pointers
    // and keys refer to.
    std::unordered_map<std::string_view, const facets::FileFacets*> labelled;
    for (const auto& f : out.files) labelled.emplace(f.path, &f);
    for (const auto& h : *scope.hunks) {
      auto f = labelled.find(h.path);
      // The file is not in the revision and is already listed as missing; its hunks get no labels.
      if (f == labelled.end()) continue;
      const auto& text = texts.at(h.path);
      std::optional<std::string_view> view;
      if (text) view = *text;
      out.hunks.push_back(facets::label_hunk(h, f->second->applied, view));
    }
  }
  return out;
}

// Answers from the cache where blob, path and rule fingerprint all match, and labels the rest in
// batches. Each batch is read, labelled, stored and committed before the next one starts.
Result<overview::FacetReport> Index::file_facets(const std::string& revision, const facets::FacetRules& rules,
                                                 const ProgressFn& progress) const {
  auto& conn = cache_->connection();
  if (auto ok = graph_cache::ensure_schema(conn); !ok) return std::unexpected(Error(ok.error()));
  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  std::vector<const git::Entry*> files;
  files.reserve(listed->size());
  for (const auto& e : *listed) {
    if (!under_node_modules(e.path)) files.push_back(&e);
  }
  const std::size_t total = files.size();
  progress(Progress{Progress::Phase::Facets, 0, total});

  overview::FacetReport out;
  std::vector<const git::Entry*> todo;
  for (const auto* e : files) {
    // The path is part of the key because labels depend on it: equal contents at two paths may be
    // labelled differently.
    auto hit = graph_cache::file_facets(conn, e->blob, e->path, rules.fingerprint());
    if (!hit) return std::unexpected(Error(hit.error()));
    if (*hit) {
      out.files.insert_or_assign(e->path, std::move(**hit));
    } else {
      todo.push_back(e);
    }
  }
  out.cached = total - todo.size();
  // With everything cached, no blob reader or write transaction is started, and progress jumps
  // straight to the end.
  if (todo.empty()) {
    progress(Progress{Progress::Phase::Facets, total, total});
    return out;
  }
  auto reader = git::BlobReader::start(repo_);
  if (!reader) return std::unexpected(Error(reader.error()));
  // If kBatchSize were 100, 250 files would go as 0 to 100, 100 to 200 and 200 to 250, the upper
  // end excluded.
  for (std::size_t from = 0; from < todo.size(); from += kBatchSize) {
    const std::size_t to = std::min(todo.size(), from + kBatchSize);
    std::vector<std::pair<std::string, std::optional<std::string>>> batch;
    batch.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const git::Entry& e = *todo[i];
      std::optional<std::string> text;
      if (e.size <= kSizeLimit) {
        auto bytes = reader->read(e.blob);
        if (!bytes) return std::unexpected(Error(bytes.error()));
        // A binary file is labelled by its path alone.
        if (bytes->bytes && bytes->bytes->find('\0') == std::string::npos) text = text::lossy_utf8(*bytes->bytes);
      }
      batch.emplace_back(e.path, std::move(text));
    }
    auto labelled = overview::label_all(rules, batch);
    // Opened only after reading and labelling, as an immediate SQLite transaction holds the write
    // lock from its start.
    auto tx = cache::sqlite::ImmediateTransaction::begin(conn);
    if (!tx) return std::unexpected(Error(tx.error()));
    for (std::size_t i = from; i < to; ++i) {
      const git::Entry& e = *todo[i];
      if (auto ok = graph_cache::store_file_facets(conn, e.blob, e.path, rules.fingerprint(), labelled[i - from]); !ok) {
        return std::unexpected(Error(ok.error()));
      }
    }
    // If a later batch fails the call returns an error, but the batches committed so far are kept
    // and the next call finds them cached.
    if (auto ok = tx->commit(); !ok) return std::unexpected(Error(ok.error()));
    // The labels are moved out here, so this has to follow the loop that stores them.
    for (std::size_t i = from; i < to; ++i) out.files.insert_or_assign(todo[i]->path, std::move(labelled[i - from]));
    // With 40 of 100 files cached, counting starts from 40 and the last batch, where to is 60,
    // reports 100.
    progress(Progress{Progress::Phase::Facets, out.cached + to, total});
  }
  out.labelled = todo.size();
  return out;
}

}  // namespace calvorine_index
