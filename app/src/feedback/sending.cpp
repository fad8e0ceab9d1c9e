/*
 * Builds a feedback report as JSON, uploads it with its pictures as a multipart form and turns
 * each failure into a sentence for the person. send_feedback leads: it decodes the pictures, reads
 * the install id, writes the report, then looks up the account to choose server and token.
 * post_report makes one attempt and keeps transport failures apart from refusals, because only a
 * refusal with status 401 leads to a token renewal and a second attempt. The version text is the
 * one piece of shared state, kept under a mutex. feedback_context gathers the same sender details
 * without uploading.
 */
#include "feedback/sending.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "attachments/attachments.h"
#include "http_client/http.h"
#include "json/record.h"
#include "json/value.h"
#include "json/write.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "session_commands/cloud.h"
#include "util/text.h"
#include <mutex>

namespace calvorine_core::json {
using calvorine_lib::feedback::FeedbackContext;
using calvorine_lib::feedback::FeedbackDraft;
using calvorine_lib::feedback::SentFeedback;
// The strings are the names used in the JSON, which can differ from the members: install_id
// travels as "installId". Renaming a string changes the format, renaming a member does not.
template <>
constexpr auto record<FeedbackDraft> =
    record_def("FeedbackDraft", field("kind", &FeedbackDraft::kind), field("title", &FeedbackDraft::title),
               field("description", &FeedbackDraft::description), field("screen", &FeedbackDraft::screen));
template <>
constexpr auto record<SentFeedback> = record_def("SentFeedback", field("id", &SentFeedback::id));
template <>
constexpr auto record<FeedbackContext> =
    record_def("FeedbackContext", field("installId", &FeedbackContext::install_id),
               field("appVersion", &FeedbackContext::app_version), field("os", &FeedbackContext::os),
               field("email", &FeedbackContext::email));
}  // namespace calvorine_core::json

namespace calvorine_lib::feedback {

CALVORINE_JSON_RECORD_IMPL(FeedbackDraft)
CALVORINE_JSON_RECORD_IMPL(SentFeedback)
CALVORINE_JSON_RECORD_IMPL(FeedbackContext)

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;

namespace {

constexpr std::string_view kPublicEndpoint = "https://feedback.calvorine.app";
constexpr std::string_view kSignInFirst = "Sign in to your Calvorine account first.";

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Strips one pair of matching quotes after trimming. The length test keeps a lone quote character
// from counting as both ends; escapes inside the quotes stay as they are.
std::string unquoted(std::string_view v) {
  std::string s = util::trim(v);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
  return s;
}

// The signed-in account as the registry keeps it: e-mail, server and access token.
struct Account {
  std::optional<std::string> email;
  std::string server_url;
  std::string token;
};

// Has three outcomes: an error when the secret store or the registry fails, an empty optional when
// nobody counts as signed in, or the account. Stored text that is not a JSON object, or has no
// token, counts as signed out, so a caller holding an account can rely on a non-empty token.
std::expected<std::optional<Account>, std::string> signed_in(AppState& state) {
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(secrets.error().display());
  auto text = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_cloud_account(reg.connection(), **secrets); });
  if (!text) return std::unexpected(text.error().display());
  if (!*text) return std::optional<Account>{};
  auto v = json::parse(**text);
  if (!v || !v->is_object()) return std::optional<Account>{};
  // A missing member and one of another type are treated alike, as absent.
  auto str = [&](std::string_view k) -> std::optional<std::string> {
    const json::Value* m = v->find(k);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
  };
  Account a{str("email"), str("serverUrl").value_or(""), str("token").value_or("")};
  if (a.token.empty()) return std::optional<Account>{};
  return std::optional<Account>(std::move(a));
}

std::expected<std::string, std::string> install_id(AppState& state) {
  auto id = state.with_registry(
      [&](store::Registry& reg) { return store::registry::feedback_install_id(reg.connection()); });
  if (!id) return std::unexpected(id.error().display());
  return *id;
}

// Calls can come from several worker threads, so both reader and writer lock, and the reader
// returns a copy rather than a reference.
std::mutex g_version_mutex;
std::string g_version = "0.0.0";  // guarded by g_version_mutex

