#include "yaml_text/yaml.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace calvorine_index::pack::yaml {
namespace {

using calvorine_core::json::Array;
using calvorine_core::json::Object;

// Aliases share nodes, so a small text can stand for a huge value: the conversion stops here.
constexpr std::size_t kMaxValues = 100'000;
constexpr int kMaxDepth = 200;

std::string where(const YAML::Mark& m) {
  if (m.is_null()) return "";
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

struct Converter {
  std::size_t made = 0;

  std::expected<Value, std::string> convert(const YAML::Node& node, int depth) {
    if (++made > kMaxValues) return std::unexpected("the document holds more than " + std::to_string(kMaxValues) + " values");
    if (depth > kMaxDepth) return std::unexpected("nesting deeper than " + std::to_string(kMaxDepth) + where(node.Mark()));
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Value();
      case YAML::NodeType::Scalar:
        // A quoted scalar carries the tag "!": always text.
        if (node.Tag() == "!") return Value(node.Scalar());
        if (node.Tag() == "tag:yaml.org,2002:str" || node.Tag() == "!!str") return Value(node.Scalar());
        return plain_scalar(node.Scalar());
      case YAML::NodeType::Sequence: {
        Array out;
        for (const auto& item : node) {
          auto v = convert(item, depth + 1);
          if (!v) return v;
          out.push_back(std::move(*v));
        }
        return Value(std::move(out));
      }
      case YAML::NodeType::Map: {
        Object members;
        for (const auto& kv : node) {
          if (!kv.first.IsScalar()) return std::unexpected("a mapping key must be text" + where(kv.first.Mark()));
          std::string key = kv.first.Scalar();
          for (const auto& [k, _] : members) {
            if (k == key) return std::unexpected("duplicate key `" + key + "`" + where(kv.first.Mark()));
          }
          auto v = convert(kv.second, depth + 1);
          if (!v) return v;
          members.emplace_back(std::move(key), std::move(*v));
        }
        return Value::object(std::move(members));
      }
    }
    return Value();
  }
};

std::string reader_message(const YAML::Exception& e) {
  std::string msg = e.msg;
  return msg + where(e.mark);
}

// The YAML library loops for ever, taking memory, on a ',' that stands where a node should begin
// outside any flow collection (",", "- a\n,", "&x ,"), and on one right after a flow collection
// that stands alone as a document ("{},", "[1] ,", and a quoted scalar: "\"}\","). No plain scalar
// may begin with ',', and nothing but a comment or ':' may follow a flow collection or a quoted
// scalar outside a flow collection, so such a comma is never valid: it is found here first, outside
// quotes, comments and flow collections, at the start of a line, right after a tag, an anchor or
// "---", or after the bracket or quote that closed an outermost node. The line number; none when clean.
std::optional<std::size_t> stray_comma(std::string_view text) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  int depth = 0;
  // Where the outermost flow collection last closed, if nothing but blanks has followed it since.
  std::optional<std::size_t> closed;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      continue;
    }
    const bool token_start = i == line_start || text[i - 1] == ' ' || text[i - 1] == '\t';
    if (c == '#' && token_start) {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    // A quote right after a closed quoted scalar starts another one for the library too ("''\"\",").
    const bool after_quoted = closed && *closed + 1 == i && (text[*closed] == '"' || text[*closed] == '\'');
    if ((c == '"' || c == '\'') && (token_start || after_quoted)) {
      closed.reset();
      for (++i; i < text.size(); ++i) {
        if (text[i] == '\n') ++line, line_start = i + 1;
        if (c == '"' && text[i] == '\\') {
          ++i;
          continue;
        }
        if (text[i] != c) continue;
        if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
          ++i;
          continue;
        }
        break;
      }
      // A quoted scalar closed outside any flow collection is a whole node, as a closed collection is.
      if (depth == 0) closed = i;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0 && --depth == 0) {
      closed = i;
      continue;
    }
    if (c == ',' && depth == 0 && closed && text.substr(*closed + 1, i - *closed - 1).find_first_not_of(" \t") == std::string_view::npos) {
      return line;
    }
    if (c != ' ' && c != '\t') closed.reset();
    if (c != ',' || depth > 0) continue;
    // What stands before the comma on its line: nothing, or a last word that is a tag, an anchor or "---".
    std::string_view before = text.substr(line_start, i - line_start);
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
    const std::size_t cut = before.find_last_of(" \t");
    const std::string_view word = cut == std::string_view::npos ? before : before.substr(cut + 1);
    if (word.empty() || word.front() == '!' || word.front() == '&' || word == "---" || word == "-" || word == "?" ||
        word == ":") {
      return line;
    }
  }
  return std::nullopt;
}

// Every text goes through the NUL and comma checks before the library sees it. YAML allows no
// NUL byte, and the library reads one as an end of the text in some places and not in others: at
// the start of a line before a ',' ("\0,") it looped for ever as it does on a stray comma.
std::expected<std::vector<YAML::Node>, std::string> load_all(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    return std::unexpected("a YAML text cannot hold a NUL byte (line " + std::to_string(line) + ")");
  }
  if (auto at = stray_comma(text)) {
    return std::unexpected("a node cannot begin with ',' (line " + std::to_string(*at) + ")");
  }
  try {
    return YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    return std::unexpected(reader_message(e));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<std::vector<Value>, std::string> read_stream(std::string_view text) {
  auto docs = load_all(text);
  if (!docs) return std::unexpected(docs.error());
  std::vector<Value> out;
  Converter c;
  for (const auto& d : *docs) {
    auto v = c.convert(d, 0);
    if (!v) return std::unexpected(v.error());
    if (v->is_null()) continue;
    out.push_back(std::move(*v));
  }
  return out;
}

std::expected<Value, std::string> read_document(std::string_view text) {
  auto docs = load_all(text);
  if (!docs) return std::unexpected(docs.error());
  if (docs->size() > 1) return std::unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
  if (docs->empty()) return Value();
  return Converter{}.convert((*docs)[0], 0);
}

}  // namespace calvorine_index::pack::yaml
