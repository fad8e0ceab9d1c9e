// Pack YAML read into generic values: mappings keyed by text and ordered by key bytes, a key
// repeated within one mapping refused, documents that are empty or null skipped in a stream.
// Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace calvorine_index::pack::yaml {

using calvorine_core::json::Value;

// Exactly one document (an empty text reads as null); the error is the reader's message.
std::expected<Value, std::string> read_document(std::string_view text);
// A stream of documents, in order, without the empty and null ones.
std::expected<std::vector<Value>, std::string> read_stream(std::string_view text);

}  // namespace calvorine_index::pack::yaml
