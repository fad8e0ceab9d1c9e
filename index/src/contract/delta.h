// The contract delta of a change: which contract items of the changed files were added, removed,
// widened, narrowed or changed, and for the changed and removed ones the places at base that reach
// them and that the change left untouched. Blocking; on the thread that owns the Index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/compare.h"
#include "facade/index.h"
#include "impact/change_set.h"

namespace calvorine_index {
struct RepoGraph;
}

namespace calvorine_index::contract {

enum class UntouchedReach : std::uint8_t { Caller, Test, Rule };

struct Untouched {
  std::string path;
  std::uint64_t line = 0;
  std::optional<std::string> name, kind;
  UntouchedReach reach = UntouchedReach::Caller;
  bool branches = false;
  double confidence = 0;
  bool operator==(const Untouched&) const = default;
};

struct ContractItem {
  std::string path;
  std::optional<std::string> old_path;
  std::string name, kind;
  Visibility visibility = Visibility::Public;
  ContractChange change = ContractChange::Changed;
  std::uint64_t line = 0;
  std::optional<std::string> before, after;
  std::vector<ContractMember> members;
  std::vector<Untouched> untouched;
  std::size_t untouched_more = 0;
};

struct ContractDelta {
  std::string base, head;
  std::vector<ContractItem> items;
  std::uint64_t millis = 0;
  std::vector<std::string> problems;
};

std::string to_json(const Untouched& u);
std::string to_json(const ContractItem& i);
std::string to_json(const ContractDelta& d);

// The byte offset of the first whole-word occurrence of `word`.
std::optional<std::size_t> contains_word(std::string_view text, std::string_view word);
// Whether the code branches on the variants of `name`.
bool branches_on(std::string_view text, std::string_view name, language::Language language);

inline constexpr std::size_t kUntouchedCap = 50;

Result<ContractDelta> contract_delta(const Index& index, const std::string& base, const std::string& head);
Result<ContractDelta> contract_delta_in(const Index& index, const impact::ChangeSet& set, const RepoGraph* base_graph);

}  // namespace calvorine_index::contract
