// The files of the ten built-in packs, compiled into the program from index/builtin-packs.
// Immutable data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace calvorine_index::pack {

struct BuiltinFile {
  std::string_view path;   // relative to the pack's folder
  std::string_view bytes;
};

struct BuiltinPack {
  std::string_view name;
  std::span<const BuiltinFile> files;  // paths in byte order
};

// In table order: axum, clojure, config, env, generated, react, rust, tauri, test, typescript.
std::span<const BuiltinPack> builtin_table();

}  // namespace calvorine_index::pack
