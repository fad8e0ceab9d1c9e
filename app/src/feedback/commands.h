// The feedback dialog's commands: its context, an attached image, the page's capture of its own
// view and sending the report. Each runs on a job worker; none keeps state.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "feedback/sending.h"
#include "json/value.h"

namespace calvorine_lib::feedback {

std::expected<FeedbackContext, std::string> feedback_context_command(AppState& state);
std::expected<std::string, std::string> read_feedback_image_command(AppState& state, std::string path);
// The page takes the picture of its own view (there is no native window to snapshot) and hands
// it over as "png"; the answer is the same picture checked, in canonical Base64.
std::expected<std::string, std::string> capture_window_command(AppState& state, std::string png);
std::expected<SentFeedback, std::string> send_feedback_command(AppState& state, FeedbackDraft report,
                                                               std::vector<std::string> images);

}  // namespace calvorine_lib::feedback