// The variant has just two alternatives, so once Transport is ruled out the get cannot throw.
std::string answer_text(const SendError& e) {
  if (const auto* t = std::get_if<Transport>(&e)) return "Could not reach the server: " + t->detail;
  return std::get<Refused>(e).message;
}

// A success or a transport failure is never a match, whatever status is asked for.
bool refused_with(const std::expected<SentFeedback, SendError>& r, std::uint16_t status) {
  if (r) return false;
  const auto* refused = std::get_if<Refused>(&r.error());
  return refused != nullptr && refused->status == status;
}

}  // namespace

void set_app_version(std::string version) {
  std::lock_guard lock(g_version_mutex);
  g_version = std::move(version);
}

std::string app_version() {
  std::lock_guard lock(g_version_mutex);
  return g_version;
}

std::string report_json(const FeedbackDraft& draft, std::string_view install_id, std::string_view app_version,
                        std::string_view os) {
  // Written member by member: the service reads them in this order.
  std::string out = "{";
  auto text = [&](std::string_view key, std::string_view value, bool comma) {
    json::write_key(out, key, comma);
    json::write_string(out, value);
  };
  // The first member of each object passes false for the comma and the later ones true; a new
  // optional member must not come first, or the commas go wrong.
  text("kind", draft.kind, false);
  text("title", util::trim(draft.title), true);
  const std::string description = draft.description ? util::trim(*draft.description) : std::string();
  if (!description.empty()) text("description", description, true);
  text("installId", install_id, true);
  json::write_key(out, "diagnostics", true);
  out += "{";
  text("appVersion", app_version, false);
  text("os", os, true);
  // Unlike the description, a screen text that is present but empty is still written.
  if (draft.screen) text("screen", *draft.screen, true);
  out += "}}";
  return out;
}

// The service's own wording wins over the fixed sentences. A body that is not JSON, is not an
// object, or has a missing, non-text or blank message falls through to the status; a 503 then
// reads "The server refused the report (503)."
std::string refusal_message(std::uint16_t status, std::string_view body) {
  if (auto v = json::parse(body); v && v->is_object()) {
    if (const json::Value* m = v->find("message"); m != nullptr && m->is_string()) {
      std::string text = util::trim(m->as_string());
      if (!text.empty()) return text;
    }
  }
  switch (status) {
    case 401: return "Your session has expired. Sign in again, or sign out to send anonymously.";
    case 404: return "Feedback is not available on this server.";
    case 413: return "A screenshot is too large to send.";
    case 429: return "Too many reports for now. Try again later.";
    default: return "The server refused the report (" + std::to_string(status) + ").";
  }
}

// Makes a single attempt with no retry, so the caller decides what a 401 means. The images are raw
// bytes here, already decoded from Base64.
std::expected<SentFeedback, SendError> post_report(std::string_view base_url, const std::string& report,
                                                   const std::optional<std::string>& token,
                                                   const std::vector<std::string>& images) {
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest request;
  request.url = base + "/feedback";
  // The feedback service names no bound: this keeps a silent server from holding a worker for ever.
  request.timeout_seconds = 300;
  request.form.push_back(net::FormPart{"report", report, "application/json", std::nullopt});
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string& bytes = images[i];
    // The length is tested first so that the three indexed bytes exist. The cast matters where
    // char is signed: 0xFF would otherwise compare as -1.
    const bool jpeg = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
    // Names count from 1 over all pictures whatever their type, so a JPEG followed by a PNG gives
    // "screenshot-1.jpg" and "screenshot-2.png".
    request.form.push_back(net::FormPart{"image", bytes, jpeg ? "image/jpeg" : "image/png",
                                         "screenshot-" + std::to_string(i + 1) + (jpeg ? ".jpg" : ".png")});
  }
  if (token) request.headers.push_back("Authorization: Bearer " + *token);
  const net::HttpExchange sent = net::exchange(request);
  // Status 0 stands for no HTTP answer at all, so it must be handled before the range test, which
  // would report it as a refusal.
  if (sent.status == 0) return std::unexpected(Transport{sent.fault_detail.value_or("no answer")});
  // Anything outside 200 to 299 is a refusal, so a redirect status that reaches this point counts
  // as one too.
  if (sent.status < 200 || sent.status > 299) {
    const auto status = static_cast<std::uint16_t>(sent.status);
    return std::unexpected(Refused{refusal_message(status, sent.body), status});
  }
  // A success status alone is not enough: a fault reported beside it still makes the attempt a
  // transport failure, and the body is not parsed.
  if (sent.fault) return std::unexpected(Transport{*sent.fault_detail});
  auto parsed = json::from_text<SentFeedback>(sent.body);
  if (!parsed) return std::unexpected(Transport{"error decoding response body: " + parsed.error().message()});
  return *parsed;
}

