// The AI assists where a person reads: "Explain" and "Notes" on one file's change in the review,
// "Assess" beside a tool call that waits for approval, "Suggest" on a task being written, the
// follow-up draft of a task with open sub-tasks and the derivation of house rules. Each asks the
// model (or the judgement service) and shows its answer, or the error in its own words, beside the control.
import { Act } from './Act';
import {
  assessmentLine,
  derivedRuleLines,
  draftLines,
  noteLines,
  paragraphs,
  suggestionLines,
  type DerivedRules,
  type DiffNote,
  type FollowUpDraft,
  type TaskSuggestions,
  type ToolAssessment,
} from '../assistsModel';

export interface FileChange {
  projectId: string;
  taskId: string;
  repo: string;
  path: string;
  status: string;
  diff: string;
}

export function FileAssists({ change }: { change: FileChange }) {
  return (
    <div class="assists" data-assists={change.path}>
      <Act<string>
        label="Explain"
        says="Ask the model what this file's change does"
        command="explain_code"
        busyLabel="Asking the model…"
        args={() => ({ repo: change.repo, path: change.path, status: change.status, diff: change.diff })}
        onDone={(text) => paragraphs(text)}
      />{' '}
      <Act<DiffNote[]>
        label="Notes"
        says="Ask the model for a few notes on the regions of this file's change"
        command="annotate_file_diff"
        busyLabel="Asking the model…"
        args={() => ({
          projectId: change.projectId,
          taskId: change.taskId,
          repo: change.repo,
          path: change.path,
          status: change.status,
          diff: change.diff,
          commitShas: [],
        })}
        onDone={(notes) => noteLines(notes)}
      />
    </div>
  );
}

export function ToolCallAssess({ toolName, toolInput, cwd }: { toolName: string; toolInput: unknown; cwd: string }) {
  return (
    <Act<ToolAssessment>
      label="Assess"
      says="Ask the model how safe this tool call is and what it will do"
      command="describe_tool_call"
      busyLabel="Asking the model…"
      args={() => ({ toolName, toolInput: toolInput ?? null, cwd })}
      onDone={(a) => [assessmentLine(a)]}
    />
  );
}

/** Labels, initiative and priority the judgement service offers for a task being written. */
export function TaskSuggest(p: {
  projectId: string;
  title: () => string;
  labels: () => { name: string; description?: string | null }[];
  disabled?: boolean;
}) {
  return (
    <Act<TaskSuggestions>
      label="Suggest"
      says="Ask for labels, an initiative and a priority for this task"
      command="suggest_task_meta"
      busyLabel="Asking…"
      disabled={p.disabled}
      args={() => ({
        projectId: p.projectId,
        title: p.title(),
        description: '',
        labels: p.labels().map((l) => ({ name: l.name, description: l.description ?? null })),
        initiatives: [],
        currentInitiative: null,
        currentPriority: null,
      })}
      onDone={(s) => suggestionLines(s)}
    />
  );
}

/** A draft of the task that picks up this one's unfinished sub-tasks; nothing is filed. */
export function FollowUpDraftAct({ projectId, taskId }: { projectId: string; taskId: string }) {
  return (
    <Act<FollowUpDraft>
      label="Draft follow-up"
      says="Ask the model to draft a task for the sub-tasks still open"
      command="draft_follow_up_task"
      busyLabel="Asking the model…"
      args={() => ({ projectId, taskId })}
      onDone={(d) => draftLines(d)}
    />
  );
}

/** New candidate house rules from what the project's reviews and checks keep finding. */
export function DeriveHouseRules({ projectId, onDerived }: { projectId: string; onDerived?: () => void }) {
  return (
    <Act<DerivedRules>
      label="Derive house rules"
      says="Ask the model for candidate rules from the recorded review findings and failed checks"
      command="derive_house_rules"
      busyLabel="Asking the model…"
      args={() => ({ projectId })}
      onDone={(d) => {
        onDerived?.();
        return derivedRuleLines(d);
      }}
    />
  );
}
