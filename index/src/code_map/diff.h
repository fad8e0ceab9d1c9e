// The one reading of git's patch text into hunks per file, the test for lines that lead into a
// definition, and a file's lines at a revision. Pure functions; any thread (a Source serves one).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::query {
class Source;
}

namespace calvorine_index::code_map {

struct DiffLine {
  std::string text;  // with its marker
  char kind = ' ';   // ' ', '+' or '-'
  std::uint64_t old_line = 0, new_line = 0;
  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  std::string header;
  std::string old_path;
  std::vector<DiffLine> lines;
  bool operator==(const DiffHunk&) const = default;
};

// Hunks by new path (byte order), each file's in diff order; files without hunks are absent.
std::map<std::string, std::vector<DiffHunk>> parse_diff(std::string_view diff);
// A comment, attribute, decorator or blank line, which counts with the definition below it.
bool lead_in(std::string_view line);
// Every line of the file at the reader's revision, line 1 first; empty when the file is missing.
std::vector<std::string> all_lines(query::Source& source, const std::string& path);

}  // namespace calvorine_index::code_map
