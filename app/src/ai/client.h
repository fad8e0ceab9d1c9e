// The one-shot AI client: one system preamble, one user prompt, one text answer, over Anthropic's
// Messages API or OpenAI's Responses API. Built for one call and dropped after it; any thread.
//
// The room `app/src/ai` as a whole owns the one-shot AI calls (the client over Anthropic's
// Messages and OpenAI's Responses APIs, the base address and key it is built from), the assists'
// prompts and lenient reply readers, the model catalogues (the providers' Models APIs, the bounded
// conversations with the agent programs, the catalogue kept in the settings), the Steward's
// judgement questions (check-in, clashes between members, overlap of a task about to be filed, and
// the word scoring that shortlists open tasks: `ai/steward_vaz.h`), house-rule derivation from the
// ledger's review findings and failed checks, warming the catalogues at start-up, and the assist,
// model-list and provider-settings commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "registry/registry_settings.h"

namespace calvorine_lib::ai::client {

using AiProvider = store::registry::AiProvider;

// "Anthropic" or "OpenAI", as every error text names the provider.
std::string_view shown_name(AiProvider provider);
// "anthropic" or "openai".
std::string_view json_name(AiProvider provider);

// The application settings that move a provider's base address (a gateway, a test's loopback
// server); without one the provider's usual environment variable, then its public address.
inline constexpr std::string_view kAnthropicBaseUrlSetting = "anthropic_base_url";
inline constexpr std::string_view kOpenAiBaseUrlSetting = "openai_base_url";
std::string_view base_url_setting(AiProvider provider);
// The address to use when the setting holds `configured` (none or blank: not set).
std::string resolve_base_url(AiProvider provider, const std::optional<std::string>& configured);

// The longest one call may take, so a provider that never answers ends the assist with an error.
inline constexpr long kDefaultTimeoutSeconds = 120;

class AiClient {
 public:
  // Trims the key; refuses an empty one and one no request header can carry. Sends nothing.
  static std::expected<AiClient, std::string> create(AiProvider provider, std::string_view api_key,
                                                     std::string base_url, long timeout_seconds = kDefaultTimeoutSeconds);

  // One single-turn request; the reply's text exactly as received, or
  // "{Anthropic|OpenAI} completion failed: {why}".
  std::expected<std::string, std::string> complete_with_limit(std::string_view model, std::string_view preamble,
                                                              std::string_view prompt, std::uint64_t max_tokens) const;

  AiProvider provider() const { return provider_; }

 private:
  AiClient(AiProvider provider, std::string key, std::string base_url, long timeout_seconds)
      : provider_(provider), key_(std::move(key)), base_url_(std::move(base_url)), timeout_seconds_(timeout_seconds) {}

  AiProvider provider_;
  std::string key_;
  std::string base_url_;
  long timeout_seconds_;
};

}  // namespace calvorine_lib::ai::client
