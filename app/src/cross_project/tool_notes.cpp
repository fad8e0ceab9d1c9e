/*
 * Builds two prompt texts from a project's key and its upstream projects. The same list of
 * upstream keys and names goes into both: one note offers filing a task there, the other explains
 * reading tasks by identifier. Without upstream projects the first note is empty and the second
 * speaks of this board alone.
 */
#include "cross_project/tool_notes.h"

namespace calvorine_lib::commands {

std::pair<std::string, std::string> tool_notes(const std::string& project_key,
                                               const std::vector<store::registry::UpstreamProject>& upstream) {
  std::string upstream_note;
  std::string clause;
  if (!upstream.empty()) {
    std::string list;
    for (const auto& p : upstream) {
      if (!list.empty()) list += ", ";
      // Two projects give "`API` (Backend), `WEB` (Site)".
      list += "`" + p.key + "` (" + p.name + ")";
    }
    upstream_note =
        "  Pass `project` to put the task on the board of a project this one relies on instead: " + list +
        ". That creates it in *that* project's tracker, to be worked there with its own code and rules. Use it when "
        "the change belongs in the other project's code — a hook the runtime has to expose, a field the API has to "
        "return — rather than working around it here. By default this task is recorded as waiting on it, which is "
        "what you want when you need the work: finish what does not depend on it and say in a comment what waits. "
        "Pass `wait: false` for something their owners should know about but you do not depend on, such as a bug "
        "you noticed in their code on the way past — that files it and leaves this task unblocked.\n";
    // Starts with a comma because it continues the sentence in read_note, which stays grammatical
    // when the clause is empty.
    clause = ", and `KEY-123` for one in a project this one relies on (" + list + ")";
  }
  std::string read_note =
      " A task named in the description or in a comment is something to **read** rather than guess at, and "
      "`task_id` takes the identifier people write in prose: `" +
      project_key + "-42` for a task on this board" + clause +
      ". You get that task's title, description, status and comments; it is a read, and you cannot write to it.";
  // Moved because building the pair from named strings would otherwise copy them.
  return {std::move(upstream_note), std::move(read_note)};
}

}  // namespace calvorine_lib::commands
