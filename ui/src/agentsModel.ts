// How the Agents page names each row's work: a task's agent by the task's key, number and title
// and its project, a chat by its project; while the names are being read, the kind of work alone.
// Pure; the page reads the projects and tasks it needs once each.

export interface ProjectName {
  key: string;
  name: string;
}

export interface TaskTitle {
  number: number;
  title: string;
}

/** The agent kinds whose subject is a task id. */
const ON_TASK = new Set(['session', 'review', 'ask']);

const KIND_WORDS: Record<string, string> = { session: 'Task agent', review: 'Review', ask: 'Quick question', chat: 'Chat' };

export function taskKey(projectId: string, taskId: string): string {
  return `${projectId}\n${taskId}`;
}

/** The task the row works on, if its kind has one. */
export function taskOf(row: { kind: string; subject: string; projectId: string }): { projectId: string; taskId: string } | null {
  return ON_TASK.has(row.kind) && row.subject ? { projectId: row.projectId, taskId: row.subject } : null;
}

export interface WorkName {
  /** "GRT-12", or the kind of work when there is no task or its name is not known yet. */
  name: string;
  title: string;
  project: string;
  /** What kind of work it is when the name is a task's. */
  kind: string | null;
}

export function workName(
  row: { kind: string; subject: string; projectId: string; reviewKind?: string | null },
  projects: ReadonlyMap<string, ProjectName>,
  tasks: ReadonlyMap<string, TaskTitle>,
): WorkName {
  const project = projects.get(row.projectId);
  const kindWord = row.reviewKind ? `Review (${row.reviewKind})` : KIND_WORDS[row.kind] ?? row.kind;
  const on = taskOf(row);
  const task = on ? tasks.get(taskKey(on.projectId, on.taskId)) : undefined;
  if (!task || !project) return { name: kindWord, title: '', project: project?.name ?? '', kind: null };
  return { name: `${project.key}-${task.number}`, title: task.title, project: project.name, kind: row.kind === 'session' ? null : kindWord };
}
