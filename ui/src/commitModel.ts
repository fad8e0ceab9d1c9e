// Which of a project's repository paths a task's commit list means by its repository's name: the
// list names a repository as the git commands print it, the commit reader wants its path. Pure.

/** The path named exactly, else the one whose last segment is the name; null when none or several. */
export function repoPathOf(name: string, repoPaths: string[]): string | null {
  if (repoPaths.includes(name)) return name;
  const last = (p: string) => p.replace(/\/+$/, '').split('/').pop() ?? '';
  const found = repoPaths.filter((p) => last(p) === name);
  return found.length === 1 ? found[0] : null;
}
