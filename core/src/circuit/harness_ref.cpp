/*
 * Settles which model a step asks for under a given agent, and sorts the text of a "harness" field
 * into kinds. A ModelChoice holds either one string or a map by agent; lookup and both JSON
 * writers branch on which of the two it is, and the reader decides it from the JSON kind.
 */
#include "circuit/harness_ref.h"

#include <utility>

#include "util/text.h"

namespace calvorine_core::circuit::harness_ref {

std::optional<std::string> ModelChoice::for_harness(std::string_view harness) const {
  std::string_view found;
  if (const auto* one = std::get_if<std::string>(&v)) {
    found = *one;
  } else {
    const auto& by_agent = std::get<1>(v);
    auto it = by_agent.find(std::string(harness));
    if (it == by_agent.end()) return std::nullopt;
    found = it->second;
  }
  // A blank entry counts as no entry: a model of "  " gives none, just as an agent absent from the
  // map does.
  const std::string trimmed = util::trim(found);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

HarnessChoice HarnessChoice::parse(const std::optional<std::string>& field) {
  if (!field) return {};
  const std::string text = util::trim(*field);
  if (text.empty()) return {};
  if (text == "other") return HarnessChoice{Kind::Other, {}};
  // Plain "other" was matched whole above, so "otherwise" falls through to Named. "same_as: build"
  // gives SameAs with "build", while "same_as:" alone is Malformed and keeps its text.
  for (const auto& [prefix, kind] : {std::pair{std::string_view("same_as:"), Kind::SameAs},
                                     std::pair{std::string_view("other_than:"), Kind::OtherThan}}) {
    if (!std::string_view(text).starts_with(prefix)) continue;
    std::string id = util::trim(std::string_view(text).substr(prefix.size()));
    if (id.empty()) return HarnessChoice{Kind::Malformed, text};
    return HarnessChoice{kind, std::move(id)};
  }
  return HarnessChoice{Kind::Named, text};
}

void write_json(std::string& out, const ModelChoice& m) {
  if (const auto* one = std::get_if<std::string>(&m.v)) {
    json::write_string(out, *one);
    return;
  }
  json::write_json(out, std::get<1>(m.v));
}

json::Value to_value(const ModelChoice& m) {
  if (const auto* one = std::get_if<std::string>(&m.v)) return json::Value(*one);
  return json::to_value(std::get<1>(m.v));
}

json::Result<void> read_json(json::Source& src, ModelChoice& out) {
  // Untagged: the whole value is taken first, then matched against the two forms.
  const json::Value held = CV_TRY(src.hold());
  if (held.is_string()) {
    out.v = held.as_string();
    return {};
  }
  if (held.is_object()) {
    std::map<std::string, std::string> by_agent;
    bool all_strings = true;
    for (const auto& [agent, model] : held.as_object()) {
      if (!model.is_string()) {
        all_strings = false;
        break;
      }
      by_agent[agent] = model.as_string();  // a repeated id keeps its last value
    }
    // One value that isn't a string rejects the whole object; an empty object passes and gives an
    // empty map.
    if (all_strings) {
      out.v = std::move(by_agent);
      return {};
    }
  }
  return std::unexpected(src.error("data did not match any variant of untagged enum ModelChoice"));
}

}  // namespace calvorine_core::circuit::harness_ref
