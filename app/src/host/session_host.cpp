#include "host/session_host.h"

#include "host/host.h"

namespace calvorine_lib::host {

void SessionHost::emit(std::string_view event, const calvorine_core::json::Value& payload) {
  Desktop(*app_).emit(event, payload);
}

std::shared_ptr<calvorine_machine::host::Host> session_host(App& app) { return std::make_shared<SessionHost>(app); }

}  // namespace calvorine_lib::host
