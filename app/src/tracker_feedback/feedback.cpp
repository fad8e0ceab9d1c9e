/*
 * Reaches a feedback-reports server over HTTP and presents its reports as remote issues. The
 * server text taken from a pasted key names both the entry in the credential store and the host of
 * the base URL. A tracker comes from with_key or create; its calls check any id first, run their
 * request through send inside guarded, and turn the answer into issues, raw bytes or nothing.
 * Searches fetch the full list and filter it here, not on the server. The reference, base URL and
 * key are fixed at construction, so the const methods share no changing state.
 */
#include "tracker_feedback/feedback.h"

#include <exception>

#include "refusal_texts/texts_trackers.h"
#include "json/codec.h"
#include "json/source.h"
#include "http_client/http.h"
#include "secrets/secret_store.h"
#include "util/text.h"

namespace calvorine_lib::tracker::feedback {

namespace texts = commands::texts;
namespace util = calvorine_core::util;

namespace {

constexpr long kTimeoutSeconds = 30;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// The host of a server text: "[…]" for an IPv6 address, else everything before the first ":".
std::string_view host_part(std::string_view server) {
  // The brackets stay in the result, because with_key compares it with "[::1]". A text whose
  // bracket never closes comes back whole; it matches no loopback name and so gets https, and
  // plain_authority then refuses it.
  if (server.starts_with('[')) {
    const auto close = server.find(']');
    return close == std::string_view::npos ? server : server.substr(0, close + 1);
  }
  return server.substr(0, server.find(':'));
}

// A server text is put into a URL whole, so only a plain host (name, IPv4 or bracketed IPv6) with an
// optional numeric port may go there: anything else ("localhost:1@elsewhere", a "?" or a line break)
// could send the key somewhere its text does not name, or over plain HTTP to a remote host.
bool plain_authority(std::string_view server) {
  std::string_view rest;
  if (server.starts_with('[')) {
    const auto close = server.find(']');
    // Refuses a missing "]" and the empty "[]". For "[::1]:8080" the bracket closes at index 4,
    // "::1" is checked character by character, and ":8080" is left over as the port part.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : server.substr(1, close - 1)) {
      if (!is_hex(c) && c != ':' && c != '.') return false;
    }
    rest = server.substr(close + 1);
  } else {
    const auto colon = server.find(':');
    const std::string_view host = server.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host) {
      if (!is_id_char(c) && c != '.') return false;
    }
    rest = colon == std::string_view::npos ? std::string_view() : server.substr(colon);
  }
  if (rest.empty()) return true;
  // What follows the host must be a colon and one to five digits, hence a size from 2 to 6. A bare
  // "host:" is refused.
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

enum class Method : std::uint8_t { Get, Post };

// One answer whose status was 2xx; `body_error` says why its body could not be read in full.
struct Answer {
  std::string body;
  std::optional<std::string> body_error;
};

// The query's words, split at runs of Unicode white space and fully lower-cased.
std::vector<std::string> words_of(std::string_view query) {
  std::vector<std::string> words;
  for (const auto word : util::words(query)) words.push_back(util::lower_full(word));
  return words;
}

// The label filter of a "label:" query, or none: any other query lets everything through.
std::optional<std::string> label_filter(std::string_view query) {
  // The prefix must be lower-case, and all that follows it is one label, spaces included:
  // `label:"Needs Info"` gives `needs info`. Only quotes at the two ends are dropped.
  const std::string trimmed = util::trim(query);
  if (!trimmed.starts_with("label:")) return std::nullopt;
  std::string rest = util::trim(std::string_view(trimmed).substr(6));
  const auto first = rest.find_first_not_of('"');
  // A filter that is empty, or made of quotes alone, is still a filter: search_open then keeps
  // only reports that carry an empty label, whereas nullopt keeps them all.
  if (first == std::string::npos) return std::string();
  const auto last = rest.find_last_not_of('"');
  return util::ascii_lower(rest.substr(first, last - first + 1));
}

FeedbackResult<std::shared_ptr<secrets::SecretStore>> open_store() {
  auto store = secrets::default_store();
  if (!store) return std::unexpected(texts::credential_store_unopened(store.error().message()));
  return *store;
}

}  // namespace

