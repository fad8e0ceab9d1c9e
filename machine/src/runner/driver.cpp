/*
 * Keeps the installed runner in one mutex-guarded slot. Callers receive their own shared_ptr, so a
 * runner that is replaced stays alive until the last call using it lets go.
 */
#include "runner/driver.h"

#include <mutex>

namespace calvorine_machine::circuit::runner {

namespace {
std::mutex g_driver_mu;
std::shared_ptr<RunDriver> g_driver;  // guarded by g_driver_mu
}  // namespace

std::shared_ptr<RunDriver> install_run_driver(std::shared_ptr<RunDriver> driver) {
  std::lock_guard lock(g_driver_mu);
  // Leaves the previous runner in `driver`, so its last reference is not dropped under the lock.
  std::swap(g_driver, driver);
  return driver;
}

std::shared_ptr<RunDriver> run_driver() {
  std::lock_guard lock(g_driver_mu);
  return g_driver;
}

Result<std::shared_ptr<RunDriver>> require_run_driver() {
  auto driver = run_driver();
  if (!driver) return std::unexpected(calvorine_machine::replica::StoreError::other("the circuit runner is not running on this machine"));
  return driver;
}

}  // namespace calvorine_machine::circuit::runner
