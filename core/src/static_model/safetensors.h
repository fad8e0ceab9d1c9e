// Reading a safetensors weights file: the 8-byte little-endian header length, the JSON header that
// names each tensor's dtype, shape and byte range, and the raw tensor bytes. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_core::static_model {

enum class DType : std::uint8_t { F32, F16, BF16, I8 };

struct Tensor {
  std::string name;
  DType dtype = DType::F32;
  std::vector<std::uint64_t> shape;
  std::size_t begin = 0;  // byte range within the data section
  std::size_t end = 0;
};

// The whole file in memory with its tensor directory; tensors in the header's order.
struct Safetensors {
  std::vector<Tensor> tensors;
  std::vector<std::uint8_t> data;  // the data section, after the header

  const Tensor* find(std::string_view name) const;
  // The tensor's components as 32-bit floats, in row-major order.
  std::vector<float> to_floats(const Tensor& t) const;
};

// A header may claim at most this many bytes: the directory of a few tensors, never the weights.
inline constexpr std::uint64_t kMaxHeaderBytes = 100ull * 1024 * 1024;

// Reads and checks a file: every tensor's dtype known, its byte range inside the data section and
// as long as its shape needs. Refusals are whole sentences naming the file.
std::expected<Safetensors, std::string> read_safetensors(const std::filesystem::path& file);
// The same over bytes already read; `name` words the refusals.
std::expected<Safetensors, std::string> parse_safetensors(std::vector<std::uint8_t> bytes, std::string_view name);

}  // namespace calvorine_core::static_model
