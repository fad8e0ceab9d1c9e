// Sending the person's feedback reports: the report document, its multipart upload to the feedback
// service (the account's server when signed in, the public endpoint otherwise), the refusal texts,
// the operating-system label and the dialog's context. Blocking calls for job workers; the registry
// is held only while the install id is read, never during an upload.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "state/common.h"

namespace calvorine_lib::feedback {

using commands::AppState;

// The program's version that reports and the context carry; the entry installs it at start.
void set_app_version(std::string version);
std::string app_version();

// The report as the dialog hands it over.
struct FeedbackDraft {
  std::string kind;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> screen;
  bool operator==(const FeedbackDraft&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FeedbackDraft)

// The service's answer to an accepted report.
struct SentFeedback {
  std::string id;
  bool operator==(const SentFeedback&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SentFeedback)

// What the dialog shows about the sender; "email" is null when nobody is signed in.
struct FeedbackContext {
  std::string install_id;
  std::string app_version;
  std::string os;
  std::optional<std::string> email;
  bool operator==(const FeedbackContext&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FeedbackContext)

// Why one upload failed: the request could not be made or its answer used (the client's text), or
// the service refused it (the message for the person, and the status).
struct Transport {
  std::string detail;
};
struct Refused {
  std::string message;
  std::uint16_t status = 0;
};
using SendError = std::variant<Transport, Refused>;

// The compact report document: kind, trimmed title, trimmed description (left out when blank),
// install id, and diagnostics with the version, the OS label and the screen text when given.
std::string report_json(const FeedbackDraft& draft, std::string_view install_id, std::string_view app_version,
                        std::string_view os);
// The body's own trimmed "message", else the sentence for the status.
std::string refusal_message(std::uint16_t status, std::string_view body);
// POST {base}/feedback: the "report" part, then one "image" part per picture (JPEG by its first
// bytes, else PNG); a Bearer header only with a token.
std::expected<SentFeedback, SendError> post_report(std::string_view base_url, const std::string& report,
                                                   const std::optional<std::string>& token,
                                                   const std::vector<std::string>& images);
// CALVORINE_FEEDBACK_URL trimmed of blanks and trailing "/", else the public endpoint.
std::string signed_out_server();

// "{name} {version} ({code name})" from an os-release text; the architecture stands in for a
// missing code name, and "Linux" for a missing name.
std::string os_label_from(std::string_view os_release, std::string_view arch);
// From /etc/os-release (else /usr/lib/os-release) and the architecture this program was built for.
std::string os_label();

// Decodes the pictures (standard Base64), then uploads once, or as the signed-in account with one
// renewal and repeat on a 401. The error is the text for the person.
std::expected<SentFeedback, std::string> send_feedback(AppState& state, const FeedbackDraft& draft,
                                                       const std::vector<std::string>& images);
std::expected<FeedbackContext, std::string> feedback_context(AppState& state);

}  // namespace calvorine_lib::feedback
