// The Rust semantic walker as the tag extraction runs it: one walk per Rust file, after the tags
// pass, adding type hints and references to that file's symbols. Called on the extracting thread.
#pragma once

#include "tags/tags.h"

namespace calvorine_index::rust_sema {

// Walks the file's tree (visit, then the path pass) into its symbol map; never fails.
void walk(tags::SemanticContext& context);

// The format of what the walker writes, hashed into the Rust analyzer fingerprint.
inline constexpr unsigned char kHintFormat = 0x38;

}  // namespace calvorine_index::rust_sema
