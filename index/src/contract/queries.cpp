/*
 * Compiles a language's contract query, and makes its parser, the first time either is asked for,
 * then answers from the two maps; std::map nodes stay put, so earlier pointers and references
 * survive later insertions.
 */
#include "contract/queries.h"

namespace calvorine_index::contract {

const ContractQuery* Queries::of(language::Language l) {
  auto it = compiled.find(l);
  if (it != compiled.end()) return it->second ? &*it->second : nullptr;
  std::optional<ContractQuery> q;
  auto analyzer = index.analyzers().find(l);
  if (analyzer != index.analyzers().end()) {
    for (const auto& p : index.packs().packs) {
      if (p.name != analyzer->second.pack) continue;
      auto text = p.contract.find(l);
      // A query that does not compile leaves the language without one.
      if (text != p.contract.end()) {
        if (auto made = ContractQuery::create(l, text->second)) q.emplace(std::move(*made));
      }
    }
  }
  // A failed lookup is stored as an empty optional, so it is not tried again.
  auto [at, _] = compiled.emplace(l, std::move(q));
  return at->second ? &*at->second : nullptr;
}

tags::Parser& Queries::parser(language::Language l) {
  auto it = parsers.find(l);
  if (it == parsers.end()) it = parsers.emplace(l, index.analyzers().at(l).extractor.parser()).first;
  return it->second;
}

}  // namespace calvorine_index::contract
