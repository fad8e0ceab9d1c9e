// The analyzer packs in force for a repository, as far as the index core reads them: each pack's
// name, its tags and imports query texts per language, and the frameworks it covers. Built once per
// opening of an index; read-only afterwards, shared by any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/language.h"
#include "semver/semver.h"

namespace calvorine_index::pack {

// Records sort cargo before npm.
enum class Ecosystem : std::uint8_t { Cargo, Npm };
std::string_view ecosystem_name(Ecosystem e);

struct Coverage {
  std::string package;  // as package.json or Cargo.lock writes it
  Ecosystem ecosystem = Ecosystem::Cargo;
  semver::Requirement versions;
};

struct Analyzer {
  std::string name;
  std::map<language::Language, std::string> tags;
  std::map<language::Language, std::string> imports;
  std::vector<Coverage> frameworks;  // empty: a pack in force in every repository
};

struct Analyzers {
  std::vector<Analyzer> packs;  // in order of precedence
  std::vector<std::string> problems;
  // The built-in packs; packs of the repository's own folder come with their own loader.
  static Analyzers for_repo(const std::string& repo);
  static Analyzers builtin();
};

// Both: common, a line feed, then the language text; one: that one; neither: none.
std::optional<std::string> join(std::optional<std::string_view> common, std::optional<std::string_view> language_text);

}  // namespace calvorine_index::pack
