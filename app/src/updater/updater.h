// Self-update: reading the release feed, downloading a newer release and refusing it unless its
// minisign signature verifies against the build's key, and putting it in place of the program.
// Any thread; an `Updater` keeps the release it last found and the bytes it last verified under
// `mutex_`, and runs its network calls outside that lock.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "updater/error.h"
#include "updater/settings.h"

namespace calvorine_lib::updater {

// One platform's entry of the feed: where its program file is and its ".minisig" text in Base64.
struct PlatformRelease {
  std::string url;
  std::string signature;
};
CALVORINE_JSON_RECORD_CODEC(PlatformRelease)

// "/releases/latest.json": {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {...}}}.
struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  calvorine_core::json::Value platforms;
};
CALVORINE_JSON_RECORD_CODEC(Feed)

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the ".minisig" text
};

// What a check answers the page.
struct CheckAnswer {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};
CALVORINE_JSON_RECORD_CODEC(CheckAnswer)

struct DownloadAnswer {
  std::string version;
  std::uint64_t bytes = 0;
};
CALVORINE_JSON_RECORD_CODEC(DownloadAnswer)

struct InstallAnswer {
  std::string version;
  std::string path;  // the program file that now holds the release; it runs at the next start
};
CALVORINE_JSON_RECORD_CODEC(InstallAnswer)

// The release a feed offers this platform, refused when it is not newer than `current_version`'s
// equal (none: up to date) or names a file off the feed's host.
std::expected<std::optional<Release>, UpdateError> read_feed(std::string_view body, const Settings& settings);

// Whether `url` may be fetched for a feed at `feed_url`: https on the feed's own host, a plain path
// without "." or ".." steps, encoded slashes, backslashes or encoded dots, no query.
std::expected<void, UpdateError> check_asset_url(std::string_view url, std::string_view feed_url);

// Puts `program` in place of `target` (followed through symbolic links) in one rename, keeping its
// permission bits; refused with nothing changed under /usr (the package manager's) or in a folder
// this user does not own.
std::expected<std::string, UpdateError> install_program(const std::filesystem::path& target, std::string_view program);

class Updater {
 public:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }

  // Reads the feed; a newer release is kept for `download`.
  std::expected<CheckAnswer, UpdateError> check();
  // Fetches the release the last check found and keeps it only once its signature verifies.
  std::expected<DownloadAnswer, UpdateError> download();
  // Installs the release the last download verified, while the last check still offers it.
  std::expected<InstallAnswer, UpdateError> install();
  // All three in one: check, download, install.
  std::expected<InstallAnswer, UpdateError> download_and_install();

 private:
  void forget_verified();  // under mutex_

  const Settings settings_;
  std::mutex mutex_;
  std::optional<Release> found_;  // guarded by mutex_
  std::optional<std::string> verified_version_;  // guarded by mutex_
  std::string verified_;  // guarded by mutex_: the release's bytes, signature checked
};

}  // namespace calvorine_lib::updater
