// The skills an agent program would see: "SKILL.md" files under the roots its driver names, read
// for their front matter's name and description. Blocking file reads; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "json/codec.h"

namespace calvorine_machine::harness {

// One skill. JSON {"name","description"}, both always written.
struct Skill {
  std::string name;
  std::string description;
  bool operator==(const Skill&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Skill)

// Every skill under the harness's roots, one per name (the earlier root wins), sorted by name bytes.
std::vector<Skill> list_skills(const Harness& harness, const std::vector<std::filesystem::path>& repos,
                               const std::optional<std::filesystem::path>& home);
// The skill a "SKILL.md" file describes; none when it cannot be read as UTF-8 text.
std::optional<Skill> read_skill(const std::filesystem::path& path);
// Every "SKILL.md" in the folder and, while `depth` lasts, in its sub-folders.
std::vector<Skill> scan_skills_recursive(const std::filesystem::path& dir, unsigned depth);
// The text without one pair of matching quotes (single or double) around it.
std::string unquote(std::string_view text);

}  // namespace calvorine_machine::harness
