// A host for agent runs the runner starts: their output and end events go out through the
// replica. It shares the replica handle, since an agent's reader thread emits long after the step
// that started it returned. Any thread.
#pragma once

#include <memory>
#include <string_view>

#include "host/services.h"
#include "runner/common.h"

namespace calvorine_machine::circuit {

class ReplicaEvents : public calvorine_machine::host::Host {
 public:
  explicit ReplicaEvents(std::shared_ptr<Replica> replica) : replica_(std::move(replica)) {}
  void emit(std::string_view event, const calvorine_core::json::Value& payload) override {
    replica_->host()->emit(event, payload);
  }
  void emit_text(std::string_view event, std::string_view payload) override {
    replica_->host()->emit_text(event, payload);
  }

 private:
  std::shared_ptr<Replica> replica_;
};

}  // namespace calvorine_machine::circuit
