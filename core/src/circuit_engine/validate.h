// Circuit validation: what is wrong with a circuit, as blocking and advisory issues in a fixed
// order, with the texts the interface and the design agent read. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine {

struct Issue {
  std::optional<std::string> step_id{};  // none for issues about the whole circuit
  std::string message{};
  bool blocking = false;
  bool operator==(const Issue&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Issue)

// What validation knows of this machine's coding agents.
class HarnessCatalog {
 public:
  struct Harness {
    std::string name;  // display name
    bool plan_mode = false;
  };
  virtual ~HarnessCatalog() = default;
  virtual std::optional<Harness> lookup(std::string_view harness) const = 0;
  // When false, directly named harnesses are not looked up at all.
  virtual bool knows_which_exist() const = 0;
  virtual std::optional<std::string> opposite(std::string_view harness) const = 0;
};

std::vector<Issue> validate(const circuit::Circuit& circuit, const HarnessCatalog& catalog);

std::optional<Issue> harness_issue(const circuit::Step& step, const HarnessCatalog& catalog);
std::optional<Issue> ask_agent_issue(const circuit::Step& step);
std::optional<Issue> create_task_issue(const circuit::Step& step);
std::vector<Issue> proposal_issues(const circuit::Step& step, const circuit::Circuit& circuit);

}  // namespace calvorine_core::circuit_engine
