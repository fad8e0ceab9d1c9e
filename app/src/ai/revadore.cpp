/*
 * Sends a set of questions about a JSON state to the RevaDore service and reads back its answers.
 * `ask` drives one exchange: `request_json` builds the body, the HTTP result is sorted into
 * distinct failures, and `read_response` turns a good body into typed answers. `distribution` is a
 * separate later step that ranks one answer's options using `total_order_key`. Reading is tolerant
 * of unknown and null fields but strict about wrong types, and one bad answer fails the whole
 * reply.
 */
#include "ai/revadore.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "json/codec.h"
#include "json/record.h"
#include "json/source.h"
#include "json/write.h"
#include "http_client/http.h"
#include "util/text.h"

namespace calvorine_core::json {
using namespace calvorine_lib::ai::revadore;
// A template specialisation cannot be declared from inside `calvorine_lib::ai::revadore`, which
// does not enclose the template, and it must come before its first use. That is why this block
// stands ahead of the rest of the code.
template <>
constexpr auto record<RawJudgment> =
    record_def("RawJudgment", field("name", &RawJudgment::name), field("probability", &RawJudgment::probability),
               field("offered", &RawJudgment::offered));
}  // namespace calvorine_core::json

namespace calvorine_lib::ai::revadore {

namespace util = calvorine_core::util;

namespace {

// Writes a value with every object's keys in ascending byte order; held content keeps input
// order, so objects are sorted here rather than trusted.
void write_sorted(std::string& out, const json::Value& v) {
  // Arrays keep their order, since position carries meaning there, but objects nested in them are
  // still sorted: `{"b":1,"a":[{"d":2,"c":3}]}` becomes `{"a":[{"c":3,"d":2}],"b":1}`.
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v.as_array()) {
      if (!first) out += ',';
      first = false;
      write_sorted(out, item);
    }
    out += ']';
    return;
  }
  if (!v.is_object()) {
    json::write_value(out, v);
    return;
  }
  // Pointers are sorted so that no subtree is copied; they stay valid because `v` is not changed
  // during the call. The stable sort keeps repeated keys, in their input order, instead of merging
  // them.
  std::vector<const std::pair<std::string, json::Value>*> members;
  for (const auto& m : v.as_object()) members.push_back(&m);
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  out += '{';
  bool first = true;
  for (const auto* m : members) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, m->first);
    out += ':';
    write_sorted(out, m->second);
  }
  out += '}';
}

// Accepts a JSON number of any kind, so that a probability written as `1` reads like `1.0`.
// Narrowing to float can round. Numbers inside strings are not converted.
std::optional<float> number_of(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64: return static_cast<float>(v.as_u64());
    case json::Kind::I64: return static_cast<float>(v.as_i64());
    case json::Kind::F64: return static_cast<float>(v.as_f64());
    default: return std::nullopt;
  }
}

using Read = std::expected<void, std::string>;

// Fills `out` from one answer object. On failure `out` may be partly filled, so the caller must
// discard it, as `read_response` does by returning at once.
Read read_answer(const json::Value& held, Answer& out) {
  if (!held.is_object()) return std::unexpected("an answer is not an object");
  std::vector<std::string_view> seen;
  for (const auto& [key, value] : held.as_object()) {
    // The check covers every key, including unknown ones and those whose value is null, because it
    // runs before either is passed over. Thus `{"choice":null,"choice":"a"}` is refused.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return std::unexpected("duplicate field `" + key + "`");
    seen.push_back(key);
    // Null reads like an absent field: the optional stays empty, which `distribution` relies on to
    // choose its source.
    if (value.is_null()) continue;
    if (key == "noul" || key == "confidence") {
      auto n = number_of(value);
      if (!n) return std::unexpected("`" + key + "` is not a number");
      (key == "noul" ? out.noul : out.confidence) = *n;
    } else if (key == "choice") {
      if (!value.is_string()) return std::unexpected("`choice` is not a text");
      out.choice = value.as_string();
    } else if (key == "probabilities") {
      if (!value.is_object()) return std::unexpected("`probabilities` is not a map");
      std::map<std::string, float> probabilities;
      for (const auto& [option, p] : value.as_object()) {
        auto n = number_of(p);
        if (!n) return std::unexpected("the probability of `" + option + "` is not a number");
        // A repeated option is not refused here, unlike a repeated field; the later number
        // replaces the earlier one.
        probabilities[option] = *n;
      }
      out.probabilities = std::move(probabilities);
    }
  }
  return {};
}

}  // namespace

