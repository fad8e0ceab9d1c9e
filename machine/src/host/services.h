// The application's services as machine-side code sees them: named events to the windows, the agent
// programs' quota readings and desktop notifications. Implementations must accept calls from any
// thread (session readers call it on their own threads).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harness/harness_id.h"
#include "harness/quota.h"
#include "json/source.h"
#include "json/value.h"

namespace calvorine_machine::host {

class Host {
 public:
  virtual ~Host() = default;
  // Sends the event with its payload to every window; a failure to deliver is dropped.
  virtual void emit(std::string_view event, const calvorine_core::json::Value& payload) = 0;
  // The same with the payload already written as JSON text, for one whose members go in a set
  // order (a value keeps its members sorted by key). A host that keeps values reads it back.
  virtual void emit_text(std::string_view event, std::string_view payload) {
    if (auto value = calvorine_core::json::parse(payload)) emit(event, *value);
  }
  // Keeps the reading as the driver's latest quota, apart per account when one is given; a failure
  // is dropped. A host that shows no quotas (a step's event relay, a test's recorder) keeps nothing.
  virtual void record_quota(harness::HarnessId /*harness*/, const std::optional<std::string>& /*account*/,
                            const harness::quota::Quota& /*reading*/) {}
  // Shows a desktop notification; a host that cannot says so on standard error. A host with no
  // desktop (a step's event relay, a test's recorder) shows nothing.
  virtual void notify(const std::string& /*title*/, const std::string& /*body*/) {}
};

}  // namespace calvorine_machine::host