// The variable is read on each call. A value of only blanks or slashes ends up empty and falls
// back to the public endpoint.
std::string signed_out_server() {
  if (const char* env = std::getenv("CALVORINE_FEEDBACK_URL"); env != nullptr) {
    std::string url = util::trim(env);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!url.empty()) return url;
  }
  return std::string(kPublicEndpoint);
}

// Reads KEY=value lines and lets the last occurrence of a key win. NAME="Debian GNU/Linux",
// VERSION_ID="12" and VERSION_CODENAME=bookworm give "Debian GNU/Linux 12 (bookworm)"; an empty
// text with "x86_64" gives "Linux (x86_64)".
std::string os_label_from(std::string_view os_release, std::string_view arch) {
  std::string name, version, codename;
  std::istringstream lines{std::string(os_release)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    const std::string key = util::trim(std::string_view(line).substr(0, eq));
    const std::string value = unquoted(std::string_view(line).substr(eq + 1));
    if (key == "NAME") name = value;
    else if (key == "VERSION_ID") version = value;
    else if (key == "VERSION_CODENAME") codename = value;
  }
  if (name.empty()) name = "Linux";
  std::string label = name;
  if (!version.empty()) label += " " + version;
  return label + " (" + (codename.empty() ? std::string(arch) : codename) + ")";
}

// The first file that opens settles the label, even when it holds none of the keys; the second is
// tried only if the first cannot be opened.
std::string os_label() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    return os_label_from(text.str(), kArch);
  }
  return os_label_from("", kArch);
}

std::expected<SentFeedback, std::string> send_feedback(AppState& state, const FeedbackDraft& draft,
                                                       const std::vector<std::string>& images) {
  std::vector<std::string> pictures;
  pictures.reserve(images.size());
  // All pictures are decoded before anything is read from the registry or sent, so one bad picture
  // stops the whole report.
  for (const auto& text : images) {
    auto bytes = commands::base64_decode(text);
    if (!bytes) return std::unexpected("A screenshot could not be read: " + bytes.error());
    pictures.push_back(std::move(*bytes));
  }
  const std::string id = CV_TRY(install_id(state));
  // Built once, so a repeat after a renewal sends the same document.
  const std::string report = report_json(draft, id, app_version(), os_label());
  auto account = CV_TRY(signed_in(state));
  if (!account) {
    auto sent = post_report(signed_out_server(), report, std::nullopt, pictures);
    if (!sent) return std::unexpected(answer_text(sent.error()));
    return *sent;
  }
  auto first = post_report(account->server_url, report, account->token, pictures);
  // The order of the test matters: the renewal runs only after a 401. If it fails, the first
  // attempt's refusal is what the person sees.
  if (!refused_with(first, 401) || !session_commands::refresh_access_token()) {
    if (!first) return std::unexpected(answer_text(first.error()));
    return *first;
  }
  // The account in hand still carries the refused token, so it is read again; it may also be gone
  // by now, which becomes a request to sign in.
  auto renewed = CV_TRY(signed_in(state));
  if (!renewed) return std::unexpected(std::string(kSignInFirst));
  auto again = post_report(renewed->server_url, report, renewed->token, pictures);
  if (!again) return std::unexpected(answer_text(again.error()));
  return *again;
}

std::expected<FeedbackContext, std::string> feedback_context(AppState& state) {
  FeedbackContext context;
  context.install_id = CV_TRY(install_id(state));
  auto account = CV_TRY(signed_in(state));
  // The e-mail stays null when signed out, and also when the stored account has none.
  if (account) context.email = account->email;
  context.app_version = app_version();
  context.os = os_label();
  return context;
}

}  // namespace calvorine_lib::feedback
