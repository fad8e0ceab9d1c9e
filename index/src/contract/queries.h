// Each language's compiled contract query, from the pack whose analyzer serves that language, and
// one parser per language; both made on first need. Serves one query on the thread that owns the
// Index.
#pragma once

#include <map>
#include <optional>

#include "contract/contract_query.h"
#include "facade/index.h"

namespace calvorine_index::contract {

struct Queries {
  const Index& index;
  std::map<language::Language, std::optional<ContractQuery>> compiled;
  std::map<language::Language, tags::Parser> parsers;

  // None when no analyzer serves the language or its pack's query is missing or does not compile.
  const ContractQuery* of(language::Language l);
  // The language must have an analyzer.
  tags::Parser& parser(language::Language l);
};

}  // namespace calvorine_index::contract
