// Reading the JSON-lines transcripts Claude Code keeps of its sessions: a line's identity, a line as a
// message, and the token usage per model. Pure functions of their text; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data_dir/transcripts.h"

namespace calvorine_machine::harness::claude {

// The line's "uuid" when the line is JSON and that member is a text; it names the line across copies
// of the same transcript.
std::optional<std::string> line_cursor(std::string_view line);

// Any line that is JSON gives a message, even with an empty text; other lines give none.
std::optional<store::transcripts::TranscriptMessage> parse_transcript_line(std::string_view line);

// The usage Claude wrote into one or more transcripts' lines, summed per model, models in the order
// first met. A message repeated over several lines (same message id, else same line uuid) counts once.
store::transcripts::UsageList sum_usage(std::string_view text);

}  // namespace calvorine_machine::harness::claude
