#include "yaml_text/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace calvorine_index::pack::yaml {
namespace {

using calvorine_core::json::Array;
using calvorine_core::json::Object;

// Aliases share nodes, so a small text can stand for a huge value: the conversion stops here, by
// count of values and by the bytes of text (scalars and keys) they copy.
constexpr std::size_t kMaxValues = 100'000;
constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
constexpr int kMaxDepth = 200;

std::string where(const yaml_mark_t& m) {
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> options) {
  for (auto o : options) if (s == o) return true;
  return false;
}

// A plain scalar as the core schema types it: null, boolean, integer, float, else text.
Value plain_scalar(const std::string& s) {
  if (is_one_of(s, {"", "~", "null", "Null", "NULL"})) return Value();
  if (is_one_of(s, {"true", "True", "TRUE"})) return Value(true);
  if (is_one_of(s, {"false", "False", "FALSE"})) return Value(false);
  std::string_view t = s;
  bool negative = false;
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) { negative = digits[0] == '-'; digits.remove_prefix(1); }
  int base = 10;
  if (digits.starts_with("0x")) { base = 16; digits.remove_prefix(2); }
  else if (digits.starts_with("0o")) { base = 8; digits.remove_prefix(2); }
  if (!digits.empty()) {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) return Value(u);
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return Value(static_cast<std::int64_t>(0 - u));
      }
    }
  }
  if (is_one_of(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return Value(std::numeric_limits<double>::infinity());
  if (is_one_of(s, {"-.inf", "-.Inf", "-.INF"})) return Value(-std::numeric_limits<double>::infinity());
  if (is_one_of(s, {".nan", ".NaN", ".NAN"})) return Value(std::numeric_limits<double>::quiet_NaN());
  bool numeric_shape = !t.empty();
  bool has_digit = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') { has_digit = true; continue; }
    if (c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+') continue;
    numeric_shape = false;
    break;
  }
  if (numeric_shape && has_digit) {
    double d = 0;
    std::string_view f = t;
    if (f.starts_with('+')) f.remove_prefix(1);
    auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), d);
    if (ec == std::errc() && p == f.data() + f.size()) return Value(d);
  }
  return Value(s);
}

