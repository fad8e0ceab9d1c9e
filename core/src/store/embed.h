// Where a static embedding model lives on disk and whether a folder holds one. Pure path joins and
// file-type checks; any thread.
#pragma once

#include <filesystem>

namespace calvorine_core::store::embed {

// The folder holds "model.safetensors", "tokenizer.json" and "config.json", each a regular file.
bool looks_like_model(const std::filesystem::path& folder);
// data dir / "models" / "potion-base-8M-int8": where an installed model lives.
std::filesystem::path model_dir(const std::filesystem::path& data_dir);

}  // namespace calvorine_core::store::embed
