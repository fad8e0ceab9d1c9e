// A program of the test tree that runs one sync cycle of a project against a cloud service as the
// program's sync loop does (its registry keeps the cursors, its ledger the events, both in the data
// folder), so that a test can kill it with SIGKILL mid-cycle and start it again on the same folder.
//
//   CALVORINE_DATA_DIR=DIR CALVORINE_SYNC_TOKEN=TOKEN calvorine_sync_child SERVER CLOUD_PROJECT_ID PROJECT_ID
// (the token in the environment, out of the process list);
// prints "cycle done" and exits 0 after the cycle, or prints the cycle's error and exits 1.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "http_client/cloud_wire.h"
#include "store/paths.h"
#include "sync/engine.h"
#include "sync/host.h"
#include "sync/transport.h"
#include "sync_host/registry_host.h"

namespace {

namespace engine = calvorine_core::sync::engine;

// The cycle's reports go nowhere: the test reads what it left in the data folder.
class QuietObserver final : public calvorine_core::sync::host::SyncObserver {
 public:
  void tasks_updated(const std::string&, const std::vector<std::string>&) override {}
  void members_updated(const std::string&) override {}
  void project_config_updated(const std::string&) override {}
  void unauthorized(const std::string&, const std::string&) override {}
  void forbidden(const std::string&, const std::string&, const std::optional<std::string>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("CALVORINE_DATA_DIR");
  const char* token = std::getenv("CALVORINE_SYNC_TOKEN");
  if (argc != 4 || dir == nullptr || *dir == '\0' || token == nullptr) {
    std::fprintf(stderr, "usage: CALVORINE_DATA_DIR=DIR CALVORINE_SYNC_TOKEN=TOKEN %s SERVER CLOUD_PROJECT_ID PROJECT_ID\n",
                 argv[0]);
    return 2;
  }
  const std::string server = argv[1];
  auto host = std::make_shared<calvorine_lib::sync_host::RegistryHost>();
  engine::Ctx ctx{argv[3], argv[2], server, calvorine_core::store::paths::DataDir(dir), host,
                  std::make_shared<QuietObserver>()};
  calvorine_core::sync::transport::SyncTransport client(server, token,
                                                        std::make_shared<calvorine_lib::net::CloudWire>(10));
  auto done = engine::run_sync_cycle(client, ctx);
  if (!done) {
    std::printf("cycle failed: %s\n", done.error().message.c_str());
    return 1;
  }
  std::printf("cycle done\n");
  return 0;
}
