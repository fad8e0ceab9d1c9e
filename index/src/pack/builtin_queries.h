// The query texts of the built-in language packs. Constants; any thread.
#pragma once

#include <string_view>

namespace calvorine_index::pack {

extern const std::string_view kRustTags;
extern const std::string_view kRustImports;
extern const std::string_view kTypeScriptTags;  // TypeScript and TSX
extern const std::string_view kTsxTags;         // the JSX patterns, after the TypeScript text for TSX only
extern const std::string_view kTypeScriptImports;
extern const std::string_view kClojureTags;
extern const std::string_view kClojureImports;

}  // namespace calvorine_index::pack
