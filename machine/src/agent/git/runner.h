// The one way this layer runs git: the git program with "-C <dir>" and argument words, standard
// input closed, output captured; and the small ref queries built on it. No shared state; any
// thread (each call blocks until git exits).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/error.h"

namespace calvorine_machine::agent::git {

using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

// git -C `dir` `args`…, with GIT_INDEX_FILE set for this child alone when `index_file` is given.
// The trimmed standard output; "could not start git: …" when git cannot start; "git {words} failed: {stderr}"
// when it ends otherwise than with status 0.
Result<std::string> git_indexed(const std::string& dir, const std::vector<std::string>& args,
                                const std::optional<std::string>& index_file = std::nullopt);

// The full commit id `revision` names; none on any failure.
std::optional<std::string> rev_parse(const std::string& dir, const std::string& revision);
// `name` itself when it names a commit, else "origin/<name>" when that does; none otherwise.
std::optional<std::string> resolve_rev(const std::string& dir, const std::string& name);

}  // namespace calvorine_machine::agent::git
