/*
 * Maps languages to their text names and back, and file extensions to languages, with from_name
 * built on name so that the two directions agree.
 */
#include "language/language.h"

namespace calvorine_index::language {

std::string_view name(Language language) {
  switch (language) {
    case Language::Rust: return "rust";
    case Language::TypeScript: return "typescript";
    case Language::Tsx: return "tsx";
    case Language::Clojure: return "clojure";
  }
  // Reached only by a value outside the enumerators.
  return "rust";
}

std::optional<Language> from_name(std::string_view text) {
  for (Language l : kAll) {
    if (name(l) == text) return l;
  }
  return std::nullopt;
}

std::optional<Language> of_path(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // A dot in a directory name counts too: "a.rs/Makefile" gives "rs/Makefile", which matches
  // nothing.
  std::string_view ext = path.substr(dot + 1);
  if (ext == "rs") return Language::Rust;
  if (ext == "ts" || ext == "mts" || ext == "cts") return Language::TypeScript;
  if (ext == "tsx") return Language::Tsx;
  if (ext == "clj" || ext == "cljs" || ext == "cljc" || ext == "bb") return Language::Clojure;
  return std::nullopt;
}

}  // namespace calvorine_index::language
