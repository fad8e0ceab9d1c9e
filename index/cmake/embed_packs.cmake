# Writes the C++ table of the built-in packs: every file below PACKS_DIR/<pack>/ as bytes.
# Run as: cmake -DPACKS_DIR=... -DOUT=... -P embed_packs.cmake
set(PACKS axum clojure config env generated react rust tauri test typescript)
set(body "")
set(table "")
set(n 0)
foreach(pack IN LISTS PACKS)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PACKS_DIR}/${pack} ${PACKS_DIR}/${pack}/*)
  list(SORT files)
  set(entries "")
  foreach(f IN LISTS files)
    file(READ ${PACKS_DIR}/${pack}/${f} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "const char f${n}[] = {${bytes}'\\0'};\n")
    string(APPEND entries "  {\"${f}\", std::string_view(f${n}, sizeof f${n} - 1)},\n")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND body "const BuiltinFile ${pack}_files[] = {\n${entries}};\n")
  string(APPEND table "  {\"${pack}\", ${pack}_files},\n")
endforeach()
set(text "// Generated from index/builtin-packs by index/cmake/embed_packs.cmake; do not edit.
#include \"pack/builtin_table.h\"

namespace calvorine_index::pack {
namespace {
${body}
const BuiltinPack table[] = {
${table}};
}  // namespace

std::span<const BuiltinPack> builtin_table() { return table; }

}  // namespace calvorine_index::pack
")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