// The parser over one text, and the event it last gave.
class Events {
 public:
  explicit Events(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Events() {
    drop();
    yaml_parser_delete(&parser_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The next event; the error is the parser's problem with where it stands.
  std::expected<const yaml_event_t*, std::string> next() {
    drop();
    if (!yaml_parser_parse(&parser_, &event_)) return std::unexpected(problem());
    held_ = true;
    return &event_;
  }

 private:
  void drop() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
  }
  std::string problem() const {
    if (parser_.error == YAML_MEMORY_ERROR) return "the YAML text does not fit in memory";
    std::string out = parser_.problem != nullptr ? parser_.problem : "the YAML text does not read";
    if (parser_.error == YAML_READER_ERROR) return out + " at byte " + std::to_string(parser_.problem_offset);
    out += where(parser_.problem_mark);
    if (parser_.context != nullptr) out += std::string(", ") + parser_.context + where(parser_.context_mark);
    return out;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool held_ = false;
};

std::string_view text_of(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// Events into values, one document at a time. An alias stands for a copy of its anchor's value:
// the copies count towards the bound, so a small text cannot stand for a huge value.
class Builder {
 public:
  explicit Builder(Events& events) : events_(events) {}

  // The documents of the whole stream, in order, null ones included.
  std::expected<std::vector<Value>, std::string> stream() {
    std::vector<Value> docs;
    auto e = events_.next();
    if (!e) return std::unexpected(e.error());
    for (;;) {
      e = events_.next();
      if (!e) return std::unexpected(e.error());
      if ((*e)->type == YAML_STREAM_END_EVENT) return docs;
      // Anchors name nodes of their own document only.
      anchors_.clear();
      e = events_.next();
      if (!e) return std::unexpected(e.error());
      auto v = node(**e, 0);
      if (!v) return std::unexpected(v.error());
      docs.push_back(std::move(*v));
      e = events_.next();  // the document's end
      if (!e) return std::unexpected(e.error());
    }
  }

 private:
  struct Anchored {
    Value value;
    std::size_t values = 0;             // how many values a copy of it makes
    std::size_t text = 0;               // how many bytes of text a copy of it holds
    std::optional<std::string> scalar;  // its text when it is a scalar that can be a key
  };

  std::expected<Value, std::string> node(const yaml_event_t& e, int depth) {
    if (depth > kMaxDepth) return std::unexpected("nesting deeper than " + std::to_string(kMaxDepth) + where(e.start_mark));
    if (e.type == YAML_ALIAS_EVENT) {
      const std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
      auto it = anchors_.find(name);
      if (it == anchors_.end()) return std::unexpected("the alias *" + name + " names no anchor before it" + where(e.start_mark));
      made_ += it->second.values;
      if (made_ > kMaxValues) return too_many();
      text_ += it->second.text;
      if (text_ > kMaxTextBytes) return too_long();
      return it->second.value;
    }
    if (++made_ > kMaxValues) return too_many();
    const std::size_t first = made_;
    const std::size_t first_text = text_;
    // The event is gone once a collection's first child is read: what is needed of it is copied.
    const unsigned char* named = e.type == YAML_SCALAR_EVENT           ? e.data.scalar.anchor
                                 : e.type == YAML_SEQUENCE_START_EVENT ? e.data.sequence_start.anchor
                                 : e.type == YAML_MAPPING_START_EVENT  ? e.data.mapping_start.anchor
                                                                       : nullptr;
    const std::optional<std::string> anchor =
        named != nullptr ? std::optional<std::string>(reinterpret_cast<const char*>(named)) : std::nullopt;
    std::expected<Value, std::string> out;
    std::optional<std::string> scalar;
    switch (e.type) {
      case YAML_SCALAR_EVENT:
        text_ += e.data.scalar.length;
        if (text_ > kMaxTextBytes) return too_long();
        out = scalar_value(e);
        if (key_text(e)) scalar = std::string(text_of(e.data.scalar.value, e.data.scalar.length));
        break;
      case YAML_SEQUENCE_START_EVENT:
        out = sequence(depth);
        break;
      case YAML_MAPPING_START_EVENT:
        out = mapping(depth);
        break;
      default:
        return std::unexpected("a node was expected" + where(e.start_mark));
    }
    if (out && anchor) anchors_[*anchor] = Anchored{*out, made_ - first + 1, text_ - first_text, std::move(scalar)};
    return out;
  }

  // A quoted or block scalar, or one tagged as text, is text; a plain one takes the core schema's type.
  static bool is_text(const yaml_event_t& e) {
    if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return true;
    if (e.data.scalar.tag == nullptr) return false;
    const std::string_view tag = reinterpret_cast<const char*>(e.data.scalar.tag);
    return tag == "!" || tag == "tag:yaml.org,2002:str";
  }
  static Value scalar_value(const yaml_event_t& e) {
    std::string s(text_of(e.data.scalar.value, e.data.scalar.length));
    if (is_text(e)) return Value(std::move(s));
    return plain_scalar(s);
  }
  // A key is text: a null-reading plain scalar ("~", "null", nothing) is not one.
  static bool key_text(const yaml_event_t& e) { return is_text(e) || !scalar_value(e).is_null(); }

  std::expected<Value, std::string> sequence(int depth) {
    Array out;
    for (;;) {
      auto e = events_.next();
      if (!e) return std::unexpected(e.error());
      if ((*e)->type == YAML_SEQUENCE_END_EVENT) return Value(std::move(out));
      auto v = node(**e, depth + 1);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
  }

  std::expected<Value, std::string> mapping(int depth) {
    Object members;
    std::set<std::string, std::less<>> keys;
    for (;;) {
      auto e = events_.next();
      if (!e) return std::unexpected(e.error());
      const yaml_event_t& k = **e;
      if (k.type == YAML_MAPPING_END_EVENT) return Value::object(std::move(members));
      auto key = key_of(k);
      if (!key) return std::unexpected(key.error());
      text_ += key->size();
      if (text_ > kMaxTextBytes) return too_long();
      if (!keys.insert(*key).second) return std::unexpected("duplicate key `" + *key + "`" + where(k.start_mark));
      e = events_.next();
      if (!e) return std::unexpected(e.error());
      auto v = node(**e, depth + 1);
      if (!v) return v;
      members.emplace_back(std::move(*key), std::move(*v));
    }
  }

  std::expected<std::string, std::string> key_of(const yaml_event_t& k) {
    const std::string not_text = "a mapping key must be text" + where(k.start_mark);
    if (k.type == YAML_SCALAR_EVENT) {
      if (!key_text(k)) return std::unexpected(not_text);
      return std::string(text_of(k.data.scalar.value, k.data.scalar.length));
    }
    if (k.type == YAML_ALIAS_EVENT) {
      auto it = anchors_.find(reinterpret_cast<const char*>(k.data.alias.anchor));
      if (it != anchors_.end() && it->second.scalar) return *it->second.scalar;
    }
    return std::unexpected(not_text);
  }

  static std::unexpected<std::string> too_many() {
    return std::unexpected("the document holds more than " + std::to_string(kMaxValues) + " values");
  }

  static std::unexpected<std::string> too_long() {
    return std::unexpected("the document holds more than " + std::to_string(kMaxTextBytes) +
                           " bytes of text once its aliases are copied");
  }

  Events& events_;
  std::size_t made_ = 0;
  std::size_t text_ = 0;  // bytes of scalar and key text made so far, copies included
  std::unordered_map<std::string, Anchored> anchors_;
};

// YAML allows no NUL byte; it is named with its line rather than as a control character.
std::expected<std::vector<Value>, std::string> load_all(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    return std::unexpected("a YAML text cannot hold a NUL byte (line " + std::to_string(line) + ")");
  }
  Events events(text);
  return Builder(events).stream();
}

}  // namespace

std::expected<std::vector<Value>, std::string> read_stream(std::string_view text) {
  auto docs = load_all(text);
  if (!docs) return std::unexpected(docs.error());
  std::erase_if(*docs, [](const Value& v) { return v.is_null(); });
  return docs;
}

std::expected<Value, std::string> read_document(std::string_view text) {
  auto docs = load_all(text);
  if (!docs) return std::unexpected(docs.error());
  if (docs->size() > 1) return std::unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
  if (docs->empty()) return Value();
  return std::move((*docs)[0]);
}

}  // namespace calvorine_index::pack::yaml
