// Lending a project's ledger through the session host with the closure's own result type, so that
// session work reads as a ledger hold. Any thread; the host takes the ledger's lock for the call.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "replica/replica.h"
#include "session/host.h"

namespace calvorine_machine::session {

// Runs `work(connection)` once on the project's ledger and answers its result.
template <class F>
auto with_ledger(SessionHost& host, const std::string& project_id, F&& work)
    -> Result<typename std::invoke_result_t<F&, calvorine_core::store::sqlite::Connection&>::value_type> {
  using T = typename std::invoke_result_t<F&, calvorine_core::store::sqlite::Connection&>::value_type;
  return replica::with_ledger<T>(host, project_id, std::forward<F>(work));
}

}  // namespace calvorine_machine::session
