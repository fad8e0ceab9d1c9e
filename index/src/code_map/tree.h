// The code-map tree of one revision: repository, packages, modules, directories and files with
// line counts, outlines and how much the rest of the code relies on each file, beside the module
// dependencies. Computed on the calling thread from the index and two git commands; nothing kept.
// The picture is the same tree from git alone: files and lines, no outlines, users or dependencies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "code_map/records.h"
#include "facade/repo_graph.h"

namespace calvorine_index::code_map {

// The revision's graph, built the way the tree builds it.
Result<RepoGraph> code_map_graph(const Index& index, const std::string& rev);
Result<CodeMapTree> code_map_tree(const Index& index, const std::string& rev);
// The tree's files, modules and line counts without parsing anything: the listing, the manifests
// and one `git grep -c`, so it answers at once on a repository whose files are not indexed yet.
Result<CodeMapTree> code_map_picture(const std::string& repo, const std::string& rev);

// Lines per text file of a commit, from one `git grep -c`; empty when git fails.
std::map<std::string, std::uint32_t> line_counts(const std::string& repo, const std::string& commit);
// The reading of that command's output (commit:path NUL count per line), malformed lines skipped.
std::map<std::string, std::uint32_t> parse_line_counts(std::string_view output, std::string_view commit);

}  // namespace calvorine_index::code_map
