#include "pack/pack.h"

#include "pack/builtin_queries.h"

namespace calvorine_index::pack {

using language::Language;

std::string_view ecosystem_name(Ecosystem e) { return e == Ecosystem::Cargo ? "cargo" : "npm"; }

std::optional<std::string> join(std::optional<std::string_view> common, std::optional<std::string_view> language_text) {
  if (common && language_text) return std::string(*common) + "\n" + std::string(*language_text);
  if (common) return std::string(*common);
  if (language_text) return std::string(*language_text);
  return std::nullopt;
}

Analyzers Analyzers::builtin() {
  Analyzers a;
  Analyzer rust;
  rust.name = "rust";
  rust.tags[Language::Rust] = std::string(kRustTags);
  rust.imports[Language::Rust] = std::string(kRustImports);
  Analyzer ts;
  ts.name = "typescript";
  ts.tags[Language::TypeScript] = std::string(kTypeScriptTags);
  ts.tags[Language::Tsx] = *join(kTypeScriptTags, kTsxTags);
  ts.imports[Language::TypeScript] = std::string(kTypeScriptImports);
  ts.imports[Language::Tsx] = std::string(kTypeScriptImports);
  Analyzer clj;
  clj.name = "clojure";
  clj.tags[Language::Clojure] = std::string(kClojureTags);
  clj.imports[Language::Clojure] = std::string(kClojureImports);
  a.packs = {std::move(rust), std::move(ts), std::move(clj)};
  return a;
}

Analyzers Analyzers::for_repo(const std::string&) { return builtin(); }

}  // namespace calvorine_index::pack
