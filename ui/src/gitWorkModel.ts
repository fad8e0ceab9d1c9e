// A task's git work in a person's words: what its workspace still holds, how far its branches and
// their bases have drifted, and what a rebase, a pull of the base, a commit, a discard or a
// clean-up did, repository by repository, and what came of landing the work. Pure; the Workspace
// and review pages call the commands.
import { STATE_NAMES, type Task } from './types';

export interface RepoLeftovers {
  repo: string;
  worktree: boolean;
  dirtyFiles: string[];
  branch: boolean;
  base: string;
  unmergedCommits: number;
}

export interface WorkspaceStatus {
  path: string;
  exists: boolean;
  bytes: number;
  branch: string;
  repos: RepoLeftovers[];
  blocked: string | null;
}

export interface RepoBaseDrift {
  repo: string;
  base: string;
  behind: number;
  ahead: number;
  commits: { sha: string; subject: string }[];
}

export type PullBlock = 'diverged' | 'uncommitted';

export interface BehindBaseReport {
  repos: { repo: string; baseBranch: string; upstream: string; behind: number; ahead: number; block: PullBlock | null }[];
  behind: number;
  pullable: number;
  checked: number;
  fetchedAt: number | null;
}

export interface BasePullOutcome {
  repo: string;
  baseBranch: string;
  pulled: number;
  block: PullBlock | null;
  error: string | null;
}

export interface RebaseReport {
  ok: boolean;
  repos: { repo: string; status: 'rebased' | 'up_to_date' | 'conflict' | 'blocked' | string; detail: string; block?: { message: string; files?: string[] } }[];
  message: string;
}

export interface CommitChangesResult {
  task: Task;
  commits: { repo: string; sha: string; shortSha: string; files: string[]; more: number }[];
}

export interface DiscardChangesResult {
  task: Task;
  discards: { repo: string; files: string[]; more: number }[];
}

export interface CleanupReport {
  task: Task;
  repos: { repo: string; removedWorktree: boolean; deletedBranch: boolean; warnings: string[] }[];
  freedBytes: number;
  warnings: string[];
}

export interface ModelUsage {
  model: string;
  inputTokens: number;
  outputTokens: number;
  cacheCreationTokens: number;
  cacheReadTokens: number;
  costUsd: number;
}

export interface TaskUsage {
  inputTokens: number;
  outputTokens: number;
  cacheCreationTokens: number;
  cacheReadTokens: number;
  totalCostUsd: number;
  byModel: ModelUsage[];
}

const plural = (n: number, one: string, many = one + 's') => `${n} ${n === 1 ? one : many}`;

/** What the workspace holds over all repositories, and which acts have anything to act on. */
export function workspaceFacts(s: WorkspaceStatus) {
  const dirty = s.repos.reduce((n, r) => n + r.dirtyFiles.length, 0);
  const unmerged = s.repos.reduce((n, r) => n + r.unmergedCommits, 0);
  const worktrees = s.repos.filter((r) => r.worktree).length;
  return {
    dirty,
    unmerged,
    worktrees,
    canCommit: dirty > 0,
    canDiscard: dirty > 0,
    // Something left on disk or a branch to delete; the command refuses while work goes on.
    canClean: s.exists || s.repos.some((r) => r.worktree || r.branch),
  };
}

/** One repository of the workspace in a line. */
export function leftoverLine(r: RepoLeftovers): string {
  const parts: string[] = [r.worktree ? 'worktree on disk' : 'no worktree'];
  if (r.dirtyFiles.length > 0) parts.push(`${plural(r.dirtyFiles.length, 'uncommitted file')}`);
  if (!r.branch) parts.push('no branch');
  else if (r.unmergedCommits > 0) parts.push(`${plural(r.unmergedCommits, 'commit')} not in ${r.base || 'the base'}`);
  else parts.push(`nothing beyond ${r.base || 'the base'}`);
  return parts.join(' · ');
}

/** How far one repository's branch and its base are apart. */
export function driftLine(d: RepoBaseDrift): string {
  if (d.behind === 0 && d.ahead === 0) return `level with ${d.base}`;
  const parts: string[] = [];
  if (d.behind > 0) parts.push(`${plural(d.behind, 'commit')} of ${d.base} not taken in`);
  if (d.ahead > 0) parts.push(`${plural(d.ahead, 'commit')} of its own`);
  return parts.join(', ');
}

const BLOCK_WORDS: Record<PullBlock, string> = {
  diverged: 'it has commits of its own, so it cannot be fast-forwarded',
  uncommitted: 'its checkout has uncommitted changes',
};

/** The freshness check's answer; none when the task works in a workspace of its own. */
export function freshnessLines(report: BehindBaseReport | null): string[] {
  if (report === null) return ['This task has its workspace: the drift above says how far it is from its base.'];
  if (report.behind === 0) return [`Every base branch is up to date with its remote (${plural(report.checked, 'repository', 'repositories')} checked).`];
  return report.repos
    .filter((r) => r.behind > 0)
    .map((r) => {
      const what = `${r.repo}: ${r.baseBranch} is ${plural(r.behind, 'commit')} behind ${r.upstream}`;
      return r.block ? `${what}; ${BLOCK_WORDS[r.block]}` : `${what}; it can be pulled`;
    });
}

