// Reading a whole file under a size cap, refused before any byte is read when the file is already
// too large and refused as well when it grows past the cap mid-read. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace calvorine_core::util {

// Whether a link at the path's last step is followed or refused (refused shows as ELOOP).
enum class Links { Follow, Refuse };

// Why a capped read gave nothing: `io` set when the file could not be opened or read, or else the
// file was too large and `seen_bytes` (past the cap) is how much of it was known to be there.
struct CappedReadError {
  std::error_code io;
  std::uint64_t seen_bytes = 0;

  bool too_large() const { return !io; }
};

// The whole of the regular file at `path` (anything else fails with EISDIR), at most `cap` bytes.
std::expected<std::string, CappedReadError> read_capped(const std::filesystem::path& path, std::uint64_t cap,
                                                        Links links);

}  // namespace calvorine_core::util
