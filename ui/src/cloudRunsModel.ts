// A task's cloud runs and a cloud project's environment in the page's words: whether a cloud start
// still waits, what became of it, the sandbox's state, the diff's and spend's figures, and which of
// this machine's copied files and variables the cloud environment still lacks.

export interface StartMachine {
  id: string;
  name: string;
}

export interface CloudStartRequest {
  id: string;
  requestedAt: number;
  expiresAt: number;
  canceled: boolean;
  requestedBy?: string;
  sandboxId?: string;
  failure?: string;
  honoredRunId?: string;
  machine?: StartMachine;
  plan?: boolean;
}

export interface CloudSessionStatus {
  sandboxId: string;
  state: unknown;
  reason: unknown;
  selfHosted: unknown;
}

export interface DiffFile {
  path: string;
  status: string;
  diff: string;
}
export interface RepoDiff {
  repo: string;
  base: string;
  files: DiffFile[];
}

export interface TaskSpend {
  sessions?: { id: string; launchedAt: number; spentMicros: number }[];
  sandboxSeconds?: number;
  modelRequests?: number;
  spentMicros?: number;
}

export interface AccountSpend {
  spentMicros?: number;
  ceilingMicros?: number | null;
  sessionCapMicros?: number;
}

export interface EnvironmentRepo {
  name: string;
  path: string;
  copyPaths: string[];
  linkPaths: string[];
  envNames: string[];
}
export interface CloudEnvironment {
  base?: string | null;
  bases?: string[];
  files?: { repo: string; path: string; bytes?: number; updatedAt?: number; updatedBy?: string }[];
  variables?: { name: string; updatedAt?: number; updatedBy?: string }[];
  repos?: EnvironmentRepo[];
}

/** Waiting: not honoured, not failed, not withdrawn, and strictly before its expiry. */
export function cloudStartWaiting(r: CloudStartRequest | null | undefined, now: number): boolean {
  return !!r && !r.honoredRunId && r.failure === undefined && !r.canceled && now < r.expiresAt;
}

/** One line on what became of the task's latest cloud start; null when it never had one. */
export function cloudStartLine(r: CloudStartRequest | null | undefined, now: number): string | null {
  if (!r) return null;
  const where = r.machine ? `on ${r.machine.name}` : 'on a cloud machine';
  if (r.failure !== undefined) return `The cloud start ${where} failed: ${r.failure}`;
  if (r.canceled) return `The cloud start ${where} was withdrawn.`;
  if (r.honoredRunId) return r.machine ? `${r.machine.name} took the task.` : 'A cloud machine took the task.';
  if (now >= r.expiresAt) return `The cloud start ${where} lapsed before a machine took it.`;
  if (r.sandboxId) return `Sent ${where}; waiting for it to start the agent.`;
  return `Asked ${where}; sending it to the control plane…`;
}

/** The sandbox's state as a line; the control plane's values are shown as they came. */
export function statusLine(s: CloudSessionStatus | null): string {
  if (!s) return 'No cloud machine has been given this task yet.';
  const state = typeof s.state === 'string' && s.state !== '' ? s.state : 'unknown';
  const reason = typeof s.reason === 'string' && s.reason !== '' ? ` (${s.reason})` : '';
  const host = s.selfHosted === true ? ' on a self-hosted machine' : '';
  return `Sandbox ${s.sandboxId}${host}: ${state}${reason}`;
}

/** Millionths of a dollar as dollars with cents. */
export function dollars(micros: number | null | undefined): string {
  if (typeof micros !== 'number' || !Number.isFinite(micros)) return '—';
  return `$${(micros / 1_000_000).toFixed(2)}`;
}

