/*
 * Turns a task's text into vectors for search. Loading checks the folder, reads the model, encodes
 * a probe text to learn the vector length and builds the fingerprint from folder name and length.
 * Embedding then encodes a whole batch and scales each vector to unit length. Cutting a task into
 * chunks is separate and needs no model: it works on the task alone, measures in characters rather
 * than bytes and puts the title before each piece.
 */
#include "store/embed.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "domain/task.h"
#include "static_model/model.h"
#include "util/text.h"

namespace calvorine_core::store::embed {

namespace {

// Applies to description paragraphs and comments after trimming; the title chunk is kept however
// short it is.
constexpr std::size_t kMinPieceChars = 30;
constexpr std::size_t kMaxBodyChars = 1200;

// Characters (scalar values) of well-formed UTF-8; each continuation byte belongs to its lead.
std::size_t char_count(std::string_view s) {
  // "é" is the bytes C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not, so the result
  // is 1.
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string display_path(const std::filesystem::path& p) { return p.string(); }

}  // namespace

StaticEmbedder::StaticEmbedder(std::unique_ptr<static_model::StaticModel> model, std::string fingerprint,
                               std::size_t dim)
    : model_(std::move(model)), fingerprint_(std::move(fingerprint)), dim_(dim) {}
StaticEmbedder::~StaticEmbedder() = default;

std::expected<std::shared_ptr<StaticEmbedder>, std::string> StaticEmbedder::load(const std::filesystem::path& folder) {
  // Checked before loading, so a folder without a model gets this short message instead of a
  // loader error.
  if (!looks_like_model(folder)) return std::unexpected("no model files in " + display_path(folder));
  auto model = static_model::StaticModel::load(folder);
  if (!model) {
    std::string text = "failed to load " + display_path(folder) + ": " + model.error().message;
    for (const auto& cause : model.error().causes) text += ": " + cause;
    return std::unexpected(std::move(text));
  }
  // The length is measured on a real vector, so dim() agrees with what the model returns.
  const std::size_t dim = model->encode("dimension probe").size();
  if (dim == 0) return std::unexpected(display_path(folder) + " produced a zero-length vector");
  // A trailing separator leaves an empty last name; the folder's own name is the one before it.
  std::filesystem::path last = folder.filename();
  if (last.empty()) last = folder.parent_path().filename();
  std::string name = last.string();
  // These names do not identify a folder, so the fingerprint falls back to the form "model:256".
  if (name.empty() || name == "." || name == ".." || name == "/") name = "model";
  auto owned = std::make_unique<static_model::StaticModel>(std::move(*model));
  return std::make_shared<StaticEmbedder>(std::move(owned), name + ":" + std::to_string(dim), dim);
}

std::vector<std::vector<float>> StaticEmbedder::embed(const std::vector<std::string>& texts) const {
  auto out = model_->encode_all(texts);
  // At unit length the dot product of two vectors is their cosine similarity.
  for (auto& v : out) scale_to_unit(v);
  return out;
}

void scale_to_unit(std::vector<float>& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  const float len = std::sqrt(sum);
  // Written as a negation so that a NaN length also returns here; a zero vector stays as it is
  // instead of being divided by zero. For (3, 4) the length is 5 and the result (0.6, 0.8).
  if (!(len > std::numeric_limits<float>::epsilon())) return;
  for (float& x : v) x /= len;
}

std::string_view to_string(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::Title: return "title";
    case ChunkKind::Description: return "description";
    case ChunkKind::Comment: return "comment";
  }
  return "title";
}

std::string prefixed(std::string_view title, std::string_view text) {
  std::string out(title);
  out += '\n';
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      // Tested only at a lead byte, so the continuation bytes of the 1200th character are still
      // taken and the cut never splits a character. The title does not count towards the limit.
      if (chars == kMaxBodyChars) break;
      ++chars;
    }
  }
  out.append(text.substr(0, end));
  return out;
}

std::vector<Chunk> chunks_of(const domain::Task& task) {
  const std::string title = util::trim(task.title);
  // The title chunk comes first and is present even when the title is empty, so the result has at
  // least one element.
  std::vector<Chunk> out{Chunk{title, ChunkKind::Title}};
  auto add = [&](std::string_view piece, ChunkKind kind) {
    const std::string trimmed = util::trim(piece);
    // Counting after the trim also drops the empty pieces that runs of blank lines or an empty
    // description produce.
    if (char_count(trimmed) < kMinPieceChars) return;
    out.push_back(Chunk{prefixed(title, trimmed), kind});
  };
  const std::string_view description = task.description;
  // For "A\n\nB" the first cut is 1, giving "A"; the search resumes at 3, finds no further break,
  // and the rest, "B", is the last piece.
  for (std::size_t at = 0;;) {
    const std::size_t cut = description.find("\n\n", at);
    add(description.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at),
        ChunkKind::Description);
    if (cut == std::string_view::npos) break;
    at = cut + 2;
  }
  for (const auto& c : task.comments) {
    if (!c.deleted_at) add(c.body, ChunkKind::Comment);
  }
  return out;
}

bool looks_like_model(const std::filesystem::path& folder) {
  for (const char* name : {"model.safetensors", "tokenizer.json", "config.json"}) {
    // The error_code overload does not throw; a file that cannot be examined counts as absent.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / name, ec)) return false;
  }
  return true;
}

std::filesystem::path model_dir(const std::filesystem::path& data_dir) {
  return data_dir / "models" / "potion-base-8M-int8";
}

}  // namespace calvorine_core::store::embed
