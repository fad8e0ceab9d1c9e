// Pairing a changed file's contract shapes across two revisions and deciding how each paired item
// changed: not at all, only widened, only narrowed, or otherwise, with its member differences.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/shapes.h"

namespace calvorine_index::contract {

enum class ContractChange : std::uint8_t { Added, Removed, Widened, Narrowed, Changed };
enum class MemberChange : std::uint8_t { Added, Removed, Changed };
std::string_view change_json(ContractChange c);
std::string_view change_json(MemberChange c);

struct ContractMember {
  std::string name, kind;
  MemberChange change = MemberChange::Changed;
  bool optional = false;
  std::optional<std::string> before, after;
  bool operator==(const ContractMember&) const = default;
};
std::string to_json(const ContractMember& m);

using ShapePair = std::pair<std::optional<Shape>, std::optional<Shape>>;
std::vector<ShapePair> pair(std::vector<Shape> base, std::vector<Shape> head);
std::optional<std::pair<ContractChange, std::vector<ContractMember>>> compare(const Shape& base, const Shape& head);

}  // namespace calvorine_index::contract
