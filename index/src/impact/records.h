// The records of an impact answer with their JSON, the bounds of one computation, the one ranking
// of impacted items, and their de-duplication, caps and grouping by directory. Plain values and
// pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cochange/limits.h"
#include "graph/graph.h"
#include "impact/change_set.h"
#include "modules/modules.h"

namespace calvorine_index::impact {

struct SymbolRef {
  std::string name;
  std::string kind;
  std::uint64_t line = 0;
  std::uint64_t end_line = 0;
  bool operator==(const SymbolRef&) const = default;
};

struct Changed {
  std::string path;
  Change change = Change::Modified;
  std::optional<SymbolRef> symbol;  // absent for a whole file
  bool analyzed = false;
  bool test = false;
  bool tested = false;
  std::optional<std::string> module;
  bool operator==(const Changed&) const = default;
};

struct Reach {
  enum class Kind : std::uint8_t { Caller, Test, Rule, CoChange } kind = Kind::Caller;
  std::string rule, edge;     // Rule
  std::uint32_t support = 0;  // CoChange
  bool operator==(const Reach&) const = default;
};

struct Step {
  std::string path;
  std::optional<std::string> name;  // absent for a file's top-level code
  bool operator==(const Step&) const = default;
};

struct Impacted {
  std::string path;
  std::optional<SymbolRef> symbol;
  Reach reach;
  double confidence = 0;
  std::uint32_t depth = 0;
  bool test = false;
  std::vector<Step> via;  // toward the change: the next hop first, the changed node last
  std::optional<std::string> module;
};

struct ImpactGroup {
  std::string dir;  // "." for the repository root
  std::vector<Impacted> items;
};

struct Impact {
  std::string base, head;
  std::vector<Changed> changed;
  std::vector<ImpactGroup> groups;
  std::size_t truncated = 0;
  std::size_t parsed = 0;
  std::uint64_t millis = 0;
  std::vector<std::string> problems;
  std::vector<modules::ModuleSummary> modules;
};

struct ImpactOptions {
  std::optional<cochange::CoChangeLimits> co_change = cochange::CoChangeLimits{5000, 30};
  std::uint32_t min_support = 2;
  double min_confidence = 0.05;
  double co_change_min_confidence = 0.25;
  std::size_t file_cap = 150;
  std::size_t per_file_cap = 5;
  double name_only_factor = 0.5;
  std::uint32_t max_depth = 6;
};

// A node's path and, for a definition, its reference.
std::pair<std::string, std::optional<SymbolRef>> describe(const graph::SymbolGraph& g, graph::NodeIndex node);
Step step(const graph::SymbolGraph& g, graph::NodeIndex node);
// True when a ranks before b: higher confidence, shallower, path, file-level first, earlier line.
bool rank_before(const Impacted& a, const Impacted& b);
// The kept groups and how many distinct items the caps dropped.
std::pair<std::vector<ImpactGroup>, std::size_t> group(std::vector<Impacted> items, const ImpactOptions& options);
void name_modules(const modules::Modules& modules, std::vector<Changed>& changed, std::vector<ImpactGroup>& groups);

std::string to_json(const Changed& c);
std::string to_json(const Impacted& i);
std::string to_json(const Impact& impact);

}  // namespace calvorine_index::impact
