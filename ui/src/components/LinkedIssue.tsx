// A task's linked tracker issue: which tracker and issue, its address, and unlinking the task from
// it (the issue itself stays as it is). Nothing is drawn for a task without a link.
import { Act } from './Act';
import { trackerLabel } from '../feedbackModel';

export interface TrackerLink {
  tracker: string;
  key: string;
  url: string;
}

export function LinkedIssue({ projectId, taskId, link }: { projectId: string; taskId: string; link: TrackerLink | null | undefined }) {
  if (!link) return null;
  return (
    <div class="field-block linked-issue">
      <span class="muted small">Tracked as </span>
      {link.url ? (
        <a href={link.url} target="_blank" rel="noreferrer noopener">
          {trackerLabel(link.tracker)} #{link.key}
        </a>
      ) : (
        <span>
          {trackerLabel(link.tracker)} #{link.key}
        </span>
      )}{' '}
      <Act
        label="Unlink"
        says="Stops syncing this task with its issue; the issue stays as it is"
        command="unlink_task_from_tracker"
        args={() => ({ projectId, taskId })}
        confirm="Unlink this task from its issue?"
        onDone={() => ['Unlinked.']}
      />
    </div>
  );
}
