#include "store/embed.h"

#include <system_error>

namespace calvorine_core::store::embed {

bool looks_like_model(const std::filesystem::path& folder) {
  for (const char* name : {"model.safetensors", "tokenizer.json", "config.json"}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / name, ec)) return false;
  }
  return true;
}

std::filesystem::path model_dir(const std::filesystem::path& data_dir) {
  return data_dir / "models" / "potion-base-8M-int8";
}

}  // namespace calvorine_core::store::embed