FeedbackResult<std::string> host_of(std::string_view key) {
  const std::string text = util::trim(key);
  const auto refusal = [] { return std::unexpected(texts::not_a_feedback_key(kKeyPrefix)); };
  if (text.size() < kKeyPrefix.size() || !text.starts_with(kKeyPrefix)) return refusal();
  const std::string_view rest = std::string_view(text).substr(kKeyPrefix.size());
  // Splits at the last "_", since the server text may contain underscores itself while the hex
  // secret cannot: "vrz_my_host:8443_" plus 64 hex digits gives "my_host:8443". The stricter check
  // of the host waits until send.
  const auto split = rest.rfind('_');
  if (split == std::string_view::npos) return refusal();
  const std::string_view server = rest.substr(0, split);
  const std::string_view secret = rest.substr(split + 1);
  if (server.empty() || server.find('/') != std::string_view::npos) return refusal();
  if (secret.size() != 64) return refusal();
  for (char c : secret) {
    if (!is_hex(c)) return refusal();
  }
  return std::string(server);
}

FeedbackResult<std::string> report_id(std::string_view key) {
  std::string id = util::trim(key);
  if (id.empty()) return std::unexpected(texts::not_a_report_id(id));
  // Callers put the result straight into a URL path. With "/", ".", "?" and "%" refused, it stays
  // a single path segment and cannot alter the rest of the address.
  for (char c : id) {
    if (!is_id_char(c)) return std::unexpected(texts::not_a_report_id(id));
  }
  return id;
}

namespace keys {

// Tells two outcomes apart: an error means the store could not be opened or read, while a
// successful empty optional means no key is stored for this server. create words the second case
// itself.
FeedbackResult<std::optional<std::string>> load(std::string_view server) {
  auto store = CV_TRY(open_store());
  auto key = store->get(kKeyService, server);
  if (!key) return std::unexpected(texts::key_unread(key.error().message()));
  return std::move(*key);
}

FeedbackResult<void> save(std::string_view server, std::string_view key) {
  auto store = CV_TRY(open_store());
  auto saved = store->set(kKeyService, server, key);
  if (!saved) return std::unexpected(texts::key_unsaved(saved.error().message()));
  return {};
}

FeedbackResult<void> forget(std::string_view server) {
  auto store = CV_TRY(open_store());
  auto erased = store->erase(kKeyService, server);
  if (!erased) return std::unexpected(texts::key_unremoved(erased.error().message()));
  return {};
}

}  // namespace keys

namespace {

// One authorised request, run to its end on the calling thread. Only a 2xx status gives an answer;
// a fault while its body arrived is handed back with it, for the caller to word.
FeedbackResult<Answer> send(const TrackerRef& ref, const std::string& base_url, const std::string& key, Method method,
                            const std::string& path) {
  const std::string& server = ref.reference;
  // Must come before the request is built, so that the key is never attached to an address that
  // failed the check.
  if (!plain_authority(server)) {
    return std::unexpected(texts::unreachable(server, "the server is not a plain host name with an optional port"));
  }
  net::HttpRequest request;
  request.url = base_url + path;
  request.headers = {"Authorization: Bearer " + key};
  // An empty POST must not announce a form body.
  if (method == Method::Post) {
    request.headers.emplace_back("Content-Type:");
    request.post_body = std::string();
  }
  request.timeout_seconds = kTimeoutSeconds;
  // The body is kept only for a successful answer; a refused one stops the transfer unread.
  request.read_refused_body = false;
  net::HttpExchange sent = net::exchange(request);
  if (!sent.started) return std::unexpected(texts::request_unstarted(sent.fault.value_or(std::string())));
  const long status = sent.status;
  const std::string why = sent.fault_detail.value_or(std::string());
  // No status at all: the exchange itself failed.
  if (status == 0) return std::unexpected(texts::unreachable(server, why));
  // These two statuses get texts of their own, so they are tested before the general refusal of
  // anything outside 200 to 299.
  if (status == 404) return std::unexpected(texts::no_such_report(server));
  if (status == 401) return std::unexpected(texts::key_refused(server));
  if (status < 200 || status > 299) return std::unexpected(texts::server_answered(server, net::status_text(status)));
  Answer answer{std::move(sent.body), std::nullopt};
  // The status already says the server accepted the request, so a broken body is not an error
  // here. get_json and attachment refuse such an answer with their own texts; post ignores it,
  // because it needs no body.
  if (sent.fault) answer.body_error = why;
  return answer;
}

}  // namespace

