/*
 * Fetches a provider's list of models over HTTP and turns it into id and label pairs.
 * `fetch_models` cleans the key and base address, then hands over to one fetcher per provider;
 * both pass through `send` for the transport and `page_of` for the JSON shape. Anthropic's answer
 * is followed page by page in the order received, while OpenAI's single answer is sorted by
 * `sort_openai_entries`. The first failure ends the fetch with a text for the user, and models
 * already gathered are dropped.
 */
#include "ai/models.h"

#include <algorithm>
#include <optional>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "http_client/http.h"
#include "util/text.h"

namespace calvorine_lib::ai::models {

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;

namespace {

using Fetched = std::expected<std::string, std::string>;

// Shared by every shape check below, so that a malformed answer reads the same whichever provider
// sent it.
std::string parse_failure(std::string_view why) { return "Could not parse the Models API response: " + std::string(why); }

// One GET: the body of a 2xx answer, else the provider-named text of what went wrong.
Fetched send(const net::HttpRequest& request, AiProvider provider) {
  const std::string name(client::shown_name(provider));
  const net::HttpExchange sent = net::exchange(request);
  // Status 0 means no HTTP answer came back, so it is tested before the range check, which would
  // otherwise report it as "returned 0".
  if (!sent.started || sent.status == 0) {
    return std::unexpected("Could not reach the " + name + " Models API: " + sent.fault_detail.value_or("no answer"));
  }
  // Tested before `fault`, so a refusal whose body broke off is still reported by its status, with
  // whatever part of the body arrived.
  if (sent.status < 200 || sent.status > 299) {
    return std::unexpected(name + " Models API returned " + std::to_string(sent.status) + ": " + describe_error(sent.body));
  }
  // A 2xx status alone is not enough: the body may have broken off after the headers, and a
  // partial list must not reach the parser.
  if (sent.fault) {
    return std::unexpected("Could not read the Models API response: " + sent.fault_detail.value_or(*sent.fault));
  }
  return sent.body;
}

// The page's "data" array, or why the page is no page.
std::expected<json::Value, std::string> page_of(const std::string& body) {
  auto page = json::parse(body);
  if (!page) return std::unexpected(parse_failure(page.error().message()));
  if (!page->is_object()) return std::unexpected(parse_failure("the answer is not an object"));
  if (page->find("data") == nullptr) return std::unexpected(parse_failure("missing field `data`"));
  if (!page->find("data")->is_array()) return std::unexpected(parse_failure("`data` is not a list"));
  // The whole object is returned and not just the array, because the Anthropic fetcher also needs
  // `has_more` and `last_id` beside it. Callers may dereference `find("data")` and call `as_array`
  // unchecked on the strength of the tests above.
  return std::move(page).value();
}

// Walks the listing by cursor: the first request carries none, and each later one asks for what
// follows the previous page's `last_id`. With 100 entries a page and ten pages, it asks for at
// most 1000 models; reaching that cap returns what was gathered, not an error.
std::expected<std::vector<AiModel>, std::string> fetch_anthropic(const std::string& key, const std::string& base_url) {
  std::vector<AiModel> models;
  std::optional<std::string> cursor;
  for (int requests = 0; requests < kMaxAnthropicPages; ++requests) {
    net::HttpRequest request;
    request.timeout_seconds = kModelsTimeoutSeconds;
    request.url = base_url + "/v1/models?limit=100";
    // The cursor is text from the reply, so it is encoded to keep characters such as `&` from
    // altering the query.
    if (cursor) request.url += "&after_id=" + net::percent_encode(*cursor);
    request.headers = {"x-api-key: " + key, "anthropic-version: 2023-06-01"};
    const std::string body = CV_TRY(send(request, AiProvider::Anthropic));
    const json::Value page = CV_TRY(page_of(body));
    for (const json::Value& entry : page.find("data")->as_array()) {
      const json::Value* id = entry.find("id");
      if (id == nullptr || !id->is_string()) return std::unexpected(parse_failure("a model without a text `id`"));
      const json::Value* shown = entry.find("display_name");
      // A missing or null label is accepted and replaced by the id below; a label of another type
      // fails the whole fetch.
      if (shown != nullptr && !shown->is_null() && !shown->is_string()) {
        return std::unexpected(parse_failure("`display_name` is not a text"));
      }
      models.push_back({id->as_string(), shown != nullptr && shown->is_string() ? shown->as_string() : id->as_string()});
    }
    const json::Value* more = page.find("has_more");
    const json::Value* last = page.find("last_id");
    if (more != nullptr && !more->is_null() && more->kind() != json::Kind::Bool) {
      return std::unexpected(parse_failure("`has_more` is not a boolean"));
    }
    const bool has_more = more != nullptr && more->kind() == json::Kind::Bool && more->as_bool();
    // Without a text `last_id` there is no way to ask for the next page, so the walk ends normally
    // even when `has_more` is true.
    if (!has_more || last == nullptr || !last->is_string()) break;
    cursor = last->as_string();
  }
  return models;
}

std::expected<std::vector<AiModel>, std::string> fetch_openai(const std::string& key, const std::string& base_url) {
  net::HttpRequest request;
  request.timeout_seconds = kModelsTimeoutSeconds;
  request.url = base_url + "/models";
  request.headers = {"Authorization: Bearer " + key};
  const std::string body = CV_TRY(send(request, AiProvider::OpenAI));
  const json::Value page = CV_TRY(page_of(body));
  std::vector<OpenAiEntry> entries;
  for (const json::Value& entry : page.find("data")->as_array()) {
    const json::Value* id = entry.find("id");
    if (id == nullptr || !id->is_string()) return std::unexpected(parse_failure("a model without a text `id`"));
    // An entry without `created` keeps time 0 and so sorts after every entry with a positive time.
    // A null `created` is different: it reaches the last branch below and is an error.
    OpenAiEntry e{id->as_string(), 0};
    if (const json::Value* created = entry.find("created")) {
      // The bound keeps the cast from wrapping: 9223372036854775808 would turn negative and sort
      // as the oldest, so it is refused instead.
      if (created->kind() == json::Kind::U64 && created->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        e.created = static_cast<std::int64_t>(created->as_u64());
      } else if (created->kind() == json::Kind::I64) {
        e.created = created->as_i64();
      } else {
        return std::unexpected(parse_failure("`created` is not a whole number"));
      }
    }
    entries.push_back(std::move(e));
  }
  return sort_openai_entries(std::move(entries));
}

}  // namespace

void write_json(std::string& out, const AiModel& m) {
  out += "{\"id\":";
  json::write_string(out, m.id);
  out += ",\"displayName\":";
  json::write_string(out, m.display_name);
  out += "}";
}

std::string describe_error(std::string_view body) {
  std::string message;
  auto parsed = json::parse(body);
  // Each step yields null when the shape does not fit, so a body that is not JSON, or whose
  // `error` is a plain string, falls through to the raw text. For `{"error":{"message":"bad
  // key"}}` the result is `bad key`.
  const json::Value* error = parsed && parsed->is_object() ? parsed->find("error") : nullptr;
  const json::Value* text = error != nullptr && error->is_object() ? error->find("message") : nullptr;
  if (text != nullptr && text->is_string()) message = text->as_string();
  else message = util::trim(body);
  const std::string cut = util::cut_chars(message, 300);
  // Comparing byte sizes is enough to tell whether anything was cut, since the cut text is a
  // prefix of the message.
  if (cut.size() < message.size()) return cut + "…";
  return message;
}

std::vector<AiModel> sort_openai_entries(std::vector<OpenAiEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const OpenAiEntry& a, const OpenAiEntry& b) {
    // For b at time 5, a at 5 and c at 9 the order becomes c, a, b.
    if (a.created != b.created) return a.created > b.created;
    return a.id < b.id;
  });
  std::vector<AiModel> models;
  models.reserve(entries.size());
  for (auto& e : entries) models.push_back({e.id, e.id});
  return models;
}

std::expected<std::vector<AiModel>, std::string> fetch_models(AiProvider provider, std::string_view api_key,
                                                              const std::string& base_url) {
  const std::string key = util::trim(api_key);
  // A key of nothing but spaces counts as not set, and no request is sent for it.
  if (key.empty()) return std::unexpected(std::string(client::shown_name(provider)) + " API key not set");
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The base has lost its trailing slashes because both fetchers append a path starting with one.
  // Anthropic's path brings its own `/v1` and OpenAI's does not, so an OpenAI base must already
  // include its version part.
  return provider == AiProvider::OpenAI ? fetch_openai(key, base) : fetch_anthropic(key, base);
}

}  // namespace calvorine_lib::ai::models
