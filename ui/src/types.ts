// The JSON forms the task commands answer with, as far as the interface reads them.

export const TASK_STATES = [
  'backlog',
  'todo',
  'planning',
  'in_progress',
  'in_review',
  'changes_requested',
  'needs_attention',
  'on_hold',
  'done',
  'canceled',
] as const;
export type TaskState = (typeof TASK_STATES)[number];

export const STATE_NAMES: Record<TaskState, string> = {
  backlog: 'Backlog',
  todo: 'To do',
  planning: 'Planning',
  in_progress: 'In progress',
  in_review: 'In review',
  changes_requested: 'Changes requested',
  needs_attention: 'Needs attention',
  on_hold: 'On hold',
  done: 'Done',
  canceled: 'Canceled',
};

export const PRIORITIES = ['none', 'low', 'medium', 'high', 'urgent'] as const;
export type Priority = (typeof PRIORITIES)[number];

export interface Actor {
  kind: string;
  id?: string | null;
}

export interface Comment {
  id: string;
  body: string;
  author: Actor;
  authorUserId?: string;
  createdAt: number;
  kind?: 'question' | 'answer';
  deletedAt?: number;
  seenAt?: number;
  flaggedAt?: number;
}

export interface Attachment {
  id: string;
  filename: string;
  contentType: string;
  size: number;
  attachedAt: number;
}

export interface CodeRef {
  repo: string;
  path: string;
  symbol: string | null;
  authoredSha: string | null;
  lineHint: number | null;
}

export interface Task {
  id: string;
  number: number;
  title: string;
  description: string;
  state: TaskState;
  priority: Priority;
  dueDate?: string;
  parentId: string | null;
  dependsOn: string[];
  blockedBy: string[];
  labels: string[];
  codeRefs: CodeRef[];
  comments: Comment[];
  attachments: Attachment[];
  childCount: number;
  numberPending: boolean;
  attentionReason: string | null;
  titleEdit?: FieldEdit | null;
  descriptionEdit?: FieldEdit | null;
  createdAt: number;
  updatedAt: number;
  harness?: string | null;
  agentConfig?: string | null;
  model?: string | null;
  effort?: string | null;
  branch?: string | null;
  initiative?: string | null;
  circuitId?: string | null;
  run?: RunState | null;
  session?: SessionInfo | null;
  caseRevisions?: CaseRevision[];
  /** The tracker issue the task is linked to. */
  tracker?: { tracker: string; key: string; url: string } | null;
}

/** One attempt of one circuit step. */
export interface StepRun {
  id: string;
  stepId: string;
  attempt: number;
  status: 'running' | 'succeeded' | 'skipped' | 'superseded' | 'interrupted';
  port: string | null;
  output: unknown;
  startedAt: number;
  finishedAt: number | null;
  /** The step's texts with the run's results filled in as it started, by field ("title", "body"). */
  expanded?: Record<string, string> | null;
}

/** A circuit step; its kind is an object tagged by its own "kind" ("wait_for_user", "merge", …). */
export interface CircuitStep {
  id: string;
  name?: string;
  kind?: { kind: string; title?: string; [key: string]: unknown };
  [key: string]: unknown;
}

export interface RunState {
  runId: string;
  circuitId: string;
  circuitName: string;
  status: 'running' | 'completed' | 'failed' | 'stalled' | 'canceled';
  steps: StepRun[];
  ready: { stepId: string; attempt: number }[];
  reason: string | null;
  startedAt: number;
  finishedAt: number | null;
  circuit: { id: string; name: string; steps: CircuitStep[] };
}

export interface SessionInfo {
  sessionId: string;
  workspace: string;
  running: boolean;
  waitingForPermission: boolean;
  /** Laid on by this machine while the agent waits for the person: why, what its terminal showed, since when. */
  waitingReason?: string;
  waitingDetail?: string;
  waitingSince?: number;
  needsAttention?: boolean;
  harness?: string | null;
  standby: boolean;
  resumeLost: boolean;
}

export interface CaseRevision {
  id: string;
  number: number;
  tldr?: string | null;
  need: string;
  approach: string;
  implications: string;
  superseded: boolean;
  submittedAt: number;
  [key: string]: unknown;
}

/** "session://output": a piece of what an agent program wrote to its terminal. */
export interface SessionOutput {
  taskId: string;
  data: string;
}

/** "session://exit": the end of an agent program's output. */
export interface SessionExit {
  taskId: string;
  reason: string;
  generation: number;
}

export interface Project {
  id: string;
  name: string;
  key: string;
  repoPaths: string[];
  archived: boolean;
  isCloud: boolean;
  branchTemplate?: string;
}

export interface Label {
  id: string;
  name: string;
  color: string;
  description?: string;
  agentBriefing?: string;
}

export interface LedgerEvent {
  id: string;
  taskId: string;
  seq: number;
  actor: Actor;
  timestamp: number;
  payload: { type: string; [key: string]: unknown };
}

