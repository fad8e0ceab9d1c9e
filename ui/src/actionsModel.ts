// What the Actions page shows and sends: a project's declared actions and the form that edits one,
// the values a launch sends, a run's state in words, the recent runs kept in step with
// "actions://progress", a run's log joined from its file and "actions://output", and the agents'
// asks kept in step with "actions://request". Pure.

export type ActionMode = 'checkout' | 'worktree';

export interface ActionParameter {
  name: string;
  label?: string;
  description?: string;
  default?: string;
  required?: boolean;
}

export interface EnvVar {
  name: string;
  value: string;
}

export interface ProjectAction {
  id: string;
  name: string;
  description: string;
  repo: string;
  command: string;
  mode: ActionMode;
  interactive: boolean;
  parameters: ActionParameter[];
  confirm: boolean;
  env: EnvVar[];
  timeoutSecs: number | null;
  position: number;
  createdAt: number;
  updatedAt: number;
}

export interface ActionRun {
  id: string;
  actionId: string;
  actionName: string;
  repo: string;
  mode: ActionMode;
  command: string;
  commit: string | null;
  branch: string | null;
  dirty: boolean;
  requestedBy: string;
  taskId: string | null;
  startedAt: number;
  finishedAt: number | null;
  exitCode: number | null;
  timedOut: boolean;
  stopped: boolean;
  outputTail: string;
}

/**
 * Where an action would run now. The project's answer tells the checkout's state and the branches
 * to cut from; a task's answer tells whether the task has its worktree here.
 */
export interface LaunchInfo {
  dirty?: boolean;
  running: string | null;
  branch: string | null;
  branches?: string[];
  hasWorktree?: boolean;
}

export type RequestStatus = { kind: 'pending' } | { kind: 'denied' } | { kind: 'launched'; runId: string };

export interface ActionRequest {
  id: string;
  projectId: string;
  actionId: string;
  actionName: string;
  command: string;
  /** The variables the run would set, in the order they apply. */
  env: EnvVar[];
  mode: ActionMode;
  repo: string;
  params: Record<string, string>;
  branch: string | null;
  createdAt: number;
  status: RequestStatus;
}

/** A parameter's name for people: its label when it has one. */
export function paramLabel(p: ActionParameter): string {
  const label = (p.label ?? '').trim();
  return label !== '' ? label : p.name;
}

/** The values a launch form starts with: each parameter's default. */
export function initialValues(action: ProjectAction): Record<string, string> {
  const out: Record<string, string> = {};
  for (const p of action.parameters) out[p.name] = p.default ?? '';
  return out;
}

/** The values sent with a run: the declared parameters' values as typed (the program trims them). */
export function launchParams(action: ProjectAction, values: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const p of action.parameters) {
    const v = values[p.name];
    if (v !== undefined) out[p.name] = v;
  }
  return out;
}

/** The branch a run is sent with: none for a checkout action or a blank choice. */
export function launchBranch(action: ProjectAction, chosen: string): string | null {
  if (action.mode !== 'worktree') return null;
  const b = chosen.trim();
  return b === '' ? null : b;
}

/** Where an action runs, in words. */
export function modeWords(mode: ActionMode): string {
  return mode === 'worktree' ? 'in a fresh worktree per run' : "in the repository's own checkout";
}

/** What the launch view says before a run: where it would run and what stands in the way. */
export function launchWords(action: ProjectAction, info: LaunchInfo): string[] {
  const lines: string[] = [];
  if (action.mode === 'checkout') {
    lines.push(info.branch ? `The checkout is on ${info.branch}.` : 'The checkout is on a detached HEAD.');
    if (info.dirty) lines.push('It has uncommitted changes.');
    if (info.running) lines.push(`"${info.running}" is running there now.`);
  } else if (info.branch) {
    lines.push(`Cut from ${info.branch} unless you pick another branch.`);
  }
  return lines;
}

/**
 * What a task's More page says before a run: a task's action runs in the task's own worktree, on
 * its branch, so there is no branch to pick; without the worktree the program would refuse it.
 */
export function taskLaunchWords(info: LaunchInfo): string[] {
  if (info.hasWorktree === false) return ["This task has no worktree here yet: start the task first."];
  const lines = [info.branch ? `Runs in this task's worktree, on ${info.branch}.` : "Runs in this task's worktree, on a detached HEAD."];
  if (info.running) lines.push(`"${info.running}" is running there now.`);
  return lines;
}

/** Whether the run's command is still going. */
export function isRunning(run: ActionRun): boolean {
  return run.finishedAt === null || run.finishedAt === undefined;
}

