// What a repository's settings row says: its status in one line (branch, how far from its
// upstream, local changes, when it last fetched, or why it cannot be compared) and the answer of
// turning read-only on or off (the tasks whose agents must restart for the change to hold).

export type RepoSyncGap = 'not_a_repo' | 'no_commits' | 'detached' | 'no_upstream';

export interface RepoStatus {
  path: string;
  name: string;
  branch: string | null;
  head: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  dirty: boolean;
  gap: RepoSyncGap | null;
  fetchedAt: number | null;
}

/** "3 minutes ago" and the like, from two times in milliseconds. */
export function ago(then: number, now: number): string {
  const s = Math.max(0, Math.round((now - then) / 1000));
  if (s < 60) return 'just now';
  const unit = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'} ago`;
  if (s < 3600) return unit(Math.floor(s / 60), 'minute');
  if (s < 86400) return unit(Math.floor(s / 3600), 'hour');
  return unit(Math.floor(s / 86400), 'day');
}

export function statusLine(s: RepoStatus, now: number): string {
  if (s.gap === 'not_a_repo') return 'Not a git repository here any more.';
  const parts: string[] = [];
  if (s.gap === 'no_commits') parts.push('No commits yet');
  else if (s.gap === 'detached') parts.push(`Detached at ${s.head ?? '?'}`);
  else {
    const at = `${s.branch ?? '?'} at ${s.head ?? '?'}`;
    if (s.gap === 'no_upstream' || !s.upstream) parts.push(`${at}, no upstream branch`);
    else if (s.ahead === 0 && s.behind === 0) parts.push(`${at}, level with ${s.upstream}`);
    else {
      const counts = [s.ahead ? `${s.ahead} ahead` : '', s.behind ? `${s.behind} behind` : ''].filter(Boolean).join(', ');
      parts.push(`${at}, ${counts} ${s.upstream}`);
    }
  }
  if (s.dirty) parts.push('uncommitted changes');
  parts.push(s.fetchedAt === null ? 'never fetched' : `fetched ${ago(s.fetchedAt, now)}`);
  return parts.join(' · ');
}

/** The note beside the read-only switch once it answered. */
export function restartNote(on: boolean, tasks: string[]): string {
  const now = on ? 'Agents may no longer write to this repository.' : 'Agents may write to this repository again.';
  if (tasks.length === 0) return `${now} No running agent needs a restart.`;
  return `${now} ${tasks.length === 1 ? 'This task\'s agent must' : 'These tasks\' agents must'} restart for it to hold:`;
}
