// Reading the tests' data files line by line, for the tests that keep one record a line there.
// Test sources only; include it from any test that reads CALVORINE_TEST_DATA that way.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace calvorine_core::domain {

// The non-empty lines of the data file `name`, in order.
inline std::vector<std::string> read_lines(const std::string& name) {
  std::ifstream in(std::string(CALVORINE_TEST_DATA) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace calvorine_core::domain