/**
 * The run's outcome in words, as the program sums a run up. A stop the person asked for
 * (`stopAsked`, known before the run's record says so) reads as "stopping" until the command has ended.
 */
export function outcomeWords(run: ActionRun, stopAsked = false): string {
  if (run.timedOut) return 'timed out';
  if (isRunning(run) && (run.stopped || stopAsked)) return 'stopping';
  if (run.stopped) return 'was stopped';
  if (isRunning(run)) return 'running';
  if (run.exitCode === 0) return 'succeeded';
  if (run.exitCode !== null && run.exitCode !== undefined) return `failed (exit ${run.exitCode})`;
  return 'failed to start';
}

/** A class for the run's state: running, passed or failed. */
export function outcomeClass(run: ActionRun): 'running' | 'passed' | 'failed' {
  if (isRunning(run) && !run.timedOut) return 'running';
  return outcomeWords(run) === 'succeeded' ? 'passed' : 'failed';
}

/** How long the run took (or has taken by `now`), in whole seconds. */
export function runSeconds(run: ActionRun, now: number): number {
  const end = isRunning(run) ? now : (run.finishedAt as number);
  return Math.max(0, Math.floor((end - run.startedAt) / 1000));
}

/** One line about a run: what ran, on which branch, who asked, how it went. */
export function runLine(run: ActionRun, now: number, stopAsked = false): string {
  const on = run.branch ? ` on ${run.branch}` : '';
  const by = run.requestedBy === 'user' ? '' : `, asked by ${run.requestedBy === 'agent' ? 'an agent' : 'a circuit'}`;
  return `${run.actionName}${on}${by} — ${outcomeWords(run, stopAsked)} in ${runSeconds(run, now)}s`;
}

/** The newest run of each action, by action id. */
export function latestRuns(runs: ActionRun[]): Map<string, ActionRun> {
  const out = new Map<string, ActionRun>();
  for (const r of runs) {
    const seen = out.get(r.actionId);
    if (!seen || newer(r, seen)) out.set(r.actionId, r);
  }
  return out;
}

function newer(a: ActionRun, b: ActionRun): boolean {
  return a.startedAt !== b.startedAt ? a.startedAt > b.startedAt : a.id > b.id;
}

/**
 * The recent runs after a progress event: the event's record replaces the one of the same id or
 * joins the list, newest first as the program lists them, at most `keep` kept. A "started" event
 * never takes back a record that has already finished (events of one run can cross a listing).
 */
export function withRun(runs: ActionRun[], run: ActionRun, keep = 50): ActionRun[] {
  const at = runs.findIndex((r) => r.id === run.id);
  if (at >= 0 && !isRunning(runs[at]) && isRunning(run)) return runs;
  const rest = at >= 0 ? runs.filter((_, i) => i !== at) : runs;
  const out = [...rest, run].sort((a, b) => (newer(a, b) ? -1 : newer(b, a) ? 1 : 0));
  return out.slice(0, keep);
}

/** The most of a run's log the page keeps, as the program's log reading does. */
export const LOG_LIMIT = 524_288;
export const TRUNCATED = '\u2026 (earlier output truncated)\n';

/** The log with a chunk added, cut to its last LOG_LIMIT characters with the note in front. */
export function appendLog(log: string, chunk: string, limit = LOG_LIMIT): string {
  const joined = log + chunk;
  if (joined.length <= limit) return joined;
  const body = joined.startsWith(TRUNCATED) ? joined.slice(TRUNCATED.length) : joined;
  return TRUNCATED + body.slice(body.length - limit);
}

/**
 * The log read from its file joined with the output that arrived while it was being read: the
 * file may already hold the start of that output, so only what it lacks is added.
 */
export function joinRead(fileText: string, held: string): string {
  if (held === '') return fileText;
  for (let n = Math.min(held.length, fileText.length); n > 0; n--) {
    if (fileText.endsWith(held.slice(0, n))) return fileText + held.slice(n);
  }
  return fileText + held;
}

// CSI and OSC sequences, and the lone escapes of a terminal program's output.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\u001b\[[0-?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)|\u001b[@-Z\\-_]/g;

/** A log as plain text: terminal escapes dropped, carriage-return line ends made plain. */
export function plainLog(text: string): string {
  return text.replace(ESCAPES, '').replace(/\r+\n/g, '\n');
}

/** The asks after an "actions://request" event: a pending one joins (oldest first), an answered one leaves. */
export function withRequest(pending: ActionRequest[], request: ActionRequest): ActionRequest[] {
  const rest = pending.filter((r) => r.id !== request.id);
  if (request.status.kind !== 'pending') return rest;
  return [...rest, request].sort((a, b) => a.createdAt - b.createdAt);
}

