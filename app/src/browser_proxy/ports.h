// The ports the frame proxies listen on: a small fixed range on 127.0.0.1, so that the page's
// content policy can name every origin its frame may load, and nothing else. Constants only; any
// thread, and the asset packer too.
#pragma once

#include <cstdint>

namespace calvorine_lib::browser_proxy {

// Below the system's ephemeral ports, so the ports it hands out elsewhere rarely take one of these.
inline constexpr std::uint16_t kFirstFramePort = 27400;
// Enough for every development server of a working day, and for programs side by side.
inline constexpr std::uint16_t kFramePortCount = 64;

}  // namespace calvorine_lib::browser_proxy