export function taskSpendLine(s: TaskSpend | null): string {
  if (!s) return '';
  const sessions = s.sessions?.length ?? 0;
  const minutes = typeof s.sandboxSeconds === 'number' ? Math.round(s.sandboxSeconds / 60) : null;
  const parts = [`${dollars(s.spentMicros)} over ${sessions} cloud session${sessions === 1 ? '' : 's'}`];
  if (minutes !== null) parts.push(`${minutes} min of machine time`);
  if (typeof s.modelRequests === 'number') parts.push(`${s.modelRequests} model request${s.modelRequests === 1 ? '' : 's'}`);
  return parts.join(', ');
}

export function accountSpendLine(s: AccountSpend | null): string {
  if (!s) return 'The control plane reports no spend for this account.';
  const ceiling = typeof s.ceilingMicros === 'number' ? ` of ${dollars(s.ceilingMicros)}` : ' (no monthly limit)';
  const cap = typeof s.sessionCapMicros === 'number' ? `; at most ${dollars(s.sessionCapMicros)} a session` : '';
  return `${dollars(s.spentMicros)} spent this month${ceiling}${cap}`;
}

/** Per repository, how many files changed; a repository whose branch changes nothing says so. */
export function diffSummary(diff: unknown): string[] {
  if (!Array.isArray(diff)) return [];
  return (diff as RepoDiff[]).map((r) =>
    r.files.length === 0
      ? `${r.repo}: no changes against ${r.base}`
      : `${r.repo}: ${r.files.length} file${r.files.length === 1 ? '' : 's'} changed against ${r.base}`,
  );
}

/** The copied paths of each repo that the environment has no file for, as (repo, path) pairs. */
export function missingFiles(env: CloudEnvironment | null): { repo: string; path: string }[] {
  if (!env) return [];
  const have = new Set((env.files ?? []).map((f) => `${f.repo}\u0000${f.path}`));
  return (env.repos ?? []).flatMap((r) =>
    r.copyPaths.filter((p) => !have.has(`${r.name}\u0000${p}`)).map((path) => ({ repo: r.name, path })),
  );
}

/** This machine's variable names that no variable of the environment carries, with the repo to read them from. */
export function missingVariables(env: CloudEnvironment | null): { name: string; fromRepo: string; folder: string }[] {
  if (!env) return [];
  const have = new Set((env.variables ?? []).map((v) => v.name));
  const out: { name: string; fromRepo: string; folder: string }[] = [];
  const offered = new Set<string>();
  for (const r of env.repos ?? []) {
    for (const name of r.envNames) {
      if (have.has(name) || offered.has(name)) continue;
      offered.add(name);
      out.push({ name, fromRepo: r.path, folder: r.name });
    }
  }
  return out;
}

/** A changing command's answer as the new copy, keeping the last read's repos when it has none. */
export function nextEnvironment(previous: CloudEnvironment | null, answer: CloudEnvironment | null): CloudEnvironment | null {
  if (!answer || typeof answer !== 'object') return previous;
  return answer.repos ? answer : { ...answer, repos: previous?.repos ?? [] };
}

/** One repository's fetched cloud commit nobody has read on this machine yet. */
export type CloudReviewRepo = { repo: string; branch: string; head: string; runsOnItsOwn: string[] };

/** The review's lines: each unread commit, and the files in it that would run here by themselves. */
export function reviewLines(repos: CloudReviewRepo[] | null): string[] {
  if (!repos || repos.length === 0) return ['Nothing fetched from the cloud is waiting to be read.'];
  return repos.map((r) => {
    const head = `${r.repo}: ${r.branch} at ${r.head.slice(0, 12)} is not read yet`;
    if (r.runsOnItsOwn.length === 0) return `${head}.`;
    return `${head}; it changes files that run by themselves: ${r.runsOnItsOwn.join(', ')}.`;
  });
}

/** The heads to acknowledge: exactly the commits that were shown, so later fetches stay unread. */
export function reviewHeads(repos: CloudReviewRepo[] | null): { repo: string; head: string }[] {
  return (repos ?? []).map((r) => ({ repo: r.repo, head: r.head }));
}
