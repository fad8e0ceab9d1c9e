// The bytes of task attachments: `BlobStore` reads, writes, removes and examines one file keyed by
// project, task and file name; `FsBlobs` keeps them under the data directory. Stateless beyond its
// path, so one value may be shared by every thread; calls meet only in the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"
#include "store/paths.h"

namespace calvorine_core::store::blobs {

// The largest attachment file read or written whole: the sync step holds one in memory.
inline constexpr std::uint64_t kMaxBlobBytes = 1ull << 30;

struct BlobMetadata {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // milliseconds since the epoch; none before it or unknown
  bool operator==(const BlobMetadata&) const = default;
};

class BlobStore {
 public:
  virtual ~BlobStore() = default;
  // A missing file is an "io error: " error.
  virtual Result<std::string> read(std::string_view project_id, std::string_view task_id,
                                   std::string_view filename) const = 0;
  // Replaces the file whole: a reader sees the old bytes or the new ones, never a part.
  virtual Result<void> write(std::string_view project_id, std::string_view task_id, std::string_view filename,
                             std::string_view bytes) const = 0;
  // A file already gone is no failure.
  virtual Result<void> remove(std::string_view project_id, std::string_view task_id,
                              std::string_view filename) const = 0;
  // None when nothing readable is there; never fails for a missing or odd path.
  virtual Result<std::optional<BlobMetadata>> metadata(std::string_view project_id, std::string_view task_id,
                                                       std::string_view filename) const = 0;
};

// projects/<project id>/attachments/<task id>/<file name> under the data directory. The task id
// must be a UUID, the project id and file name single path segments; anything else is refused
// before it touches a path.
class FsBlobs final : public BlobStore {
 public:
  explicit FsBlobs(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  Result<std::string> read(std::string_view project_id, std::string_view task_id,
                           std::string_view filename) const override;
  Result<void> write(std::string_view project_id, std::string_view task_id, std::string_view filename,
                     std::string_view bytes) const override;
  Result<void> remove(std::string_view project_id, std::string_view task_id,
                      std::string_view filename) const override;
  Result<std::optional<BlobMetadata>> metadata(std::string_view project_id, std::string_view task_id,
                                               std::string_view filename) const override;

  // The file's path, checked as above.
  Result<std::filesystem::path> path_of(std::string_view project_id, std::string_view task_id,
                                        std::string_view filename) const;

 private:
  std::filesystem::path data_dir_;
};

// Refuses bytes whose size differs from `size` ("attachment NAME is N bytes, its record says M")
// or, when a digest is given, whose SHA-256 differs ("attachment NAME does not match its digest").
Result<void> verify(std::string_view filename, std::string_view bytes, std::uint64_t size,
                    const std::optional<std::string>& sha256);

}  // namespace calvorine_core::store::blobs