export interface UpstreamTaskView {
  project: string;
  projectKey: string;
  projectName: string;
  taskId: string;
  number: number;
  title: string;
  state: string | null;
  localProjectId: string | null;
}

export interface TaskDependencies {
  dependsOn: Task[];
  blocks: Task[];
  upstream: UpstreamTaskView[];
  requestedBy: UpstreamTaskView | null;
}

export interface SearchSpan {
  text: string;
  hit: boolean;
}

export interface SearchHit {
  taskId: string;
  number: number;
  numberPending?: boolean;
  title: string;
  state: TaskState;
  parentId?: string | null;
  snippet?: string;
  score: number;
  matches?: { field: string; spans: SearchSpan[] }[];
}

/** When a field was last written, as the ledger stamps it (title and description carry one). */
export interface FieldEdit {
  hlc: { wall: number; counter: number };
  replicaId: string;
  authorUserId?: string | null;
  at: number;
}

/** "project://updated": a project's record, labels or configuration changed (no id: the list of projects). */
export interface ProjectUpdated {
  projectId?: string;
}

/** "task://updated" */
export interface TaskUpdated {
  projectId: string;
  taskId: string;
}

/** An agent the program's last exit cut off (the project reconciliation's report). */
export interface InterruptedAgent {
  taskId: string;
  number: number;
  title: string;
  harness: string | null;
  state: TaskState;
  parkedStep: string | null;
  circuitName: string | null;
  lastActiveAt: number;
  parentId: string | null;
}

export interface ReconcileReport {
  reconciled: number;
  interrupted: InterruptedAgent[];
}

// ---- Records of the review, commit, side-agent, chat, plan and trigger views ----

/** One commit as the history lists it. */
export interface CommitRow {
  sha: string;
  shortSha: string;
  subject: string;
  author: string;
  date: string;
  relativeDate: string;
}

/** A task's commits in one repository. */
export interface RepoCommits {
  repo: string;
  branch: string;
  base: string;
  commits: CommitRow[];
  hasUncommitted: boolean;
  merged: boolean;
}

/** One commit read whole: its message body and its files' diffs. */
export interface CommitDetail {
  sha: string;
  shortSha: string;
  body: string;
  files: { path: string; status: string; diff: string }[];
  author: string;
  date: string;
}

export interface FreeAgentInfo {
  id: string;
  projectId: string;
  place: { kind: 'allRepos' } | { kind: 'repo'; repoPath: string; branch?: string; newBranch?: string };
  label: string;
  cwd: string;
  branch: string | null;
  ownWorktree: boolean;
  harness: string;
  harnessName: string;
  config: string | null;
  startedAt: number;
}

export interface HelperSessionInfo {
  id: string;
  projectId: string;
  taskId: string;
  number: number;
  harness: string;
  harnessName: string;
  model: string | null;
  instruction: string | null;
  startedAt: number;
}

export interface ChatSession {
  id: string;
  claudeSessionId: string;
  createdAt: number;
  title: string | null;
}

export interface ChatCommandRun {
  runId: string;
  command: string;
  cwd: string;
  label: string;
  exitCode: number | null;
  timedOut: boolean;
  stopped: boolean;
  durationMs?: number;
  output?: string;
}

export interface ChatMessage {
  role: 'user' | 'assistant' | 'command';
  text: string;
  at: number;
  context?: string;
  command?: ChatCommandRun;
  stopped?: boolean;
}

export interface PlanRevision {
  id: string;
  number: number;
  text: string;
  sessionId?: string | null;
  planFile?: string | null;
  userAuthored?: boolean;
  proposedAt: number;
  status: 'proposed' | 'superseded' | 'approved' | 'split' | 'set_aside';
  feedback?: string | null;
  decidedAt?: number | null;
}

export interface TriggerDef {
  id: string;
  projectId: string;
  name: string;
  description: string;
  enabled: boolean;
  source:
    | { kind: 'manual' }
    | { kind: 'schedule'; rule: string; timeZone: string }
    | { kind: 'action'; actionId: string; actionName: string; on: 'success' | 'failure' | 'either' };
  target: { kind: 'make_task'; templateId: string } | { kind: 'start_task'; taskId: string };
  circuitId: string | null;
  arguments: Record<string, string>;
  allowOverlap: boolean;
  createdAt: number;
  updatedAt: number;
  armedAt: number | null;
}

export interface NextFire {
  triggerId: string;
  at: number;
  skipped: number | null;
  description: string;
}

export interface TriggerFire {
  id: string;
  triggerId: string;
  projectId: string;
  triggerName: string;
  cause: string;
  firedAt: number;
  slot?: number | null;
  slots?: number;
  lateBy?: number | null;
  status: string;
  reason?: string | null;
  taskId?: string | null;
  taskNumber?: number | null;
  taskTitle?: string | null;
}
// ---- end of the views' records ----
