#include "updater/commands.h"

namespace calvorine_lib::updater::commands {

namespace {

// The build's settings are fixed, so one updater serves the whole run; a build without a feed
// answers every command with why.
std::expected<Updater*, UpdateError> process_updater() {
  static const std::expected<Settings, UpdateError> settings = build_settings();
  if (!settings) return std::unexpected(settings.error());
  static Updater updater(*settings);
  return &updater;
}

}  // namespace

std::expected<CheckAnswer, UpdateError> updater_check(App&) {
  auto u = process_updater();
  if (!u) return std::unexpected(u.error());
  return (*u)->check();
}

std::expected<DownloadAnswer, UpdateError> updater_download(App&) {
  auto u = process_updater();
  if (!u) return std::unexpected(u.error());
  return (*u)->download();
}

std::expected<InstallAnswer, UpdateError> updater_install(App&) {
  auto u = process_updater();
  if (!u) return std::unexpected(u.error());
  return (*u)->install();
}

std::expected<InstallAnswer, UpdateError> updater_download_and_install(App&) {
  auto u = process_updater();
  if (!u) return std::unexpected(u.error());
  return (*u)->download_and_install();
}

}  // namespace calvorine_lib::updater::commands
