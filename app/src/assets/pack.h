// Packing files into an asset table: one Brotli stream per distinct content and the perfect-hash
// placement of the paths. Used by the build-time generator (tools/asset_pack) and by tests; any
// thread, no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace calvorine_lib::assets {

struct SourceFile {
  std::string path;   // begins with "/", e.g. "/assets/index-Ab12_x-9.js"
  std::string bytes;  // the file as it is
};

class PackError {
 public:
  explicit PackError(std::string message) : message_(std::move(message)) {}
  const std::string& display() const { return message_; }

 private:
  std::string message_;
};

// A packed table. The records view the paths and streams held here, so a Packed moves but is
// never copied.
struct Packed {
  std::vector<std::string> paths;                  // in slot order
  std::vector<std::size_t> stream_of;              // slot -> index into streams
  std::vector<std::vector<std::uint8_t>> streams;  // distinct contents, compressed
  std::vector<Displacement> displacements;         // one per bucket
  std::uint64_t key = 0;
  std::vector<Record> records;                     // in slot order, viewing the members above

  Packed() = default;
  Packed(Packed&&) noexcept = default;
  Packed& operator=(Packed&&) noexcept = default;
  Packed(const Packed&) = delete;
  Packed& operator=(const Packed&) = delete;

  Table table() const { return Table(records, displacements, key); }
};

// Compresses and places `files`. Refuses a path that does not begin with "/", is not valid
// UTF-8 as key_for() would keep it, or is given twice.
std::expected<Packed, PackError> pack(std::vector<SourceFile> files, int quality = 11);

}  // namespace calvorine_lib::assets
