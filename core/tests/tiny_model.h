// A small static model written by the tests themselves: a WordPiece vocabulary of a few hundred
// tokens, a 4-column embedding table and the three files of a model folder. Test-thread only.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace calvorine_test::tiny_model {

inline constexpr std::size_t kDim = 4;
// Words longer than this many characters are unknown tokens.
inline constexpr std::size_t kMaxWordChars = 12;

// The vocabulary in id order: specials, punctuation, letters, continuing letters, word pieces,
// then filler words that make up the size.
inline std::vector<std::string> vocab() {
  std::vector<std::string> v{"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  for (const char* p : {"!", ",", ".", "?", "-", "'", "(", ")", ":", ";"}) v.emplace_back(p);
  for (char c = 'a'; c <= 'z'; ++c) v.emplace_back(1, c);
  for (char c = 'a'; c <= 'z'; ++c) v.push_back(std::string("##") + c);
  for (const char* w : {"the", "search", "task", "index", "cafe", "naive", "resume", "build", "crash", "report",
                        "un", "##able", "##ing", "fix", "merge", "apple", "fruit", "orchard", "billing",
                        "invoice", "page", "vector", "model", "token", "##ed"}) {
    v.emplace_back(w);
  }
  for (int i = 0; v.size() < 300; ++i) v.push_back("w" + std::to_string(i));
  return v;
}

inline std::uint32_t id_of(const std::string& token) {
  const auto v = vocab();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == token) return static_cast<std::uint32_t>(i);
  }
  return UINT32_MAX;
}

// Row of a token: a few words point in chosen directions, every other token gets small integers
// (exact in every dtype the reader takes).
inline std::array<float, kDim> row(std::size_t id) {
  const auto v = vocab();
  const std::string& t = v[id];
  if (t == "apple") return {4, 0, 0, 0};
  if (t == "fruit") return {2, 2, 0, 0};
  if (t == "orchard") return {1, 3, 0, 0};
  if (t == "billing") return {0, 0, 4, 0};
  if (t == "invoice") return {0, 0, 3, 4};
  const auto i = static_cast<int>(id);
  return {static_cast<float>(i % 5 - 2), static_cast<float>(i % 3 - 1), static_cast<float>(i % 4 - 2), 1};
}

inline std::string vocab_json() {
  std::string out = "{";
  const auto v = vocab();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    out += "\"" + v[i] + "\":" + std::to_string(i);
  }
  return out + "}";
}

inline std::string tokenizer_json(const std::string& normalizer =
                                      R"({"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,)"
                                      R"("strip_accents":null,"lowercase":true})",
                                  const std::string& pre_tokenizer = R"({"type":"BertPreTokenizer"})",
                                  const std::string& model_type = "WordPiece") {
  return R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[)"
         R"({"id":0,"content":"[PAD]","special":true},{"id":1,"content":"[UNK]","special":true},)"
         R"({"id":2,"content":"[CLS]","special":true},{"id":3,"content":"[SEP]","special":true}],)"
         R"("normalizer":)" +
         normalizer + R"(,"pre_tokenizer":)" + pre_tokenizer + R"(,"post_processor":null,"decoder":null,)" +
         R"("model":{"type":")" + model_type + R"(","unk_token":"[UNK]","continuing_subword_prefix":"##",)" +
         R"("max_input_chars_per_word":)" + std::to_string(kMaxWordChars) + R"(,"vocab":)" + vocab_json() + "}}";
}

// A safetensors file: the 8-byte little-endian header length, the header, the data.
inline std::vector<std::uint8_t> safetensors(const std::string& header, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  const std::uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The embedding table in one of the dtypes the reader takes: "F32", "F16", "BF16" or "I8".
inline std::vector<std::uint8_t> table_bytes(const std::string& dtype) {
  const std::size_t rows = vocab().size();
  std::vector<std::uint8_t> out;
  for (std::size_t r = 0; r < rows; ++r) {
    for (float x : row(r)) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &x, 4);
      if (dtype == "F32") {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
      } else if (dtype == "BF16") {
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        out.push_back(static_cast<std::uint8_t>(bits >> 24));
      } else if (dtype == "F16") {
        // Small integers only: sign, exponent rebased from 127 to 15, top ten mantissa bits.
        std::uint16_t h = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
        if (x != 0) {
          const int exp = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
          h = static_cast<std::uint16_t>(h | (exp << 10) | ((bits >> 13) & 0x3FFu));
        }
        out.push_back(static_cast<std::uint8_t>(h));
        out.push_back(static_cast<std::uint8_t>(h >> 8));
      } else {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(x)));
      }
    }
  }
  return out;
}

inline std::vector<std::uint8_t> weights(const std::string& dtype = "F32") {
  const auto data = table_bytes(dtype);
  const std::string header = R"({"__metadata__":{"format":"pt"},"embeddings":{"dtype":")" + dtype +
                             R"(","shape":[)" + std::to_string(vocab().size()) + "," + std::to_string(kDim) +
                             R"(],"data_offsets":[0,)" + std::to_string(data.size()) + "]}}";
  return safetensors(header, data);
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A complete model folder.
inline void write(const std::filesystem::path& folder, const std::vector<std::uint8_t>& model = weights(),
                  const std::string& tokenizer = tokenizer_json()) {
  std::filesystem::create_directories(folder);
  write_file(folder / "model.safetensors", model);
  write_file(folder / "tokenizer.json", tokenizer);
  write_file(folder / "config.json", std::string(R"({"hidden_dim":4,"normalize":true})"));
}

}  // namespace calvorine_test::tiny_model