/** Where an ask would run, in words: the repository's folder and the ground there. */
export function requestWhere(request: ActionRequest): string {
  return `in ${request.repo}, ${modeWords(request.mode)}`;
}

/** The variables an ask's run would set, as "NAME=value" lines in the order they apply. */
export function requestEnv(request: ActionRequest): string[] {
  return (request.env ?? []).map((v) => `${v.name}=${v.value}`);
}

/** What an ask was given, as "name = value" lines. */
export function requestParams(request: ActionRequest): string[] {
  return Object.entries(request.params ?? {}).map(([k, v]) => `${k} = ${v}`);
}

// ---- The form that declares or edits an action ----

export interface ParamRow {
  name: string;
  label: string;
  defaultValue: string;
  required: boolean;
}

export interface ActionForm {
  id: string;
  name: string;
  description: string;
  repo: string;
  command: string;
  mode: ActionMode;
  interactive: boolean;
  confirm: boolean;
  params: ParamRow[];
  /** One NAME=value a line. */
  env: string;
  /** Blank for the default deadline, 0 for none. */
  timeout: string;
}

/** A blank form for a new action in the project's first repository. */
export function emptyForm(repos: string[]): ActionForm {
  return { id: '', name: '', description: '', repo: repos[0] ?? '', command: '', mode: 'checkout', interactive: false, confirm: false, params: [], env: '', timeout: '' };
}

export function formOf(action: ProjectAction): ActionForm {
  return {
    id: action.id,
    name: action.name,
    description: action.description,
    repo: action.repo,
    command: action.command,
    mode: action.mode,
    interactive: action.interactive,
    confirm: action.confirm,
    params: action.parameters.map((p) => ({ name: p.name, label: p.label ?? '', defaultValue: p.default ?? '', required: p.required === true })),
    env: action.env.map((e) => `${e.name}=${e.value}`).join('\n'),
    timeout: action.timeoutSecs === null || action.timeoutSecs === undefined ? '' : String(action.timeoutSecs),
  };
}

/** What is wrong with the form before it is sent, in the page's words; empty when nothing is. */
export function formProblems(form: ActionForm): string[] {
  const out: string[] = [];
  if (form.timeout.trim() !== '' && !/^\d+$/.test(form.timeout.trim())) out.push('The time limit is a whole number of seconds (0 for none), or blank for 30 minutes.');
  for (const line of envLines(form.env)) {
    if (!line.includes('=') || line.slice(0, line.indexOf('=')).trim() === '') out.push(`"${line}" is not NAME=value.`);
  }
  return out;
}

function envLines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

/**
 * The action the form describes, as the program stores it; a blank id asks the program for a new
 * one. Blank parameter rows are dropped; the program checks names, repository and command.
 */
export function actionOfForm(form: ActionForm, kept?: ProjectAction): ProjectAction {
  const env = envLines(form.env)
    .filter((l) => l.includes('='))
    .map((l) => {
      const at = l.indexOf('=');
      return { name: l.slice(0, at).trim(), value: l.slice(at + 1) };
    })
    .filter((e) => e.name !== '');
  const parameters: ActionParameter[] = form.params
    .filter((p) => p.name.trim() !== '')
    .map((p) => {
      const out: ActionParameter = { name: p.name.trim() };
      if (p.label.trim() !== '') out.label = p.label.trim();
      if (p.defaultValue !== '') out.default = p.defaultValue;
      if (p.required) out.required = true;
      return out;
    });
  const t = form.timeout.trim();
  return {
    id: form.id,
    name: form.name,
    description: form.description,
    repo: form.repo,
    command: form.command,
    mode: form.mode,
    interactive: form.interactive,
    parameters,
    confirm: form.confirm,
    env,
    timeoutSecs: t === '' || !/^\d+$/.test(t) ? null : Number(t),
    position: kept?.position ?? 0,
    createdAt: kept?.createdAt ?? 0,
    updatedAt: kept?.updatedAt ?? 0,
  };
}

/** The `{{name}}` holes of a command that the form declares no parameter for. */
export function undeclaredHoles(form: ActionForm): string[] {
  const declared = new Set(form.params.map((p) => p.name.trim()).filter((n) => n !== ''));
  const out: string[] = [];
  for (const m of form.command.matchAll(/\{\{\s*([^{}]*?)\s*\}\}/g)) {
    const name = m[1];
    if (name !== '' && !declared.has(name) && !out.includes(name)) out.push(name);
  }
  return out;
}