FeedbackTracker FeedbackTracker::with_key(TrackerRef ref, std::string key) {
  const std::string_view host = host_part(ref.reference);
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  std::string base = std::string(loopback ? "http" : "https") + "://" + ref.reference;
  return FeedbackTracker(std::move(ref), std::move(base), util::trim(key));
}

FeedbackResult<FeedbackTracker> FeedbackTracker::create(TrackerRef ref) {
  auto key = CV_TRY(keys::load(ref.reference));
  if (!key) return std::unexpected(texts::no_feedback_key(ref.reference));
  return with_key(std::move(ref), std::move(*key));
}

store::tracker::Capabilities FeedbackTracker::capabilities() const {
  store::tracker::Capabilities caps;
  caps.labels = true;
  return caps;
}

namespace {

// Runs one request; a throw inside it (the C++ form of a crashed request) becomes an error text.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  // The callable must return an expected whose error is a string, since the catch branch returns
  // one. Ordinary errors pass through unchanged.
  try {
    return f();
  } catch (...) {
    return std::unexpected(std::string(texts::kFeedbackRequestPanicked));
  }
}

template <class T>
FeedbackResult<T> get_json(const TrackerRef& ref, const std::string& base_url, const std::string& key,
                           const std::string& path) {
  auto answer = CV_TRY(send(ref, base_url, key, Method::Get, path));
  // Tested before decoding, so a body cut short is reported as the transfer fault it is and not as
  // malformed JSON.
  if (answer.body_error) return std::unexpected(texts::server_unreadable(ref.reference, *answer.body_error));
  auto decoded = calvorine_core::json::from_text<T>(answer.body);
  if (!decoded) return std::unexpected(texts::server_unreadable(ref.reference, decoded.error().display()));
  return std::move(*decoded);
}

FeedbackResult<void> post(const TrackerRef& ref, const std::string& base_url, const std::string& key,
                          const std::string& path) {
  CV_TRY(send(ref, base_url, key, Method::Post, path));
  return {};
}

}  // namespace

FeedbackResult<std::vector<RemoteIssue>> FeedbackTracker::all_reports() const {
  // Fetches the complete list on each call and caches nothing; check and both searches rest on it.
  // The base URL is handed to into_remote for every report.
  auto list = CV_TRY(guarded([&] { return get_json<ReportList>(ref_, base_url_, key_, "/feedback/reports"); }));
  std::vector<RemoteIssue> issues;
  issues.reserve(list.reports.size());
  for (const auto& report : list.reports) issues.push_back(report.into_remote(base_url_));
  return issues;
}

FeedbackResult<void> FeedbackTracker::check() const {
  // Runs the full listing and drops it, so an answer that cannot be decoded fails the check just
  // as a refused key does.
  CV_TRY(all_reports());
  return {};
}

FeedbackResult<RemoteIssue> FeedbackTracker::fetch(std::string_view key) const {
  const std::string id = CV_TRY(report_id(key));
  auto report = CV_TRY(guarded([&] { return get_json<Report>(ref_, base_url_, key_, "/feedback/reports/" + id); }));
  return report.into_remote(base_url_);
}

FeedbackResult<std::vector<RemoteIssue>> FeedbackTracker::changed_since(std::int64_t) const {
  return std::vector<RemoteIssue>{};
}

