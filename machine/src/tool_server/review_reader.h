// The reader-tool dispatch of a Review session: a tool name matched to its handler over the
// session's binding and its own copy of the entry, the transcript of a Slice's task, and drawing
// the session's Overlay on the reader's Code Map. The tool server's request threads; each call
// holds no lock of its own (the registry locks itself for one read or one store).
#pragma once

#include <optional>
#include <string>

#include "case_tools/reader_tools.h"
#include "json/value.h"
#include "tool_server/review_sessions.h"

namespace calvorine_machine::mcp {
class McpState;
}

namespace calvorine_machine::mcp::review {

// Whether `name`, compared exactly, is one of the reader tools `call` answers.
bool is_reader_tool(std::string_view name);
// None when the name is no reader tool's; the handler's answer otherwise.
std::optional<Refusable<std::string>> call(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                           const ReviewEntry& entry, std::string_view name,
                                           const calvorine_core::json::Value& arguments);
// The last lines of the transcript of the session that made a Slice's task.
Refusable<std::string> get_slice_transcript(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                            const calvorine_core::json::Value& arguments);
// Reads and checks the Overlay, stores it as the session's one Overlay and tells the windows
// ("review-session://changed" with the session's id).
Refusable<std::string> draw_overlay(McpState& state, ReviewSessions& sessions, const TaskScope& scope,
                                    const calvorine_core::json::Value& arguments);

}  // namespace calvorine_machine::mcp::review
