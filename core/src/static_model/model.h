// A static embedding model loaded from a local folder ("model.safetensors", "tokenizer.json",
// "config.json"): one vector per vocabulary token, a text's vector the mean of its tokens' vectors.
// Immutable once loaded; encoding may run on several threads at once.
//
// The room `core/src/static_model` as a whole owns the static embedding model read from a local
// folder: the safetensors reader, the tokenizer of "tokenizer.json" (normalizers, pre-tokenizers,
// WordPiece; its patterns through ICU's regular expressions, behind `pattern.h` alone) and a
// text's vector as the mean of its tokens' rows.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_core::static_model {

// A load failure: what failed, and the chain of causes beneath it, outermost first.
struct LoadError {
  std::string message;
  std::vector<std::string> causes;
};

class Tokenizer;

// At most this many tokens of a text count towards its vector; the rest are not read.
inline constexpr std::size_t kMaxTokens = 512;

class StaticModel {
 public:
  // Reads the three files; nothing is fetched from anywhere.
  static std::expected<StaticModel, LoadError> load(const std::filesystem::path& folder);

  // The columns of the embedding table: the length of every vector.
  std::size_t dim() const;
  // The mean of the embedding rows of the text's tokens, special tokens left out; all zeros when
  // the text has no other token. Not scaled.
  std::vector<float> encode(std::string_view text) const;
  std::vector<std::vector<float>> encode_all(const std::vector<std::string>& texts) const;
  const Tokenizer& tokenizer() const;

  StaticModel(StaticModel&&) noexcept;
  StaticModel& operator=(StaticModel&&) noexcept;
  ~StaticModel();

 private:
  struct Impl;
  explicit StaticModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace calvorine_core::static_model
