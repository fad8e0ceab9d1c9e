// What a review panel's reviewer is told: the aspects and their checklists, the depth sentence with
// its caps, the quoting of the reader's own instructions, and one panel reviewer's whole brief.
// Pure text builders; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_machine::circuit::review_lane::brief {

enum class Aspect { Correctness, Intent, Security, Performance, Tests, Design, Compat };
enum class Depth { Quick, Standard, Deep };

// The aspect a name means, trimmed, lower-cased, blanks and hyphens read as underscores; none when
// it names no aspect.
std::optional<Aspect> parse_aspect(std::string_view name);
// Trimmed and lower-cased; absent or unknown is standard.
Depth parse_depth(const std::optional<std::string>& depth);
// "correctness", "intent", ...: the tag a finding carries.
std::string_view tag(Aspect aspect);
// "Correctness", "Matches the Case", ...
std::string_view title(Aspect aspect);
// Every aspect once, in the canonical order.
std::vector<Aspect> all_aspects();

std::string checklist(Aspect aspect, bool slices, bool panel);
std::string depth_brief(Depth depth, bool nits);
// Empty when the instructions are blank; else a block that begins with a blank line.
std::string instructions_block(const std::string& instructions, const std::string& suffix);
std::string reviewer_brief(Aspect aspect, Depth depth, bool nits, const std::optional<std::string>& instructions,
                           bool slices);

}  // namespace calvorine_machine::circuit::review_lane::brief
