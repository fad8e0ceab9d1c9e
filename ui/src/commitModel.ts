// Which of a project's repository paths a task's commit list means by its repository's name: the
// list names a repository as the git commands print it, the commit reader wants its path. Pure.

/** The path named exactly, else the one whose last segment is the name; null when none or several. */
export function repoPathOf(name: string, repoPaths: string[]): string | null {
  if (repoPaths.includes(name)) return name;
  const last = (p: string) => p.replace(/\/+$/, '').split('/').pop() ?? '';
  const found = repoPaths.filter((p) => last(p) === name);
  return found.length === 1 ? found[0] : null;
}

/** One commit as `changes_commit` reads it. */
export interface CommitChanges {
  repo: string;
  sha: string;
  shortSha: string;
  parents: string[];
  author: string;
  date: string;
  subject: string;
  body: string;
  files: { path: string; status: string; diff: string }[];
}

/** The commit's parents, author and files, a line each; a merge says so by its parents. */
export function commitChangesLines(c: CommitChanges): string[] {
  const parents =
    c.parents.length === 0
      ? 'The first commit of the repository: no parent'
      : `${c.parents.length > 1 ? 'A merge of' : 'Parent'} ${c.parents.map((p) => p.slice(0, 7)).join(', ')}`;
  const lines = [parents, `By ${c.author} on ${c.date}`];
  if (c.files.length === 0) lines.push('It changes no file.');
  for (const f of c.files) {
    let added = 0;
    let removed = 0;
    // Only lines inside a hunk count: the file header's "---" and "+++" lines are not changes.
    let inHunk = false;
    for (const l of f.diff.split('\n')) {
      if (l.startsWith('@@')) inHunk = true;
      else if (inHunk && l.startsWith('+')) added++;
      else if (inHunk && l.startsWith('-')) removed++;
    }
    lines.push(`${f.path}: ${f.status}, +${added} −${removed}`);
  }
  return lines;
}