// Writes the members in the fixed order state, model, questions. `questions` and `criteria` are
// `std::map`s and iterate in key order by themselves; only `state` needs `write_sorted`. Equal
// requests therefore give identical bytes.
std::string request_json(const Request& request) {
  std::string out = "{\"state\":";
  write_sorted(out, request.state);
  out += ",\"model\":";
  json::write_string(out, request.model);
  out += ",\"questions\":{";
  bool first = true;
  for (const auto& [id, q] : request.questions) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, id);
    out += ":{\"type\":";
    json::write_string(out, q.type);
    out += ",\"instructions\":";
    json::write_string(out, q.instructions);
    out += ",\"criteria\":{";
    bool first_criterion = true;
    for (const auto& [key, text] : q.criteria) {
      if (!first_criterion) out += ',';
      first_criterion = false;
      json::write_string(out, key);
      out += ':';
      json::write_string(out, text);
    }
    out += "}}";
  }
  out += "}}";
  return out;
}

std::expected<Response, std::string> read_response(std::string_view body) {
  auto held = json::parse_held(body);
  if (!held) return std::unexpected(held.error().message());
  if (!held->is_object()) return std::unexpected("the reply is not an object");
  Response response;
  bool had_answers = false;
  for (const auto& [key, value] : held->as_object()) {
    // Other top-level fields are passed over without a look at their type. A missing or null
    // `answers` gives an empty map and not an error.
    if (key != "answers") continue;
    if (had_answers) return std::unexpected("duplicate field `answers`");
    had_answers = true;
    if (value.is_null()) continue;
    if (!value.is_object()) return std::unexpected("`answers` is not a map");
    for (const auto& [id, answer] : value.as_object()) {
      Answer read;
      if (!answer.is_null()) {
        if (auto r = read_answer(answer, read); !r) return std::unexpected(r.error());
      }
      // A null answer is still recorded under its id with every field empty, so a caller can tell
      // it from a question with no entry at all.
      response.answers[id] = std::move(read);
    }
  }
  return response;
}

CALVORINE_JSON_RECORD_IMPL(RawJudgment)

std::expected<Response, std::string> ask(std::string_view key, const Request& request, const std::string& base_url) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest http;
  http.url = base + "/v1/systemone";
  http.timeout_seconds = kTimeoutSeconds;
  http.headers = {"Authorization: Bearer " + util::trim(key), "Content-Type: application/json"};
  // Filling `post_body` supplies the JSON announced by the Content-Type header above.
  http.post_body = request_json(request);
  const net::HttpExchange sent = net::exchange(http);
  // The order of these tests matters: a request that never started has no status, status 0 means
  // no answer, and 401 gets its own advice before the general non-2xx text would cover it.
  if (!sent.started) return std::unexpected("Could not build the RevaDore client: " + sent.fault_detail.value_or(""));
  if (sent.status == 0) return std::unexpected("RevaDore request failed: " + sent.fault_detail.value_or("no answer"));
  if (sent.status == 401) return std::unexpected("RevaDore rejected the API key — check it in Settings");
  if (sent.status < 200 || sent.status > 299) {
    // A body cut off in its reading counts as empty.
    const std::string text = sent.fault ? std::string() : util::trim(sent.body);
    return std::unexpected("RevaDore returned " + net::status_text(sent.status) + ": " + text);
  }
  // A 2xx answer that broke off in transit is reported as a reading failure here, before the
  // parser could blame the shape of a partial body.
  if (sent.fault) return std::unexpected("Could not read the RevaDore response: " + sent.fault_detail.value_or(*sent.fault));
  auto response = read_response(sent.body);
  if (!response) return std::unexpected("Could not read the RevaDore response: " + response.error());
  return std::move(response).value();
}

std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // Read as integers, positive floats already rise with their value but negative ones run
  // backwards. Flipping the low 31 bits of the negatives reverses them and keeps the sign: -0.0
  // becomes -1, just below +0.0 at 0, and -2.0 lands below -1.0.
  return bits < 0 ? bits ^ INT32_MAX : bits;
}

// Prefers the full map of probabilities; only without one does the single choice stand in, with
// its confidence or 0. A map that is present but empty gives an empty result even if a choice was
// named. With neither, the result is empty too.
std::vector<RawJudgment> distribution(const Answer& answer, const std::optional<std::string>& offered) {
  std::vector<RawJudgment> out;
  const auto is_offered = [&](const std::string& name) { return offered && *offered == name; };
  if (answer.probabilities) {
    for (const auto& [name, p] : *answer.probabilities) out.push_back({name, p, is_offered(name)});
  } else if (answer.choice) {
    out.push_back({*answer.choice, answer.confidence.value_or(0.0f), is_offered(*answer.choice)});
  }
  // Highest first in the floats' total order, so a NaN sorts where that order puts it and never breaks the sort.
  std::stable_sort(out.begin(), out.end(), [](const RawJudgment& a, const RawJudgment& b) {
    // Equal probabilities keep the map's ascending name order, as the sort is stable. A NaN with a
    // clear sign bit ranks above every number, one with the sign set below.
    return total_order_key(a.probability) > total_order_key(b.probability);
  });
  return out;
}

}  // namespace calvorine_lib::ai::revadore
