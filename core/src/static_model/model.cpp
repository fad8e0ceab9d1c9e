/*
 * Loads a folder's settings, tokenizer and weights, then turns text into vectors by averaging rows
 * of the embedding table. Loading stops at the first step that fails and hands back a message with
 * its cause, so a model is built only once tokenizer and table have been checked against each
 * other. Both sit behind `impl_`, which encoding reads without changing. A moved-from model has no
 * Impl and may only be assigned to or destroyed.
 */
#include "static_model/model.h"

#include <fstream>
#include <sstream>

#include "json/source.h"
#include "json/value.h"
#include "static_model/safetensors.h"
#include "static_model/tokenizer.h"

namespace calvorine_core::static_model {

namespace {

std::expected<std::string, std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("could not open " + file.filename().string());
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::unexpected("could not read " + file.filename().string());
  return buf.str();
}

LoadError failure(std::string message, std::string cause) { return LoadError{std::move(message), {std::move(cause)}}; }

}  // namespace

struct StaticModel::Impl {
  Tokenizer tokenizer;
  std::vector<float> table;  // rows × dim, row-major
  std::size_t rows = 0;
  std::size_t dim = 0;
};

StaticModel::StaticModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it.
StaticModel::StaticModel(StaticModel&&) noexcept = default;
StaticModel& StaticModel::operator=(StaticModel&&) noexcept = default;
StaticModel::~StaticModel() = default;

std::expected<StaticModel, LoadError> StaticModel::load(const std::filesystem::path& folder) {
  auto config_text = read_text(folder / "config.json");
  if (!config_text) return std::unexpected(failure("could not read the model settings", config_text.error()));
  // No setting is taken from config.json; it only has to hold a JSON object for the load to go on.
  auto config = json::parse(*config_text);
  if (!config || !config->is_object()) {
    return std::unexpected(failure("could not read the model settings",
                                   config ? "config.json does not hold a JSON object"
                                          : "config.json is not readable JSON: " + config.error().display()));
  }

  auto tokenizer_text = read_text(folder / "tokenizer.json");
  if (!tokenizer_text) return std::unexpected(failure("could not read the tokenizer", tokenizer_text.error()));
  auto tokenizer = Tokenizer::parse(*tokenizer_text);
  if (!tokenizer) return std::unexpected(failure("could not read the tokenizer", tokenizer.error()));

  auto weights = read_safetensors(folder / "model.safetensors");
  if (!weights) return std::unexpected(failure("could not read the weights", weights.error()));
  const Tensor* table = weights->find("embeddings");
  // A tensor of another name is accepted only when it is the sole one, since among several nothing
  // would tell which is the table. The pointer looks into `weights`, which must outlive its use
  // below.
  if (!table && weights->tensors.size() == 1) table = &weights->tensors.front();
  if (!table) return std::unexpected(failure("could not read the weights", "model.safetensors holds no embeddings tensor"));
  // Must come before the code below, which indexes shape[0] and shape[1].
  if (table->shape.size() != 2) {
    return std::unexpected(failure("could not read the weights", "model.safetensors holds an embeddings tensor of " +
                                                                     std::to_string(table->shape.size()) +
                                                                     " dimensions where a table of rows is needed"));
  }
  // Spare rows are accepted, missing ones are not: 100 tokens load with 120 rows and are refused
  // with 90.
  if (table->shape[0] < tokenizer->vocab_size()) {
    return std::unexpected(LoadError{
        "the weights do not fit the tokenizer",
        {"tokenizer.json has " + std::to_string(tokenizer->vocab_size()) + " tokens but model.safetensors only " +
         std::to_string(table->shape[0]) + " rows"}});
  }
  auto impl = std::make_unique<Impl>(Impl{std::move(*tokenizer), weights->to_floats(*table),
                                          static_cast<std::size_t>(table->shape[0]),
                                          static_cast<std::size_t>(table->shape[1])});
  return StaticModel(std::move(impl));
}

std::size_t StaticModel::dim() const { return impl_->dim; }

std::vector<float> StaticModel::encode(std::string_view text) const {
  std::vector<float> out(impl_->dim, 0.0f);
  std::size_t used = 0;
  for (const std::uint32_t id : impl_->tokenizer.encode(text)) {
    if (used == kMaxTokens) break;
    // Skipped tokens count neither towards kMaxTokens nor in the divisor. The id is bounded here
    // because load compares only the vocabulary's size with the rows, and the id becomes an offset
    // into the table next.
    if (impl_->tokenizer.is_special(id) || id >= impl_->rows) continue;
    const float* row = impl_->table.data() + static_cast<std::size_t>(id) * impl_->dim;
    for (std::size_t i = 0; i < impl_->dim; ++i) out[i] += row[i];
    ++used;
  }
  // Rows (1, 3) and (3, 5) sum to (4, 8) and give (2, 4). With no token used the zeros stay, and
  // nothing is divided by zero.
  if (used > 0) {
    for (float& x : out) x /= static_cast<float>(used);
  }
  return out;
}

std::vector<std::vector<float>> StaticModel::encode_all(const std::vector<std::string>& texts) const {
  std::vector<std::vector<float>> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(encode(t));
  return out;
}

const Tokenizer& StaticModel::tokenizer() const { return impl_->tokenizer; }

}  // namespace calvorine_core::static_model
