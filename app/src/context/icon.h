// The window icon: the first PNG of the bundle's icon list, decoded when the program is built
// (tools/icon_rgba) and kept in the program image. Constant data; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace calvorine_lib::context {

// 8-bit red, green, blue and alpha per pixel, rows from the top; the bytes are not copied.
struct Icon {
  std::span<const unsigned char> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Icon window_icon();

}  // namespace calvorine_lib::context
