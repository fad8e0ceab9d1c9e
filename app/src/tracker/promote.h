// Promotion: a local task opened as a new issue on one of its project's trackers and linked to it,
// the issue draft made from the task, and the labels created for it. Any thread; tracker calls block
// and run without the state's lock, which is taken for each database step only.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/common.h"
#include "json/codec.h"
#include "registry/tracker.h"
#include "tracker_records/feedback_records.h"  // IssueDraft, NewLabel, RemoteIssue

namespace calvorine_lib::tracker {

namespace service {

using commands::AppState;
using commands::CmdResult;
using commands::Task;

// One tracker the user may pick: the stored reference text and its label "GitHub · owner/name".
struct TrackerChoice {
  std::string tracker;
  std::string display;
  bool operator==(const TrackerChoice&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TrackerChoice)

// Tagged by "kind": "promoted", "missingLabels" or "chooseTracker".
struct PromoteOutcome {
  struct Promoted {
    Task task;  // now carrying its tracker link
    bool operator==(const Promoted&) const = default;
  };
  // Nothing was opened; calling again with label creation allowed creates them.
  struct MissingLabels {
    std::string tracker;    // canonical reference text
    std::string container;  // the repository owner/name on GitHub
    std::vector<std::string> labels;
    bool operator==(const MissingLabels&) const = default;
  };
  // Nothing was opened; calling again naming one of them promotes there.
  struct ChooseTracker {
    std::vector<TrackerChoice> trackers;
    bool operator==(const ChooseTracker&) const = default;
  };
  std::variant<Promoted, MissingLabels, ChooseTracker> v;
  bool operator==(const PromoteOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PromoteOutcome::Promoted)
CALVORINE_JSON_RECORD_CODEC(PromoteOutcome::MissingLabels)
CALVORINE_JSON_RECORD_CODEC(PromoteOutcome::ChooseTracker)
CALVORINE_JSON_CODEC(PromoteOutcome)

// Opens an issue for the task on the named tracker (matched exactly after trimming) or on the only
// connection that takes new issues, and links the task to it. Labels the tracker lacks are created
// only with `create_missing_labels`; otherwise they are answered and nothing is opened.
CmdResult<PromoteOutcome> promote(AppState& state, const std::string& project_id, const std::string& task_id,
                                  const std::optional<std::string>& tracker_ref, bool create_missing_labels);

// One label per name, in order, coloured as the project's label of the same key when there is one.
CmdResult<std::vector<NewLabel>> labels_to_create(AppState& state, const std::string& project_id,
                                                  const std::vector<std::string>& names);

}  // namespace service

}  // namespace calvorine_lib::tracker
