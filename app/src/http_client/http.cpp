/*
 * Runs one blocking HTTP transfer per call on a fresh libcurl handle, and holds two text helpers,
 * for URL parts and for statuses. A request is turned into libcurl options; during the transfer
 * libcurl calls back into this code, which gathers the body in a Sink on the caller's stack and
 * polls an optional flag to stop early. Status, body and fault then move into the result, so a
 * failed transfer comes back as a value.
 */
#include "http_client/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace calvorine_lib::net {

namespace {

// Exchanges may start on several threads at once; the flag lets one of them run libcurl's global
// set-up while the others wait for it to finish.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State that collect keeps across its calls for one transfer. exchange fills it by position, so a
// change of field order must be made there too.
struct Sink {
  CURL* curl = nullptr;
  bool read_refused_body = true;
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  bool too_large = false;
  std::string body;
};

// libcurl calls this for each piece of the body. Returning a count other than the one it passed
// makes libcurl end the transfer with a write error, which is how both early stops below work.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (!sink->read_refused_body) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    // The status is known before body bytes arrive. Stopping here means the result carries a fault
    // as well as the status, and a 3xx answer counts as refused too.
    if (status < 200 || status > 299) return 0;
  }
  // Tested before appending, so a body of exactly the bound is accepted: with a bound of 10 and 8
  // bytes held, 2 more fit and 3 more do not. This also covers answers that declare no length.
  if (sink->body.size() + size * count > sink->max_body_bytes) {
    sink->too_large = true;
    std::string().swap(sink->body);
    return 0;
  }
  sink->body.append(data, size * count);
  return size * count;
}

// The variable's value, or none when it is unset or empty (an empty one names no file).
const char* trust_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Called about once a second while a transfer waits, and whenever data moves.
int abort_requested(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

HttpExchange exchange(const HttpRequest& request) {
  HttpExchange out;
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    out.fault = out.fault_detail = "the HTTP client could not be built";
    return out;
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) {
    // A failed append returns null and leaves the old list as it was, so the result is held apart
    // until checked; assigning it straight to headers would lose the entries still to be freed.
    curl_slist* next = curl_slist_append(headers, h.c_str());
    if (next == nullptr) {
      curl_slist_free_all(headers);
      out.fault = out.fault_detail = "the request headers could not be built";
      return out;
    }
    headers = next;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  Sink sink{curl.get(), request.read_refused_body, request.max_body_bytes, false, {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  out.started = true;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // A declared length past the bound is refused before any of the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (request.connect_timeout_seconds > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  // The same authorities the live socket trusts through OpenSSL: a private service's authority
  // named by SSL_CERT_FILE / SSL_CERT_DIR, else libcurl's system bundle. Verification stays on.
  const char* const cert_file = trust_variable("SSL_CERT_FILE");
  const char* const cert_dir = trust_variable("SSL_CERT_DIR");
  if (request.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  } else if (cert_file != nullptr) {
    curl_easy_setopt(h, CURLOPT_CAINFO, cert_file);
  }
  if (cert_dir != nullptr) curl_easy_setopt(h, CURLOPT_CAPATH, cert_dir);
  if (request.post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy this body, so the request must stay unchanged until the transfer ends.
    // The explicit size lets the body contain zero bytes, where libcurl would otherwise stop
    // measuring.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.post_body->size()));
  }
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    if (!mime) {
      out.started = false;
      out.fault = out.fault_detail = "the request body could not be built";
      return out;
    }
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      const bool built = p != nullptr && curl_mime_name(p, part.name.c_str()) == CURLE_OK &&
                         curl_mime_data(p, part.data.data(), part.data.size()) == CURLE_OK &&
                         curl_mime_type(p, part.content_type.c_str()) == CURLE_OK &&
                         (!part.file_name || curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK);
      if (!built) {
        out.started = false;
        out.fault = out.fault_detail = "the request body could not be built";
        return out;
      }
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  }
  // Replaces the verb alone: whether a body is sent was settled above, so a DELETE with post_body
  // set still carries it.
  if (request.method) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method->c_str());
  if (request.abort != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_requested);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.abort);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(sink.body);
  // Size is tested first, because a stop in collect also leaves rc as a write error and would get
  // the wrong text. The second condition is a declared length that libcurl refused. Other faults
  // keep the bytes that had arrived, so a caller must look at fault before using body.
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    out.body.clear();
    out.fault = out.fault_detail = "the answer is larger than " + std::to_string(request.max_body_bytes) + " bytes";
  } else if (rc != CURLE_OK) {
    out.fault = curl_easy_strerror(rc);
    out.fault_detail = error_buffer[0] != '\0' ? std::string(error_buffer) : *out.fault;
  }
  return out;
}

std::string percent_encode(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  // Bytes are taken as unsigned because a negative char shifted right would index outside kHex.
  // For "/", 0x2F, the high half gives 2 and the low half F, so the output is "%2F".
  for (const unsigned char c : id) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  // "." and ".." alone would be read as path steps, not as a name.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

// 404 gives "404 Not Found"; 299, or the 0 of an exchange without an answer, gives digits alone.
std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {400, "Bad Request"},          {401, "Unauthorized"},          {402, "Payment Required"},      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},   {406, "Not Acceptable"},        {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},      {409, "Conflict"},              {410, "Gone"},
      {411, "Length Required"},      {412, "Precondition Failed"},   {413, "Payload Too Large"},
      {414, "URI Too Long"},         {415, "Unsupported Media Type"}, {418, "I'm a teapot"},
      {422, "Unprocessable Entity"}, {425, "Too Early"},             {426, "Upgrade Required"},
      {429, "Too Many Requests"},    {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"},      {502, "Bad Gateway"},
      {503, "Service Unavailable"},  {504, "Gateway Timeout"},       {505, "HTTP Version Not Supported"},
      {300, "Multiple Choices"},     {301, "Moved Permanently"},     {302, "Found"},
      {303, "See Other"},            {304, "Not Modified"},          {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},   {100, "Continue"},              {101, "Switching Protocols"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  }
  return std::to_string(status);
}

}  // namespace calvorine_lib::net