/** What pulling the base did in each repository. */
export function pullLines(outcomes: BasePullOutcome[]): string[] {
  if (outcomes.length === 0) return ['Nothing to pull: every base branch is up to date.'];
  return outcomes.map((o) => {
    if (o.error) return `${o.repo}: ${o.error}`;
    if (o.block) return `${o.repo}: ${o.baseBranch} was not pulled: ${BLOCK_WORDS[o.block]}`;
    return `${o.repo}: ${o.baseBranch} took ${plural(o.pulled, 'commit')}`;
  });
}

const REBASE_WORDS: Record<string, string> = {
  rebased: 'moved onto its base',
  up_to_date: 'already on its base',
  conflict: 'stopped on conflicts and was put back as it was',
  blocked: 'not rebased',
};

/** What a rebase did in each repository, and whether the agent should take the conflicts. */
export function rebaseLines(report: RebaseReport): { lines: string[]; conflicts: boolean } {
  const lines = report.repos.map((r) => {
    const what = `${r.repo}: ${REBASE_WORDS[r.status] ?? r.status}`;
    const why = r.block?.message || r.detail;
    return why ? `${what} (${why})` : what;
  });
  if (report.message) lines.unshift(report.message);
  return { lines, conflicts: report.repos.some((r) => r.status === 'conflict') };
}

const fileList = (files: string[], more: number) =>
  files.length === 0 ? '' : `: ${files.join(', ')}${more > 0 ? ` and ${more} more` : ''}`;

export function commitLines(r: CommitChangesResult): string[] {
  return r.commits.map((c) => `${c.repo}: committed ${c.shortSha || c.sha.slice(0, 8)}${fileList(c.files, c.more)}`);
}

export function discardLines(r: DiscardChangesResult): string[] {
  return r.discards.map((d) => `${d.repo}: discarded${fileList(d.files, d.more)}`);
}

export function cleanupLines(r: CleanupReport, size: (bytes: number) => string): string[] {
  const lines = r.repos.map((c) => {
    const done = [c.removedWorktree ? 'worktree removed' : 'no worktree to remove', c.deletedBranch ? 'branch deleted' : 'branch kept'];
    return `${c.repo}: ${done.join(', ')}`;
  });
  lines.push(`${size(r.freedBytes)} freed`);
  return [...lines, ...r.warnings];
}

/** Dollars as a person reads them: cents, or a tenth of a cent below one cent. */
export function formatCost(usd: number): string {
  if (!Number.isFinite(usd) || usd <= 0) return '$0.00';
  if (usd < 0.01) return `$${usd.toFixed(3)}`;
  return `$${usd.toFixed(2)}`;
}

/** Token counts in thousands and millions. */
export function formatTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${(n / 1000).toFixed(1)}k`;
  return `${(n / 1_000_000).toFixed(2)}M`;
}

/** The task's usage in a line; none when no agent has used anything yet. */
/** What the cost section says when no usage was told: whether an agent worked here at all. */
export function noUsageLine(sessions: number): string {
  if (sessions === 0) return 'No agent has worked on this task yet.';
  return `${sessions === 1 ? 'Its agent session' : `Its ${sessions} agent sessions`} told no cost or tokens: the agent program reported none.`;
}

export function usageLine(u: TaskUsage): string | null {
  const tokens = u.inputTokens + u.outputTokens + u.cacheCreationTokens + u.cacheReadTokens;
  if (tokens === 0 && u.totalCostUsd === 0) return null;
  return `${formatCost(u.totalCostUsd)} · ${formatTokens(u.inputTokens)} in, ${formatTokens(u.outputTokens)} out, ${formatTokens(u.cacheReadTokens)} read from cache`;
}

/** What `merge_task` answers: the task after it, and what stopped the merge, if anything did. */
export interface MergeTaskResult {
  task: Task;
  blocked: { repository?: string; message: string; files?: string[]; more?: number; asking: string | null } | null;
}

export function mergeLines(r: MergeTaskResult): string[] {
  if (r.blocked) {
    const b = r.blocked;
    const lines = [b.repository ? `${b.repository}: ${b.message}` : b.message];
    if (b.files && b.files.length > 0) lines.push(`Files: ${b.files.join(', ')}${b.more ? ` and ${b.more} more` : ''}`);
    if (b.asking) lines.push(`The run asks “${b.asking}” first; answer it there.`);
    return lines;
  }
  if (r.task.state === 'done') return ['Merged: the task is done and its workspace is cleared.'];
  return [`Handed to the task's run, which lands the work: the task is ${STATE_NAMES[r.task.state] ?? r.task.state}.`];
}
