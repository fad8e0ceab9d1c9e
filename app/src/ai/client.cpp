/*
 * Turns one preamble and one prompt into an HTTP POST to Anthropic's Messages API or OpenAI's
 * Responses API and reduces the answer to plain text or a single error string. A caller settles
 * the address with resolve_base_url and hands it to AiClient::create, which checks key and address
 * before a client can exist. complete_with_limit then builds the provider's headers and body,
 * sends them, and sorts the outcome into no answer, refusal, cut-off body, bad JSON or text. The
 * provider chosen at creation decides the path, the key header, the body's shape and the reply
 * reader, so those four must change together.
 */
#include "ai/client.h"

#include <cstdlib>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "http_client/http.h"
#include "util/text.h"

namespace calvorine_lib::ai::client {

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;

namespace {

// The two addresses stop at different depths: OpenAI's includes "/v1", Anthropic's does not.
// complete_with_limit relies on that, adding "/responses" to one and "/v1/messages" to the other,
// so a configured address has to stop at the same depth.
constexpr std::string_view kAnthropicPublic = "https://api.anthropic.com";
constexpr std::string_view kOpenAiPublic = "https://api.openai.com/v1";
constexpr std::string_view kAnthropicVersion = "2023-06-01";

// A header line ends at a line break, and a NUL or other control byte cannot stand in one.
bool fits_in_header(std::string_view key) {
  // Read as unsigned so that bytes from 0x80 up, negative where char is signed, do not fall under
  // the 0x20 test and get refused.
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The provider's own words for a refusal, where its body carries them.
std::string refusal_text(long status, const std::string& body) {
  // The status stands alone whenever the body is not JSON or has no non-empty string at
  // error.message, so a gateway's HTML page still gives a usable error.
  std::string text = "HTTP status " + net::status_text(status);
  auto parsed = json::parse(body);
  if (!parsed) return text;
  const json::Value* error = parsed->find("error");
  const json::Value* message = error != nullptr ? error->find("message") : nullptr;
  if (message != nullptr && message->is_string() && !message->as_string().empty()) {
    text += ": " + message->as_string();
  }
  return text;
}

// The text blocks of a Messages reply, joined.
std::expected<std::string, std::string> anthropic_text(const json::Value& reply) {
  const json::Value* content = reply.find("content");
  if (content == nullptr || !content->is_array()) return std::unexpected("the reply held no content");
  std::string text;
  // Records that a text block was seen, not that it held anything: a block whose text is "" gives
  // an empty success, while a reply with no text block is an error.
  bool any = false;
  for (const json::Value& block : content->as_array()) {
    const json::Value* type = block.find("type");
    const json::Value* part = block.find("text");
    if (type == nullptr || !type->is_string() || type->as_string() != "text") continue;
    if (part == nullptr || !part->is_string()) continue;
    text += part->as_string();
    any = true;
  }
  if (!any) return std::unexpected("the reply held no text");
  return text;
}

// The output text of a Responses reply's messages, joined.
std::expected<std::string, std::string> openai_text(const json::Value& reply) {
  const json::Value* output = reply.find("output");
  std::string text;
  bool any = false;
  if (output != nullptr && output->is_array()) {
    // Items without a content array, such as reasoning items, are passed over; text is gathered
    // across the remaining ones in reply order.
    for (const json::Value& item : output->as_array()) {
      const json::Value* content = item.find("content");
      if (content == nullptr || !content->is_array()) continue;
      for (const json::Value& part : content->as_array()) {
        const json::Value* type = part.find("type");
        const json::Value* value = part.find("text");
        if (type == nullptr || !type->is_string() || type->as_string() != "output_text") continue;
        if (value == nullptr || !value->is_string()) continue;
        text += value->as_string();
        any = true;
      }
    }
  }
  // Text wins over incomplete_details, so a reply that was cut short after some output is returned
  // as far as it got.
  if (any) return text;
  // An answer cut short before any text (the output limit spent on reasoning) says why.
  const json::Value* details = reply.find("incomplete_details");
  const json::Value* reason = details != nullptr ? details->find("reason") : nullptr;
  if (reason != nullptr && reason->is_string()) return std::unexpected("the reply was incomplete: " + reason->as_string());
  return std::unexpected("the reply held no text");
}

}  // namespace

std::string_view shown_name(AiProvider provider) {
  return provider == AiProvider::OpenAI ? "OpenAI" : "Anthropic";
}
std::string_view json_name(AiProvider provider) {
  return provider == AiProvider::OpenAI ? "openai" : "anthropic";
}
std::string_view base_url_setting(AiProvider provider) {
  return provider == AiProvider::OpenAI ? kOpenAiBaseUrlSetting : kAnthropicBaseUrlSetting;
}

std::string resolve_base_url(AiProvider provider, const std::optional<std::string>& configured) {
  // A blank setting falls through to the environment variable just as an absent one does, and a
  // blank variable falls through to the public address.
  if (configured) {
    std::string trimmed = util::trim(*configured);
    if (!trimmed.empty()) return without_trailing_slashes(std::move(trimmed));
  }
  const char* env = std::getenv(provider == AiProvider::OpenAI ? "OPENAI_BASE_URL" : "ANTHROPIC_BASE_URL");
  if (env != nullptr) {
    std::string trimmed = util::trim(env);
    if (!trimmed.empty()) return without_trailing_slashes(std::move(trimmed));
  }
  return std::string(provider == AiProvider::OpenAI ? kOpenAiPublic : kAnthropicPublic);
}

std::expected<AiClient, std::string> AiClient::create(AiProvider provider, std::string_view api_key,
                                                      std::string base_url, long timeout_seconds) {
  // Trimming comes first, so white space pasted around a key is dropped, while a line break inside
  // it still reaches fits_in_header and is refused.
  std::string key = util::trim(api_key);
  if (key.empty()) return std::unexpected(std::string(shown_name(provider)) + " API key cannot be empty");
  const std::string failed = "Failed to create " + std::string(shown_name(provider)) + " client: ";
  if (!fits_in_header(key)) return std::unexpected(failed + "the API key holds a character a request header cannot carry");
  // The scheme is matched in lower case and at the very start; the address is not trimmed here,
  // which resolve_base_url has already done for the ones it returns.
  if (!base_url.starts_with("https://") && !base_url.starts_with("http://")) {
    return std::unexpected(failed + "the address `" + base_url + "` is not an http or https address");
  }
  return AiClient(provider, std::move(key), without_trailing_slashes(std::move(base_url)), timeout_seconds);
}

std::expected<std::string, std::string> AiClient::complete_with_limit(std::string_view model, std::string_view preamble,
                                                                      std::string_view prompt,
                                                                      std::uint64_t max_tokens) const {
  const std::string failed = std::string(shown_name(provider_)) + " completion failed: ";
  net::HttpRequest request;
  request.timeout_seconds = timeout_seconds_;
  request.headers.push_back("Content-Type: application/json");
  std::string body;
  if (provider_ == AiProvider::OpenAI) {
    request.url = base_url_ + "/responses";
    request.headers.push_back("Authorization: Bearer " + key_);
    // The body is assembled by hand with its members in ascending key order. write_string supplies
    // the quotes and escapes, so none are written around its values here.
    body = "{\"input\":";
    json::write_string(body, prompt);
    body += ",\"instructions\":";
    json::write_string(body, preamble);
    body += ",\"max_output_tokens\":";
    json::write_u64(body, max_tokens);
    body += ",\"model\":";
    json::write_string(body, model);
    body += "}";
  } else {
    request.url = base_url_ + "/v1/messages";
    request.headers.push_back("x-api-key: " + key_);
    request.headers.push_back("anthropic-version: " + std::string(kAnthropicVersion));
    body = "{\"max_tokens\":";
    json::write_u64(body, max_tokens);
    // The prompt is the single user message; the preamble travels in the top-level "system"
    // member, not as a message.
    body += ",\"messages\":[{\"content\":";
    json::write_string(body, prompt);
    body += ",\"role\":\"user\"}],\"model\":";
    json::write_string(body, model);
    body += ",\"system\":";
    json::write_string(body, preamble);
    body += "}";
  }
  request.post_body = std::move(body);

  const net::HttpExchange sent = net::exchange(request);
  // Status 0 means that no HTTP answer arrived, so it is told apart from a refusal before the
  // range test below, which would report it as a status.
  if (!sent.started || sent.status == 0) {
    return std::unexpected(failed + "request failed: " + sent.fault_detail.value_or("no answer"));
  }
  if (sent.status < 200 || sent.status > 299) return std::unexpected(failed + refusal_text(sent.status, sent.body));
  // Tested after the status, so a refusal whose body broke off still reports its status; with a
  // 2xx status, a fault means the body may be partial and is not parsed.
  if (sent.fault) return std::unexpected(failed + "the reply was cut off: " + sent.fault_detail.value_or(*sent.fault));
  auto reply = json::parse(sent.body);
  if (!reply || !reply->is_object()) return std::unexpected(failed + "the reply was not JSON");
  auto text = provider_ == AiProvider::OpenAI ? openai_text(*reply) : anthropic_text(*reply);
  if (!text) return std::unexpected(failed + text.error());
  return std::move(text).value();
}

}  // namespace calvorine_lib::ai::client