FeedbackResult<std::vector<RemoteIssue>> FeedbackTracker::search_open(std::string_view query,
                                                                      std::uint32_t limit) const {
  const std::optional<std::string> filter = label_filter(query);
  auto issues = CV_TRY(all_reports());
  std::vector<RemoteIssue> kept;
  for (auto& issue : issues) {
    // The limit counts reports that were kept, not reports looked at. With a limit of 0 the list
    // is still fetched and the result is empty.
    if (kept.size() >= limit) break;
    if (filter) {
      bool carries = false;
      for (const auto& label : issue.labels) {
        if (label.size() == filter->size() && util::ascii_equal_ignore_case(label, *filter)) carries = true;
      }
      if (!carries) continue;
    }
    kept.push_back(std::move(issue));
  }
  return kept;
}

FeedbackResult<std::vector<RemoteIssue>> FeedbackTracker::search(std::string_view query, std::uint32_t limit) const {
  const std::vector<std::string> words = words_of(query);
  auto issues = CV_TRY(all_reports());
  std::vector<RemoteIssue> kept;
  for (auto& issue : issues) {
    if (kept.size() >= limit) break;
    // Lower-cased by the same function as the query's words, so both sides compare alike. The
    // space between title and body stops a word from matching across the seam. Words match as
    // substrings, and a query without words keeps every report up to the limit.
    const std::string text = util::lower_full(issue.title + " " + issue.body);
    bool all = true;
    for (const auto& w : words) {
      if (text.find(w) == std::string::npos) all = false;
    }
    if (all) kept.push_back(std::move(issue));
  }
  return kept;
}

FeedbackResult<std::vector<std::string>> FeedbackTracker::missing_labels(const std::vector<std::string>&) const {
  return std::vector<std::string>{};
}

FeedbackResult<void> FeedbackTracker::create_labels(const std::vector<NewLabel>&) const { return {}; }

FeedbackResult<RemoteIssue> FeedbackTracker::create(const IssueDraft&) const {
  return std::unexpected(std::string(texts::kReportsAreSentFromTheApp));
}

FeedbackResult<void> FeedbackTracker::apply(std::string_view key, std::optional<bool> open) const {
  // Returns before the id is checked, so a patch that leaves `open` unset succeeds whatever the
  // key is.
  if (!open) return {};
  const std::string id = CV_TRY(report_id(key));
  const std::string path = "/feedback/reports/" + id + "/" + (*open ? "reopen" : "resolve");
  return guarded([&] { return post(ref_, base_url_, key_, path); });
}

FeedbackResult<std::string> FeedbackTracker::comment(std::string_view, std::string_view) const {
  return std::unexpected(std::string(texts::kReportsCarryNoComments));
}

FeedbackResult<std::string> FeedbackTracker::viewer() const { return std::string(); }

FeedbackResult<std::string> FeedbackTracker::attachment(std::string_view key,
                                                        const RemoteAttachment& attachment) const {
  const std::string id = CV_TRY(report_id(key));
  // The image id also becomes part of the path, so it passes the same character check as the
  // report id.
  const std::string image = CV_TRY(report_id(attachment.id));
  // The return type is spelled out because the lambda returns both an unexpected and a string,
  // which deduction could not reconcile. The body is handed back as raw bytes, undecoded.
  return guarded([&]() -> FeedbackResult<std::string> {
    auto answer = CV_TRY(send(ref_, base_url_, key_, Method::Get, "/feedback/reports/" + id + "/images/" + image));
    if (answer.body_error) return std::unexpected(texts::download_failed(attachment.name, *answer.body_error));
    return std::move(answer.body);
  });
}

FeedbackResult<void> FeedbackTracker::dismiss(std::string_view key) const {
  const std::string id = CV_TRY(report_id(key));
  return guarded([&] { return post(ref_, base_url_, key_, "/feedback/reports/" + id + "/dismiss"); });
}

}  // namespace calvorine_lib::tracker::feedback
