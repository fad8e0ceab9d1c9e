/*
 * Finds a newer release in the feed, downloads it, checks its signature and puts it in place of
 * the program file. The work is split into steps that hand over through members guarded by one
 * mutex: check fills found_, download turns that into verified bytes, and install writes those
 * bytes out. A step whose predecessor has left nothing answers with an error. Network transfers
 * run without the mutex, while the replacement of the file runs under it. The free functions hold
 * the rules for feed, address and target, and touch none of the shared state.
 */
#include "updater/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <system_error>

#include "http_client/http.h"
#include "json/record.h"
#include "semver/semver.h"
#include "updater/minisign.h"
#include "util/replace_file.h"

namespace calvorine_core::json {
using namespace calvorine_lib::updater;
// The JSON shapes of the feed and of the command answers. These specialisations have to stand
// before the code that uses them, the record macros and the feed parser further down.
template <>
constexpr auto record<PlatformRelease> =
    record_def("PlatformRelease", field("url", &PlatformRelease::url), field("signature", &PlatformRelease::signature));
template <>
constexpr auto record<Feed> = record_def("Feed", field("version", &Feed::version), field("notes", &Feed::notes),
                                         field("pub_date", &Feed::pub_date), field("platforms", &Feed::platforms));
// Version, notes and date are left out of the JSON when they hold no value, as after a check that
// found nothing newer.
template <>
constexpr auto record<CheckAnswer> =
    record_def("CheckAnswer", field("available", &CheckAnswer::available),
               field("currentVersion", &CheckAnswer::current_version), field("version", &CheckAnswer::version).omit_none(),
               field("notes", &CheckAnswer::notes).omit_none(), field("date", &CheckAnswer::date).omit_none());
template <>
constexpr auto record<DownloadAnswer> =
    record_def("DownloadAnswer", field("version", &DownloadAnswer::version), field("bytes", &DownloadAnswer::bytes));
template <>
constexpr auto record<InstallAnswer> =
    record_def("InstallAnswer", field("version", &InstallAnswer::version), field("path", &InstallAnswer::path));
}  // namespace calvorine_core::json

