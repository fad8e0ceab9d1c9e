// The judgement service's client: the request and reply forms, the one call that sends a request
// and reads the reply, and the ranked options of a choice answer. No state; any thread, blocking.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_lib::ai::revadore {

namespace json = calvorine_core::json;

// The model every request of the application names.
inline constexpr std::string_view kModel = "vaz-latest";
// The application setting that moves the service's address (a test's loopback server).
inline constexpr std::string_view kBaseUrlSetting = "revadore_base_url";
inline constexpr std::string_view kDefaultBaseUrl = "https://api.revadore.ai";
inline constexpr long kTimeoutSeconds = 8;

struct Question {
  std::string type;  // "noul" (true or false) or "choice"
  std::string instructions;
  std::map<std::string, std::string> criteria;
};

struct Request {
  json::Value state;
  std::string model{kModel};
  std::map<std::string, Question> questions;
};
// Compact, every map's keys in ascending byte order.
std::string request_json(const Request& request);

struct Answer {
  std::optional<float> noul;
  std::optional<std::string> choice;
  std::optional<std::map<std::string, float>> probabilities;
  std::optional<float> confidence;
};

struct Response {
  std::map<std::string, Answer> answers;
};
// The reply's form, or why it is not that form.
std::expected<Response, std::string> read_response(std::string_view body);

struct RawJudgment {
  std::string name;
  float probability = 0;
  bool offered = false;
  bool operator==(const RawJudgment&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RawJudgment)

// An order key of a float that follows its IEEE 754 total order, for ranking highest first.
std::int32_t total_order_key(float f);

// One POST of `request` to /v1/systemone at `base_url` with the key as a bearer token.
std::expected<Response, std::string> ask(std::string_view key, const Request& request, const std::string& base_url);

// The options of a choice answer, most probable first; `offered` marks the one a suggestion offers.
std::vector<RawJudgment> distribution(const Answer& answer, const std::optional<std::string>& offered);

}  // namespace calvorine_lib::ai::revadore
