// Repository-relative path texts: joining a directory and a relative path, and normalising "."
// and ".." components away. Pure functions; any thread.
//
// The room `index/src/scope` as a whole owns joining, normalising and cutting into components
// repository-relative paths, and the import resolver: the layout of a revision (TypeScript path
// aliases from tsconfig files, Cargo crate names), TypeScript, Clojure and Rust imports and module
// paths to files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::scope {

// The path alone for an empty directory, the directory alone for an empty path, else
// "dir/path" with the directory's trailing "/" removed.
std::string join(std::string_view dir, std::string_view path);
// Empty and "." components dropped, each ".." removing the one before it; never begins or ends with "/".
std::string normalize(std::string_view path);
// The texts between "/" in order, empty ones kept ("a//b" gives "a", "", "b"); views into `path`.
std::vector<std::string_view> components(std::string_view path);

}  // namespace calvorine_index::scope