namespace calvorine_lib::updater {

CALVORINE_JSON_RECORD_IMPL(PlatformRelease)
CALVORINE_JSON_RECORD_IMPL(Feed)
CALVORINE_JSON_RECORD_IMPL(CheckAnswer)
CALVORINE_JSON_RECORD_IMPL(DownloadAnswer)
CALVORINE_JSON_RECORD_IMPL(InstallAnswer)

namespace {

namespace json = calvorine_core::json;
namespace semver = calvorine_index::semver;

// A program file larger than this is no release of ours.
constexpr std::size_t kMaxReleaseBytes = 512u * 1024 * 1024;

// One GET through the one HTTP client, refused unless it ends cleanly with 200.
std::expected<std::string, UpdateError> fetch_update(const Settings& settings, const std::string& url,
                                                     std::string_view what, long timeout_seconds) {
  net::HttpRequest request;
  request.url = url;
  request.timeout_seconds = timeout_seconds;
  request.connect_timeout_seconds = 20;
  request.read_refused_body = false;
  request.ca_file = settings.ca_file;
  // The same limit goes for the small feed and the large download, as both come through here.
  request.max_body_bytes = kMaxReleaseBytes;
  const net::HttpExchange ex = net::exchange(request);
  // Tested before the fault, so a redirect is reported as one even when the client also records a
  // fault for it.
  if (ex.status >= 300 && ex.status <= 399) {
    return std::unexpected(UpdateError("the " + std::string(what) + " answered " + net::status_text(ex.status) +
                                       ", a redirect; updates are fetched only from the feed's own address"));
  }
  if (ex.fault) {
    return std::unexpected(UpdateError("the " + std::string(what) + " could not be fetched: " + *ex.fault_detail));
  }
  // Other success codes, such as 204 or 206, are refused too: only 200 stands for the whole body.
  if (ex.status != 200) {
    return std::unexpected(UpdateError("the " + std::string(what) + " answered " + net::status_text(ex.status)));
  }
  return ex.body;
}

// Finds the needle whatever the case of the text. Only the text is lowered, so the needle must be
// given in lower case: "%2f" finds "%2F", but "%2F" would find nothing.
bool has_folded(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) {
      // The cast matters because tolower is undefined for negative char values.
      same = std::tolower(static_cast<unsigned char>(text[i + j])) == needle[j];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

// Binds a download to the feed's own host and to a path that reads one way only. The authorities
// are compared as text, so the port counts and "h" does not match "h:443".
std::expected<void, UpdateError> check_asset_url(std::string_view url, std::string_view feed) {
  const auto authority = https_authority(url);
  const auto feed_authority = https_authority(feed);
  if (!authority || !feed_authority || *authority != *feed_authority) {
    return std::unexpected(UpdateError("the release's address is not on the update feed's host: " + std::string(url)));
  }
  const std::string_view path = url.substr(std::string_view("https://").size() + authority->size());
  const UpdateError bad("the release's address has a path that could lead elsewhere: " + std::string(url));
  if (!path.starts_with('/') || path.find_first_of("?#\\") != std::string_view::npos) return std::unexpected(bad);
  // Encoded slashes, backslashes and dots read as other steps once a server decodes them.
  for (const std::string_view encoded : {"%2f", "%5c", "%2e"}) {
    if (has_folded(path, encoded)) return std::unexpected(bad);
  }
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t end = rest.find('/');
    const std::string_view step = rest.substr(0, end);
    // An empty step comes from "//", from a slash at the end or from the bare path "/"; each is
    // refused like "." and "..".
    if (step == "." || step == ".." || step.empty()) return std::unexpected(bad);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// Judges a feed against the running version: no value when they are equal, an error when the feed
// is older or unusable, a release when it is newer. Running 1.4.0, a feed of 1.4.0 gives none,
// 1.3.9 an error and 1.5.0 goes on to the platform entry.
std::expected<std::optional<Release>, UpdateError> read_feed(std::string_view body, const Settings& settings) {
  auto feed = json::from_text<Feed>(body);
  if (!feed) return std::unexpected(UpdateError("the update feed is not a release feed: " + feed.error().message()));
  const auto offered = semver::parse_version(feed->version);
  const auto running = semver::parse_version(settings.current_version);
  if (!offered) return std::unexpected(UpdateError("the update feed names no version: \"" + feed->version + "\""));
  if (!running) return std::unexpected(UpdateError("this program's version cannot be compared: " + settings.current_version));
  const auto order = semver::compare(*offered, *running);
  // Returning here means that an equal version is not searched for this platform, so a missing
  // entry is no error then.
  if (order == std::strong_ordering::equal) return std::nullopt;
  if (order == std::strong_ordering::less) {
    return std::unexpected(UpdateError("the update feed offers " + feed->version + ", older than the running " +
                                       settings.current_version + "; it is not installed"));
  }
  // find is called only on an object; a "platforms" of another kind ends as a missing release.
  const json::Value* entry = feed->platforms.is_object() ? feed->platforms.find(settings.platform) : nullptr;
  if (entry == nullptr) {
    return std::unexpected(UpdateError("the update feed has no release of " + feed->version + " for " + settings.platform));
  }
  auto platform = json::from_value<PlatformRelease>(*entry);
  if (!platform) {
    return std::unexpected(UpdateError("the update feed's " + settings.platform + " entry is not a release: " +
                                       platform.error().message()));
  }
  if (auto ok = check_asset_url(platform->url, settings.endpoints.front()); !ok) return std::unexpected(ok.error());
  // Empty text would fail the Base64 step as well; testing it first gives the clearer message.
  if (platform->signature.empty()) return std::unexpected(UpdateError("the release has no signature; it is not installed"));
  auto signature = minisign::base64_decode(platform->signature);
  if (!signature) return std::unexpected(UpdateError("the release's signature is not Base64; it is not installed"));
  // The signature is stored decoded, as the text of a minisign file; download parses it. Missing
  // notes or date become empty strings.
  return Release{feed->version, feed->notes.value_or(""), feed->pub_date.value_or(""), platform->url, *signature};
}

// Replaces the program file and returns its resolved path. The tests come before the write, so
// each refusal leaves the file as it was.
std::expected<std::string, UpdateError> install_program(const std::filesystem::path& target, std::string_view program) {
  std::error_code ec;
  // Resolves symbolic links, so the file itself is replaced rather than a link to it, and the
  // "/usr/" test below also sees a link that leads there.
  const std::filesystem::path real = std::filesystem::canonical(target, ec);
  if (ec) return std::unexpected(UpdateError("the program to replace was not found: " + target.string()));
  const std::string shown = real.string();
  if (shown.starts_with("/usr/")) {
    return std::unexpected(UpdateError(shown + " belongs to the package manager: update it through the package "
                                       "manager; nothing was changed"));
  }
  struct stat file{};
  struct stat dir{};
  const std::filesystem::path folder = real.parent_path();
  if (::stat(real.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || ::stat(folder.c_str(), &dir) != 0) {
    return std::unexpected(UpdateError("the program to replace is not a plain file: " + shown));
  }
  // The folder must belong to the effective user as well as be writable; one that is merely shared
  // for writing is refused.
  if (dir.st_uid != ::geteuid() || ::access(folder.c_str(), W_OK) != 0) {
    return std::unexpected(UpdateError("the folder " + folder.string() +
                                       " is not yours to write: update the program the way it was installed; "
                                       "nothing was changed"));
  }
  // Keeps the old file's permission bits and adds read, write and execute for the owner: 0755
  // stays 0755, 0644 becomes 0744.
  const mode_t mode = (file.st_mode & 07777) | S_IRUSR | S_IWUSR | S_IXUSR;
  if (auto done = calvorine_core::util::replace_file(real, program, mode); !done) {
    return std::unexpected(UpdateError("the release could not be written beside " + shown + ": " +
                                       done.error().message() + "; nothing was changed"));
  }
  return shown;
}

std::expected<CheckAnswer, UpdateError> Updater::check() {
  // Checked again because an Updater can be built from settings that did not come through
  // settings_from_plugin, and the next line takes the first endpoint.
  if (auto ok = check_settings(settings_); !ok) return std::unexpected(ok.error());
  auto body = fetch_update(settings_, settings_.endpoints.front(), "update feed", 60);
  // A failed fetch and a refused feed become the same kind of error here, so the clean-up below
  // serves both.
  std::expected<std::optional<Release>, UpdateError> release =
      body ? read_feed(*body, settings_) : std::unexpected(body.error());
  if (!release) {
    // A refused check leaves nothing of an earlier one to download or install: the feed may have
    // withdrawn it.
    std::lock_guard lock(mutex_);
    found_.reset();
    forget_verified();
    return std::unexpected(release.error());
  }
  CheckAnswer answer;
  answer.current_version = settings_.current_version;
  std::lock_guard lock(mutex_);
  found_ = *release;
  // What was downloaded stays installable only while the feed still offers it.
  if (!*release || (*release)->version != verified_version_) forget_verified();
  // Found nothing newer: the answer carries the running version and no release, and found_ is now
  // empty.
  if (!*release) return answer;
  answer.available = true;
  answer.version = (*release)->version;
  answer.notes = (*release)->notes;
  answer.date = (*release)->date;
  return answer;
}

// Works on a copy of the found release, so mutex_ is free during a transfer that may take up to
// 900 seconds.
std::expected<DownloadAnswer, UpdateError> Updater::download() {
  std::optional<Release> release;
  {
    std::lock_guard lock(mutex_);
    release = found_;
  }
  if (!release) return std::unexpected(UpdateError("no update was found yet: check for one first"));
  // Key and signature are parsed before the transfer, so a malformed one is refused without
  // fetching the program.
  auto key_text = minisign::base64_decode(settings_.pubkey);
  if (!key_text) return std::unexpected(UpdateError("this build's update key is not Base64"));
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::parse_signature(release->signature);
  if (!signature) return std::unexpected(signature.error());
  auto bytes = fetch_update(settings_, release->url, "release download", 900);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kMaxReleaseBytes) return std::unexpected(UpdateError("the release is larger than any program"));
  // The bytes reach verified_ only after this check, which is what lets install write them without
  // checking again.
  if (auto ok = minisign::verify(*key, *signature, *bytes); !ok) {
    return std::unexpected(UpdateError(ok.error().text + "; it is not installed"));
  }
  // Takes the size before the bytes are moved into verified_.
  DownloadAnswer answer{release->version, bytes->size()};
  std::lock_guard lock(mutex_);
  verified_version_ = release->version;
  verified_ = std::move(*bytes);
  return answer;
}

std::expected<InstallAnswer, UpdateError> Updater::install() {
  // Held until the file is written, so a check or download on another thread cannot change the
  // bytes meanwhile.
  std::lock_guard lock(mutex_);
  if (!verified_version_) return std::unexpected(UpdateError("no verified release was downloaded: download it first"));
  auto path = install_program(settings_.target, verified_);
  // A failed install keeps the verified bytes, so it can be tried again without a new download.
  if (!path) return std::unexpected(path.error());
  // Copies the version before it is forgotten. After a success both members are empty, and the
  // next update starts with a check.
  InstallAnswer answer{*verified_version_, *path};
  forget_verified();
  found_.reset();
  return answer;
}

// Takes no lock itself: the caller must hold mutex_. Version and bytes go together, since install
// looks only at the version to tell whether there are bytes.
void Updater::forget_verified() {
  verified_version_.reset();
  verified_.clear();
}

// Runs the three steps in order and stops at the first error. Each takes mutex_ itself, so it must
// not be held here.
std::expected<InstallAnswer, UpdateError> Updater::download_and_install() {
  auto checked = check();
  if (!checked) return std::unexpected(checked.error());
  // An error here, although check counts it as a success, because the caller asked for an install
  // and none will happen.
  if (!checked->available) {
    return std::unexpected(UpdateError("no newer release: " + settings_.current_version + " is the latest"));
  }
  auto downloaded = download();
  if (!downloaded) return std::unexpected(downloaded.error());
  return install();
}

}  // namespace calvorine_lib::updater
