// Compression and perfect-hash placement of asset files (hash and displace).
#include "assets/pack.h"

#include <brotli/encode.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

namespace calvorine_lib::assets {
namespace {

// Keys per bucket on average; small buckets keep the displacement search short.
constexpr std::size_t kBucketLoad = 5;
constexpr std::uint64_t kFirstKey = 0x5ca1ab1e0ddba11ULL;
constexpr int kKeyAttempts = 1000;

std::expected<std::vector<std::uint8_t>, PackError> compress(const std::string& bytes, int quality) {
  // The encoder writes into a buffer of the worst-case size. `size` goes in as the capacity and
  // comes back as the length of the stream, so the resize below drops the unused tail.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()) == BROTLI_FALSE) {
    return std::unexpected(PackError("brotli compression failed"));
  }
  out.resize(size);
  return out;
}

// Slots for every path under `key`, or none when some bucket finds no free displacement.
std::optional<std::vector<std::size_t>> place(const std::vector<std::string>& paths, std::uint64_t key,
                                              std::vector<Displacement>& displacements) {
  const std::size_t n = paths.size();
  const std::size_t buckets = displacements.size();
  struct Hashed {
    std::uint64_t a;
    std::uint64_t b;
  };
  std::vector<Hashed> hashed(n);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    const PathHash h = path_hash(key, paths[i]);
    // Both numbers are reduced below n here. This leaves the slot formula's result mod n unchanged
    // and keeps its products small in the search loop.
    hashed[i] = Hashed{h.f1 % n, h.f2 % n};
    members[h.bucket % buckets].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  // The largest buckets are placed first, while most slots are free, because all keys of a bucket
  // must fit under one displacement. The stable sort keeps equal sizes in bucket order, so the
  // same input gives the same table.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return members[x].size() > members[y].size(); });

  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slot_of(n, 0);
  std::vector<std::size_t> trial;
  for (std::size_t bucket : order) {
    const auto& keys = members[bucket];
    if (keys.empty()) break;  // sorted by size: the rest are empty too
    bool found = false;
    // Each of d1 and d2 needs only the values 0 to n-1, since larger ones repeat the same slots
    // mod n. With n = 7, a = 3, b = 5, d1 = 1 and d2 = 2 the slot is 10 mod 7 = 3.
    for (std::uint64_t d1 = 0; d1 < n && !found; ++d1) {
      for (std::uint64_t d2 = 0; d2 < n && !found; ++d2) {
        trial.clear();
        bool fits = true;
        for (std::size_t k : keys) {
          const std::size_t slot = static_cast<std::size_t>((hashed[k].a + d1 * hashed[k].b + d2) % n);
          // `trial` catches two keys of this bucket meeting in one slot. Keys with equal a and b
          // meet under every displacement, so only another hash key can part them.
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!fits) continue;
        // Slots are marked only once the whole bucket fits, so a failed trial leaves `taken` as it
        // was.
        for (std::size_t j = 0; j < keys.size(); ++j) {
          taken[trial[j]] = true;
          slot_of[keys[j]] = trial[j];
        }
        displacements[bucket] = Displacement{static_cast<std::uint32_t>(d1), static_cast<std::uint32_t>(d2)};
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  return slot_of;
}

}  // namespace

std::expected<Packed, PackError> pack(std::vector<SourceFile> files, int quality) {
  std::set<std::string, std::less<>> seen;
  for (const SourceFile& f : files) {
    if (f.path.empty() || f.path.front() != '/') return std::unexpected(PackError("asset path must begin with \"/\": " + f.path));
    // The path already begins with "/", so key_for() can differ only by replacing ill-formed
    // bytes. Such a path would be hashed here under a name that a lookup through key_for() never
    // asks for.
    if (key_for(f.path) != f.path) return std::unexpected(PackError("asset path is not valid UTF-8: " + f.path));
    if (!seen.insert(f.path).second) return std::unexpected(PackError("asset path given twice: " + f.path));
  }

  Packed out;
  const std::size_t n = files.size();
  std::vector<std::size_t> stream_of_file(n);
  std::map<std::string, std::size_t, std::less<>> by_content;
  for (std::size_t i = 0; i < n; ++i) {
    // The index offered is that of the next stream, and it is kept only when the content is new.
    // Files with contents A, B, A get the streams 0, 1, 0.
    auto [it, fresh] = by_content.try_emplace(files[i].bytes, out.streams.size());
    if (fresh) {
      auto stream = compress(files[i].bytes, quality);
      if (!stream) return std::unexpected(stream.error());
      out.streams.push_back(std::move(*stream));
    }
    stream_of_file[i] = it->second;
  }
  // With no files the table stays empty; place() would otherwise divide by zero.
  if (n == 0) return out;

  std::vector<std::string> paths;
  paths.reserve(n);
  for (const SourceFile& f : files) paths.push_back(f.path);

  // Rounded up, so one file still gets a bucket and 11 files get 3.
  const std::size_t buckets = (n + kBucketLoad - 1) / kBucketLoad;
  std::optional<std::vector<std::size_t>> slots;
  std::uint64_t key = kFirstKey;
  // The keys tried follow a fixed sequence, so equal input gives equal output. The displacements
  // are reset each time because a failed place() leaves some filled in.
  for (int attempt = 0; attempt < kKeyAttempts && !slots; ++attempt) {
    key = mix64(kFirstKey + static_cast<std::uint64_t>(attempt));
    out.displacements.assign(buckets, Displacement{});
    slots = place(paths, key, out.displacements);
  }
  if (!slots) return std::unexpected(PackError("no perfect hash found for the asset paths"));
  out.key = key;

  out.paths.resize(n);
  out.stream_of.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // n paths take n different slots, so this fills every slot exactly once.
    out.paths[(*slots)[i]] = std::move(paths[i]);
    out.stream_of[(*slots)[i]] = stream_of_file[i];
  }
  out.records.reserve(n);
  for (std::size_t s = 0; s < n; ++s) {
    // Records point into `paths` and `streams`, so they are made last, when neither vector will
    // grow or be reassigned.
    out.records.push_back(Record{out.paths[s], out.streams[out.stream_of[s]]});
  }
  return out;
}

}  // namespace calvorine_lib::assets
