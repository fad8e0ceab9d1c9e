// Edges between step outputs, the join rule of a step and the goal of an agent session step,
// with their JSON forms. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "json/codec.h"

namespace calvorine_core::circuit {

// Leads from one output (`port`) of step `from` into step `to`. The engine finds edges by their
// position and by from/port/to, never by `id`.
struct Edge {
  std::string id{};
  std::string from{};
  std::string port{};
  std::string to{};
  bool operator==(const Edge&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Edge)

// The id the system gives the edges it builds itself: "a.changes->b".
std::string edge_id(const std::string& from, const std::string& port, const std::string& to);

// How a step with several inbound edges decides that it may run.
enum class Join : std::uint8_t { All, Any };
CALVORINE_JSON_ENUM(Join, "all", "any")

// What an agent session step is for.
enum class SessionGoal : std::uint8_t { Work, Rebase };
CALVORINE_JSON_ENUM(SessionGoal, "work", "rebase")

}  // namespace calvorine_core::circuit
