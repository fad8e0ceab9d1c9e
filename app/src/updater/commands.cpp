#include "updater/commands.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace calvorine_lib::updater::commands {

namespace {

// The settings come from the context's plugin settings, fixed for the run, so one updater per
// entry serves every call and keeps what the last check and download found; a context without an
// entry answers every command with why.
std::expected<Updater*, UpdateError> process_updater(const App& app) {
  const context::Config& config = app.context().config;
  auto settings = settings_from_plugin(config.plugin(kPluginName), config.version);
  if (!settings) return std::unexpected(settings.error());
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Updater>, std::less<>> updaters;  // guarded by mutex
  std::string key = settings->endpoints.front() + '\n' + settings->pubkey + '\n' + settings->current_version;
  std::lock_guard lock(mutex);
  auto& updater = updaters[std::move(key)];
  if (!updater) updater = std::make_unique<Updater>(std::move(*settings));
  return updater.get();
}

}  // namespace

std::expected<CheckAnswer, UpdateError> updater_check(App& app) {
  auto u = process_updater(app);
  if (!u) return std::unexpected(u.error());
  return (*u)->check();
}

std::expected<DownloadAnswer, UpdateError> updater_download(App& app) {
  auto u = process_updater(app);
  if (!u) return std::unexpected(u.error());
  return (*u)->download();
}

std::expected<InstallAnswer, UpdateError> updater_install(App& app) {
  auto u = process_updater(app);
  if (!u) return std::unexpected(u.error());
  return (*u)->install();
}

std::expected<InstallAnswer, UpdateError> updater_download_and_install(App& app) {
  auto u = process_updater(app);
  if (!u) return std::unexpected(u.error());
  return (*u)->download_and_install();
}

}  // namespace calvorine_lib::updater::commands
