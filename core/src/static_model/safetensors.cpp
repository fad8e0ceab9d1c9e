/*
 * Reads a safetensors file into memory, checks its JSON header, and converts tensors to floats on
 * request. The bytes are an 8-byte little-endian header length, the header, then the data that
 * tensor offsets count from. Parsing refuses any tensor whose range leaves the data or disagrees
 * with its shape and dtype. The conversion relies on those checks and makes none of its own, so a
 * Tensor must be used with the Safetensors that holds it.
 */
#include "static_model/safetensors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>

#include "json/source.h"
#include "json/value.h"

namespace calvorine_core::static_model {

namespace {

// Must agree with the widths that `to_floats` reads per element, as it decides both the size check
// in parsing and the number of floats made.
std::size_t dtype_size(DType d) {
  switch (d) {
    case DType::F32: return 4;
    case DType::F16:
    case DType::BF16: return 2;
    case DType::I8: return 1;
  }
  return 1;
}

// Leaves `out` as it was when the name is not one of the four supported.
bool dtype_named(std::string_view name, DType& out) {
  if (name == "F32") out = DType::F32;
  else if (name == "F16") out = DType::F16;
  else if (name == "BF16") out = DType::BF16;
  else if (name == "I8") out = DType::I8;
  else return false;
  return true;
}

// Widens a 16-bit float without loss. The sign moves from bit 15 to 31, the 10-bit mantissa shifts
// up by 13 to fill 23 bits, and the exponent gains 112, the difference between the biases 127 and
// 15. So 0x3C00, with exponent 15, becomes 127 and reads as 1.0.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exp = (h >> 10) & 0x1Fu;
  std::uint32_t mant = h & 0x3FFu;
  std::uint32_t bits = 0;
  if (exp == 0x1F) {
    // An all-ones exponent stays all ones: infinity when the mantissa is zero, NaN otherwise.
    bits = sign | 0x7F800000u | (mant << 13);
  } else if (exp != 0) {
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else if (mant != 0) {
    // A subnormal half is a normal float: shift the mantissa up until its leading bit is implicit.
    exp = 113;
    // For 0x0200 one shift reaches 0x400 and leaves exp at 112, which is 2^-15. The smallest,
    // 0x0001, takes ten shifts to exp 103, which is 2^-24.
    while ((mant & 0x400u) == 0) {
      mant <<= 1;
      --exp;
    }
    bits = sign | (exp << 23) | ((mant & 0x3FFu) << 13);
  } else {
    bits = sign;
  }
  return std::bit_cast<float>(bits);
}

// Builds the value from the highest byte down, so it does not depend on the machine's byte order:
// 02 01 followed by six zeros gives 258. The caller must make sure that eight bytes are there.
std::uint64_t read_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Held content keeps the header's order, so members are looked up one by one.
const json::Value* member(const json::Value& obj, std::string_view key) {
  for (const auto& [k, v] : obj.as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Takes no other number kind, so a value the parser holds as negative or fractional is refused
// rather than converted.
bool as_u64(const json::Value& v, std::uint64_t& out) {
  if (v.kind() != json::Kind::U64) return false;
  out = v.as_u64();
  return true;
}

}  // namespace

// The pointer looks into `tensors` and is good only while that vector is unchanged.
const Tensor* Safetensors::find(std::string_view name) const {
  for (const auto& t : tensors) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::vector<float> Safetensors::to_floats(const Tensor& t) const {
  const std::uint8_t* p = data.data() + t.begin;
  const std::size_t n = (t.end - t.begin) / dtype_size(t.dtype);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (t.dtype) {
      case DType::F32: {
        std::uint32_t bits = 0;
        // Assembled from the highest byte down: 00 00 80 3F becomes 0x3F800000, which is 1.0.
        for (int k = 3; k >= 0; --k) bits = (bits << 8) | p[4 * i + k];
        out[i] = std::bit_cast<float>(bits);
        break;
      }
      case DType::F16:
        out[i] = half_to_float(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
        break;
      case DType::BF16:
        // A BF16 is the upper half of an F32, so 0x3F80 shifted up by 16 is 1.0.
        out[i] = std::bit_cast<float>(static_cast<std::uint32_t>(p[2 * i] | (p[2 * i + 1] << 8)) << 16);
        break;
      case DType::I8:
        // Read as signed, so 0xFF gives -1; the integers are not scaled.
        out[i] = static_cast<float>(static_cast<std::int8_t>(p[i]));
        break;
    }
  }
  return out;
}

std::expected<Safetensors, std::string> parse_safetensors(std::vector<std::uint8_t> bytes, std::string_view name) {
  const std::string file(name);
  auto refuse = [&](const std::string& why) { return std::unexpected(file + " " + why); };
  // Guards both the eight-byte read below and the later `bytes.size() - 8`, which would wrap on a
  // shorter file.
  if (bytes.size() < 8) return refuse("is too short to hold a header length");
  const std::uint64_t header_len = read_le64(bytes.data());
  // Checked before anything is sized from it, so a damaged length never decides an allocation.
  if (header_len > kMaxHeaderBytes) {
    return refuse("claims a header of " + std::to_string(header_len) + " bytes, more than a model's header may hold");
  }
  if (header_len > bytes.size() - 8) {
    return refuse("claims a header of " + std::to_string(header_len) + " bytes, past the end of the file");
  }
  // A view into `bytes`, which must stay in place until parsing is done.
  const std::string_view header(reinterpret_cast<const char*>(bytes.data() + 8), header_len);
  auto parsed = json::parse_held(header);
  if (!parsed) return refuse("has an unreadable header: " + parsed.error().display());
  if (!parsed->is_object()) return refuse("has a header that is not a JSON object");

  Safetensors out;
  const std::size_t data_start = 8 + header_len;
  const std::size_t data_len = bytes.size() - data_start;
  for (const auto& [key, entry] : parsed->as_object()) {
    // This reserved key holds free-form metadata, not a tensor, and would fail the checks below.
    if (key == "__metadata__") continue;
    if (out.find(key)) return refuse("names the tensor " + key + " twice");
    if (!entry.is_object()) return refuse("describes the tensor " + key + " with something other than an object");
    const json::Value* dtype = member(entry, "dtype");
    const json::Value* shape = member(entry, "shape");
    const json::Value* offsets = member(entry, "data_offsets");
    if (!dtype || !dtype->is_string()) return refuse("gives the tensor " + key + " no dtype");
    if (!shape || !shape->is_array()) return refuse("gives the tensor " + key + " no shape");
    if (!offsets || !offsets->is_array() || offsets->as_array().size() != 2) {
      return refuse("gives the tensor " + key + " no data offsets");
    }
    Tensor t;
    t.name = key;
    if (!dtype_named(dtype->as_string(), t.dtype)) {
      return refuse("gives the tensor " + key + " the unknown dtype " + dtype->as_string());
    }
    // Starting from 1 gives an empty shape, a scalar, one element. A size of 0 makes the count 0,
    // so only an empty byte range fits it.
    std::uint64_t count = 1;
    for (const auto& dim : shape->as_array()) {
      std::uint64_t d = 0;
      if (!as_u64(dim, d)) return refuse("gives the tensor " + key + " a shape that is not a list of sizes");
      // Kept from overflowing before the byte count is compared with the range below.
      if (d != 0 && count > (std::uint64_t{1} << 60) / d) {
        return refuse("gives the tensor " + key + " a shape larger than the file");
      }
      count *= d;
      t.shape.push_back(d);
    }
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // With begin no greater than end, the test of `end` below bounds both, and `end - begin`
    // cannot wrap.
    if (!as_u64(offsets->as_array()[0], begin) || !as_u64(offsets->as_array()[1], end) || begin > end) {
      return refuse("gives the tensor " + key + " data offsets that are not a byte range");
    }
    if (end > data_len) {
      return refuse("places the tensor " + key + " at bytes " + std::to_string(begin) + " to " + std::to_string(end) +
                    ", past the end of its data (" + std::to_string(data_len) + " bytes)");
    }
    // Cannot overflow: count is at most 2^60 and an element at most 4 bytes. An F32 tensor of
    // shape [2, 3] needs 24 bytes, so offsets [0, 24] pass and [0, 20] are refused.
    const std::uint64_t want = count * dtype_size(t.dtype);
    if (end - begin != want) {
      return refuse("gives the tensor " + key + " " + std::to_string(end - begin) + " bytes where its shape needs " +
                    std::to_string(want));
    }
    t.begin = static_cast<std::size_t>(begin);
    t.end = static_cast<std::size_t>(end);
    out.tensors.push_back(std::move(t));
  }
  // The header is left out so that tensor offsets index `data` directly; with a header of 100
  // bytes, the copy starts at byte 108.
  out.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data_start), bytes.end());
  return out;
}

std::expected<Safetensors, std::string> read_safetensors(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("could not open " + name);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected("could not read " + name + ": " + ec.message());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // The read must deliver the full measured size, so a file that shrank in between is an error. An
  // empty file skips the read and is refused by the parser as too short.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::unexpected("could not read " + name);
  }
  return parse_safetensors(std::move(bytes), name);
}

}  // namespace calvorine_core::static_model
