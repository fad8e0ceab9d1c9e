// The AI assists where a person reads: "Explain" and "Notes" on one file's change in the review,
// and "Assess" beside a tool call that waits for approval. Each asks the model of the provider
// chosen in the settings and shows its answer, or the provider's error, beside the control.
import { Act } from './Act';
import { assessmentLine, noteLines, paragraphs, type DiffNote, type ToolAssessment } from '../assistsModel';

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
