#include "rules/end_match.h"

#include <cstdint>
#include <limits>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_index::rules {

namespace json = calvorine_core::json;

std::string to_json(const std::vector<EndMatch>& matches) {
  std::string out = "[";
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const EndMatch& m = matches[i];
    if (i) out += ',';
    out += '{';
    json::write_key(out, "rule", false);
    json::write_u64(out, m.rule);
    json::write_key(out, "end", true);
    json::write_string(out, m.end == EndMatch::End::From ? "from" : "to");
    json::write_key(out, "key", true);
    json::write_string(out, m.key);
    if (m.named) {
      json::write_key(out, "named", true);
      out += "true";
    }
    if (m.defines) {
      json::write_key(out, "defines", true);
      json::write_string(out, *m.defines);
    }
    json::write_key(out, "start_byte", true);
    json::write_u64(out, m.start_byte);
    json::write_key(out, "end_byte", true);
    json::write_u64(out, m.end_byte);
    json::write_key(out, "start_line", true);
    json::write_u64(out, m.start_line);
    json::write_key(out, "end_line", true);
    json::write_u64(out, m.end_line);
    out += '}';
  }
  out += ']';
  return out;
}

namespace {
std::optional<std::size_t> size_of(const json::Value* v) {
  if (!v || v->kind() != json::Kind::U64) return std::nullopt;
  if (v->as_u64() > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(v->as_u64());
}
}  // namespace

std::optional<std::vector<EndMatch>> matches_from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<EndMatch> out;
  for (const auto& item : v->as_array()) {
    if (!item.is_object()) return std::nullopt;
    EndMatch m;
    for (const auto& [k, _] : item.as_object()) {
      if (k != "rule" && k != "end" && k != "key" && k != "named" && k != "defines" && k != "start_byte" &&
          k != "end_byte" && k != "start_line" && k != "end_line") {
        return std::nullopt;
      }
    }
    auto rule = size_of(item.find("rule"));
    const json::Value* end = item.find("end");
    const json::Value* key = item.find("key");
    if (!rule || !end || !end->is_string() || !key || !key->is_string()) return std::nullopt;
    m.rule = *rule;
    if (end->as_string() == "from") m.end = EndMatch::End::From;
    else if (end->as_string() == "to") m.end = EndMatch::End::To;
    else return std::nullopt;
    m.key = key->as_string();
    if (const json::Value* named = item.find("named")) {
      if (named->kind() != json::Kind::Bool) return std::nullopt;
      m.named = named->as_bool();
    }
    if (const json::Value* defines = item.find("defines")) {
      if (!defines->is_string()) return std::nullopt;
      m.defines = defines->as_string();
    }
    auto a = size_of(item.find("start_byte")), b = size_of(item.find("end_byte"));
    auto c = size_of(item.find("start_line")), d = size_of(item.find("end_line"));
    if (!a || !b || !c || !d) return std::nullopt;
    m.start_byte = *a;
    m.end_byte = *b;
    m.start_line = *c;
    m.end_line = *d;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace calvorine_index::rules
