// The graph engine's machinery for one run of a graph circuit: edge look-ups with the back edges
// that close loops, and the token simulation that settles which steps are ready or skipped.
// Built and dropped within one call; one caller at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_state.h"

namespace calvorine_core::circuit_engine {

// Edges are named by their position in the circuit's edge list.
struct Index {
  const circuit::Circuit* circuit = nullptr;
  std::unordered_map<std::string_view, std::vector<std::size_t>> outgoing;
  std::unordered_map<std::string_view, std::vector<std::size_t>> incoming;
  std::unordered_set<std::size_t> back_edges;
  std::unordered_map<std::string_view, const circuit::Step*> first_step;  // as Circuit::step finds them

  const circuit::Step* step(std::string_view id) const;

  static Index build(const circuit::Circuit& c);
  // Every step reached by one or more edges from `step` (itself only when on a cycle).
  std::set<std::string> reachable_from(std::string_view step) const;
  // The steps inside the loop that back edge `edge` closes.
  std::set<std::string> loop_body(std::size_t edge) const;
  const std::vector<std::size_t>& out_of(std::string_view step) const;
  const std::vector<std::size_t>& into(std::string_view step) const;

 private:
  void find_back_edges();
};

enum class Token : std::uint8_t { Live, Dead };

struct Sim {
  explicit Sim(const circuit::Circuit& c) : index(Index::build(c)) {}

  std::vector<circuit::StepRun> runs;
  std::vector<circuit::ReadyStep> ready;
  Index index;
  std::unordered_map<std::string, std::uint32_t> attempts;
  std::map<std::size_t, Token> tokens;
  std::uint32_t skips = 0;

  // Appends a step run, and changes one's status; every change of `runs` goes through these two
  // so the per-step tallies stay right.
  void add_run(circuit::StepRun run);
  void set_status(std::size_t run, circuit::StepStatus status);
  // The first step run with that id (from the oldest), or none.
  std::optional<std::size_t> find_run(std::string_view step_run_id) const;

  // Removes the tokens on the step's incoming edges; true when there was one.
  bool consume_inbound(std::string_view step);
  // Places a token on every outgoing edge of a finished step; a live back edge resets its loop.
  void propagate(std::string_view step, std::string_view port);
  void reset_loop(const std::set<std::string>& body, std::string_view from);
  // Makes steps ready and skips steps until a pass over the circuit changes nothing.
  void settle();

 private:
  struct Tally {
    std::uint32_t running = 0;
    std::uint32_t active = 0;           // running or succeeded
    std::vector<std::size_t> runs;      // positions in `runs`, oldest first
  };
  std::unordered_map<std::string, Tally> tally_;
  std::unordered_map<std::string, std::size_t> run_ids_;

  bool is_ready(std::string_view step) const;
  const Tally* tally(std::string_view step) const;
  std::uint32_t next_attempt(const std::string& step) const;
  void skip(const circuit::Step& step);
};

}  // namespace calvorine_core::circuit_engine
