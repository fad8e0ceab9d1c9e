/*
 * Hands each feedback request straight to the function that does the work and passes its value or
 * error text back unchanged. The two picture commands leave the application state unused; limits
 * and format checks belong to the functions called.
 */
#include "feedback/commands.h"

#include "feedback/pictures.h"

namespace calvorine_lib::feedback {

std::expected<FeedbackContext, std::string> feedback_context_command(AppState& state) {
  return feedback_context(state);
}

std::expected<std::string, std::string> read_feedback_image_command(AppState&, std::string path) {
  return read_feedback_image(path);
}

std::expected<std::string, std::string> capture_window_command(AppState&, std::string png) {
  return checked_capture(png);
}

std::expected<SentFeedback, std::string> send_feedback_command(AppState& state, FeedbackDraft report,
                                                               std::vector<std::string> images) {
  return send_feedback(state, report, images);
}

}  // namespace calvorine_lib::feedback
