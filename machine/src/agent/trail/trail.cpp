/*
 * Condenses a trail's steps, in one pass, into a record per repository and path. A file is found
 * or added first, then its own marks are updated, then those of the definitions the step lists.
 * Since a mark only ever moves to a smaller time, the steps may come in any order, except that the
 * caps favour whichever files and definitions come first.
 */
#include "agent/trail/trail.h"

#include <map>
#include <unordered_map>

namespace calvorine_machine::agent::trail {

using calvorine_core::domain::TrailDef;
using calvorine_core::domain::TrailFile;

namespace {

void earliest(std::optional<std::int64_t>& mark, std::int64_t at) {
  if (!mark || at < *mark) mark = at;
}

}  // namespace

std::vector<TrailFile> kept(const std::vector<Step>& steps) {
  // std::string compares as unsigned bytes through char_traits, which is the order wanted.
  std::map<std::pair<std::string, std::string>, TrailFile> files;
  // Each file's definitions by name, so a long list is not searched name by name.
  std::map<const TrailFile*, std::unordered_map<std::string, std::size_t>> def_index;
  std::size_t defs_made = 0;
  for (const auto& step : steps) {
    auto key = std::pair(step.repo, step.path);
    auto it = files.find(key);
    if (it == files.end()) {
      // Skips the step rather than ending the loop, so later steps for files already kept still
      // count.
      if (files.size() >= kMaxFiles) continue;
      TrailFile file;
      file.repo = step.repo;
      file.path = step.path;
      it = files.emplace(std::move(key), std::move(file)).first;
    }
    TrailFile& file = it->second;
    switch (step.kind) {
      case Kind::Named:
        // A step that names definitions marks those and not the file; likewise a read of a line
        // range below does not mark the file as read.
        if (step.defs.empty()) earliest(file.named, step.at);
        break;
      case Kind::Read:
        if (!step.lines) earliest(file.read, step.at);
        break;
      case Kind::Edited:
        earliest(file.edited, step.at);
        break;
    }
    // The address is a steady key because std::map never moves its nodes.
    auto& index = def_index[&file];
    for (const auto& name : step.defs) {
      auto found = index.find(name);
      if (found == index.end()) {
        if (defs_made >= kMaxDefs) continue;
        ++defs_made;
        found = index.emplace(name, file.defs.size()).first;
        file.defs.push_back(TrailDef{name, std::nullopt, std::nullopt, std::nullopt});
      }
      // Looked up after the push_back, which may move the vector's elements.
      TrailDef* def = &file.defs[found->second];
      if (step.kind == Kind::Named) earliest(def->named, step.at);
      else if (step.kind == Kind::Read) earliest(def->read, step.at);
      else earliest(def->edited, step.at);
    }
  }
  std::vector<TrailFile> out;
  out.reserve(files.size());
  for (auto& [key, file] : files) out.push_back(std::move(file));
  return out;
}

}  // namespace calvorine_machine::agent::trail
