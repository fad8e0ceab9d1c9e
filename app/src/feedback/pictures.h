// The pictures a feedback report carries: a file the person attaches, read whole within its size
// limit, and the page's capture of its own view checked as a PNG. Both answer standard Base64.
// Plain calls for any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace calvorine_lib::feedback {

inline constexpr std::uint64_t kMaxImageBytes = 26'214'400;

// A leading "~" expanded; the file's bytes in Base64, or "Could not read {}: {}" / too large.
std::expected<std::string, std::string> read_feedback_image(const std::string& path);
// The page's capture of its own view (Base64 of PNG bytes), checked and answered in canonical form.
std::expected<std::string, std::string> checked_capture(const std::string& png_base64);

}  // namespace calvorine_lib::feedback
