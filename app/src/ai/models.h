// The model catalogue's entries and their fetch from the providers' Models APIs (Anthropic with its
// cursor paging, OpenAI newest first). Nothing is kept between calls; any thread, blocking.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ai/client.h"

namespace calvorine_lib::ai::models {

using client::AiProvider;

struct AiModel {
  std::string id;
  std::string display_name;
  bool operator==(const AiModel&) const = default;
};
void write_json(std::string& out, const AiModel& m);

struct OpenAiEntry {
  std::string id;
  std::int64_t created = 0;
};

// The longest one page may take.
inline constexpr long kModelsTimeoutSeconds = 30;
// Anthropic's listing is read at most this many pages of 100 deep.
inline constexpr int kMaxAnthropicPages = 10;

// The provider's error message in an error body, else the trimmed body, cut to 300 characters and "…".
std::string describe_error(std::string_view body);

// Newest first; equal times by id, ascending bytes. Every entry kept; each id is its own label.
std::vector<AiModel> sort_openai_entries(std::vector<OpenAiEntry> entries);

// The provider's models for the stored key, at `base_url` (as `client::resolve_base_url` gives it).
std::expected<std::vector<AiModel>, std::string> fetch_models(AiProvider provider, std::string_view api_key,
                                                              const std::string& base_url);

}  // namespace calvorine_lib::ai::models
