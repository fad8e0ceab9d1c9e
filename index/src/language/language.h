// The four indexed languages and the language of a repository path by its extension.
// Pure functions and constants; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace calvorine_index::language {

// The order is that of maps keyed by language and the order in which the index visits them.
enum class Language : std::uint8_t { Rust, TypeScript, Tsx, Clojure };

inline constexpr std::array<Language, 4> kAll{Language::Rust, Language::TypeScript, Language::Tsx, Language::Clojure};

// "rust", "typescript", "tsx" or "clojure".
std::string_view name(Language language);
// The language whose text name is exactly `text`.
std::optional<Language> from_name(std::string_view text);
// By the text after the last "." of the whole path, compared exactly; none for any other.
std::optional<Language> of_path(std::string_view path);

}  // namespace calvorine_index::language
