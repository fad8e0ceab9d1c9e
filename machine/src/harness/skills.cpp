/*
 * Finds the skills under a harness's roots and reads a name and description from each one's front
 * matter. list_skills walks the roots in the driver's order, through scan_skills_recursive for
 * tree roots and one level deep for the others, and both ways end in read_skill. Folders and files
 * that cannot be read are passed over, so a listing has no error result.
 */
#include "harness/skills.h"

#include <algorithm>
#include <cstdio>

#include "git/names.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_machine::harness::Skill> =
    record_def("Skill", field("name", &calvorine_machine::harness::Skill::name),
               field("description", &calvorine_machine::harness::Skill::description));
}  // namespace calvorine_core::json

namespace calvorine_machine::harness {

CALVORINE_JSON_RECORD_IMPL(Skill)

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  // Opening a directory for reading can succeed on POSIX systems, so it is ruled out before fopen.
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // Text that the conversion changes was not valid UTF-8, and the whole file is refused rather
  // than shown altered.
  if (failed || git::lossy_utf8(text) != text) return std::nullopt;
  return text;
}

// The views point into the given text, which must outlive them. A final line break adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::optional<Skill> read_skill(const fs::path& path) {
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  const auto lines = lines_of(*text);
  std::optional<std::string> name;
  std::string description;
  if (lines.size() > 1 && calvorine_core::util::trim(lines[0]) == "---") {
    // Without a closing "---" the loop reads to the end of the file. A repeated key overwrites the
    // earlier value.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string line = calvorine_core::util::trim(lines[i]);
      if (line == "---") break;
      // Trimming comes before unquoting, so spaces inside the quotes stay.
      if (line.starts_with("name:")) name = unquote(calvorine_core::util::trim(std::string_view(line).substr(5)));
      else if (line.starts_with("description:"))
        description = unquote(calvorine_core::util::trim(std::string_view(line).substr(12)));
    }
  }
  if (name) return Skill{std::move(*name), std::move(description)};
  // A file without a name takes its folder's: "lint/SKILL.md" becomes "lint", still with any
  // description found.
  const fs::path folder = path.parent_path().filename();
  if (folder.empty()) return std::nullopt;
  return Skill{git::lossy_utf8(folder.string()), std::move(description)};
}

std::vector<Skill> scan_skills_recursive(const fs::path& dir, unsigned depth) {
  std::vector<Skill> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      // Depth 0 reads only this folder's own file, depth 1 also its direct sub-folders. The limit
      // also ends a walk through looping symbolic links.
      if (depth == 0) continue;
      auto below = scan_skills_recursive(it->path(), depth - 1);
      out.insert(out.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
      continue;
    }
    if (it->path().filename() != "SKILL.md") continue;
    if (auto skill = read_skill(it->path())) out.push_back(std::move(*skill));
  }
  return out;
}

std::vector<Skill> list_skills(const Harness& harness, const std::vector<fs::path>& repos,
                               const std::optional<fs::path>& home) {
  std::vector<Skill> kept;
  auto keep = [&](Skill s) {
    // The first skill of a name stays, which is what gives earlier roots precedence. Sorting must
    // therefore wait until all roots are read.
    if (std::none_of(kept.begin(), kept.end(), [&](const Skill& k) { return k.name == s.name; })) {
      kept.push_back(std::move(s));
    }
  };
  for (const auto& root : harness.skill_roots(repos, home)) {
    if (root.kind == harness::SkillRoot::Kind::Tree) {
      for (auto& s : scan_skills_recursive(root.dir, root.depth)) keep(std::move(s));
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(root.dir, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // An entry that is a plain file or holds no "SKILL.md" fails to open here and is skipped.
      if (auto s = read_skill(it->path() / "SKILL.md")) keep(std::move(*s));
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Skill& a, const Skill& b) { return a.name < b.name; });
  return kept;
}

}  // namespace calvorine_machine::harness
