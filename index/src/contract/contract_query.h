// A pack's contract query: compiled for one language under its capture convention, and run over
// one file's text into the raw captures the contract shapes are built from. A ContractQuery is
// immutable and shared between threads; the parser lent to `capture` serves one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/language.h"
#include "tags/tags.h"

namespace calvorine_index::contract {

enum class Visibility : std::uint8_t { Public, Crate, Exported, Command };
// "public", "crate", "exported", "tauriCommand".
std::string_view visibility_json(Visibility v);

inline constexpr std::string_view kContractConvention =
    "@contract.<public|crate|exported|command>[.name], @contract.body, @contract.drop, @contract.ignore, "
    "@contract.opaque, @member.<kind>, @member.name, @member.optional, or one starting with _";

using Range = std::pair<std::size_t, std::size_t>;  // bytes, end exclusive

struct Member {
  std::size_t pattern = 0;
  std::string kind;
  std::optional<Range> name;
  bool optional = false;
  bool operator==(const Member&) const = default;
};

struct Captures {
  std::vector<Range> bodies, drops, ignores, opaques;
  std::map<Range, std::pair<std::size_t, Visibility>> items;
  std::map<std::string, Visibility> names;
  std::map<Range, Member> members;
  bool operator==(const Captures&) const = default;
};

class ContractQuery {
 public:
  static std::expected<ContractQuery, tags::QueryProblem> create(language::Language language, std::string_view text);
  language::Language language() const { return language_; }
  const tags::Query& query() const { return query_; }

 private:
  ContractQuery(language::Language l, tags::Query q) : language_(l), query_(std::move(q)) {}
  language::Language language_;
  tags::Query query_;
};

// Whether a capture name is part of the convention.
bool allowed_capture(std::string_view name);
// The captures of one run over the text; empty when the text does not parse.
Captures capture(const ContractQuery& query, tags::Parser& parser, std::string_view text);

}  // namespace calvorine_index::contract
