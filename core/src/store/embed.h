// The text embedder of task search: its interface, the static embedder over a model folder, the
// chunks a task is cut into, and where a model folder lives. An embedder is immutable once made
// and shared between threads; the rest are pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_core::domain {
struct Task;
}
namespace calvorine_core::static_model {
class StaticModel;
}

namespace calvorine_core::store::embed {

// Turns texts into vectors of one fixed length; vectors made under one fingerprint compare.
class Embedder {
 public:
  virtual ~Embedder() = default;
  // The model and its dimension, such as "potion-base-8M-int8:256".
  virtual std::string fingerprint() const = 0;
  virtual std::size_t dim() const = 0;
  // One vector per text, in the texts' order. Cannot fail.
  virtual std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const = 0;
};

// The static model of a folder, its vectors scaled to unit length.
class StaticEmbedder final : public Embedder {
 public:
  // "no model files in {}", "failed to load {}: {error}: {cause}…", "{} produced a zero-length vector".
  static std::expected<std::shared_ptr<StaticEmbedder>, std::string> load(const std::filesystem::path& folder);

  std::string fingerprint() const override { return fingerprint_; }
  std::size_t dim() const override { return dim_; }
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const override;

  StaticEmbedder(std::unique_ptr<static_model::StaticModel> model, std::string fingerprint, std::size_t dim);
  ~StaticEmbedder() override;

 private:
  std::unique_ptr<static_model::StaticModel> model_;
  std::string fingerprint_;
  std::size_t dim_ = 0;
};

// Divides by the Euclidean length (summed in floats) when it exceeds the float epsilon.
void scale_to_unit(std::vector<float>& v);

enum class ChunkKind : std::uint8_t { Title, Description, Comment };
// "title", "description", "comment": the kind column of task_vectors.
std::string_view to_string(ChunkKind kind);

struct Chunk {
  std::string text;
  ChunkKind kind = ChunkKind::Title;
  bool operator==(const Chunk&) const = default;
};

// The title, a line feed, then at most the first 1200 characters of the text.
std::string prefixed(std::string_view title, std::string_view text);
// The trimmed title, then each description paragraph and live comment of at least 30 characters
// (trimmed), each after the title.
std::vector<Chunk> chunks_of(const domain::Task& task);

// The folder holds "model.safetensors", "tokenizer.json" and "config.json", each a regular file.
bool looks_like_model(const std::filesystem::path& folder);
// data dir / "models" / "potion-base-8M-int8": where an installed model lives.
std::filesystem::path model_dir(const std::filesystem::path& data_dir);

}  // namespace calvorine_core::store::embed
