// Test code told apart from the code under test: whole test files by their path, and the line
// ranges of Rust items compiled only for tests. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorine_index::tests_of {

// (first line, last line), counted from 1, both included.
using Region = std::pair<std::size_t, std::size_t>;

bool is_test_path(std::string_view path);
// The test functions and test modules of one Rust file, in document order; empty when it does not parse.
std::vector<Region> rust_test_regions(std::string_view source);
// Whether an attribute item's text marks the next item as test code.
bool is_test_attribute(std::string_view attribute_text);

}  // namespace calvorine_index::tests_of
