// The tokenizer of a static model, read from its tokenizer.json: the normalizer, the pre-tokenizer
// and the WordPiece model that turn a text into token ids. Immutable once read; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_core::static_model {

class Tokenizer {
 public:
  // Reads a tokenizer definition. Refuses, in sentences naming "tokenizer.json", a normalizer,
  // pre-tokenizer or model kind it does not know, a pattern that does not compile and a vocabulary
  // without its unknown token.
  static std::expected<Tokenizer, std::string> parse(std::string_view json_text);

  // The text after the normalizer.
  std::string normalize(std::string_view text) const;
  // The normalized text cut into words by the pre-tokenizer.
  std::vector<std::string> pre_tokenize(std::string_view normalized) const;
  // The token ids of the text: normalized, cut into words, each word split into the longest
  // vocabulary pieces from its start (later pieces carrying the continuing prefix). A word with no
  // such split, or longer than the model's longest word, becomes the unknown token. No special
  // tokens are added around the text.
  std::vector<std::uint32_t> encode(std::string_view text) const;

  // One more than the highest id of the vocabulary.
  std::size_t vocab_size() const;
  std::uint32_t unknown_id() const;
  // Whether the id is one of the definition's special tokens (padding, separators, the unknown one).
  bool is_special(std::uint32_t id) const;

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace calvorine_core::static_model
