// The repository field of the new-project form, checked as it is typed: each line's path with the
// program's own finding (it exists, is a git repository with a commit, is absolute), and whether
// the form may be sent. Pure; the page asks "check_repo_paths" for the findings.

export interface RepoPathCheck {
  input: string;
  path: string;
  status: 'ready' | 'needsInit' | 'needsCommit' | 'nested' | 'error' | string;
  message: string | null;
  occupied: boolean;
}

/** The lines of the field that name a path, trimmed, each once. */
export function repoLines(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of text.split('\n')) {
    const p = raw.trim();
    if (p === '' || seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  return out;
}

/** One finding in a line: ready, or what is wrong in the program's words. */
export function checkLine(c: RepoPathCheck): { ok: boolean; text: string } {
  if (c.status === 'ready') return { ok: true, text: `${c.path}: a git repository, ready` };
  return { ok: false, text: `${c.path || c.input}: ${c.message ?? c.status}` };
}

/** Whether every listed repository is ready (an empty list is, a project may start without one). */
export function allReady(checks: RepoPathCheck[]): boolean {
  return checks.every((c) => c.status === 'ready');
}
