// The review view's reading of the "changes" answer: per repository the files the task changed,
// each split into its hunks, with the hunks the analysis attributed to other tasks' merges marked,
// and the part of a change that is only renames, moves or white space.

export interface FileChange {
  path: string;
  status: string;
  diff: string;
}

export interface RepoDiff {
  repo: string;
  branch: string;
  base: string;
  hasChanges: boolean;
  files: FileChange[];
}

export interface WholeHunk {
  path: string;
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  slice?: string | null;
  slices?: string[];
  direct?: boolean;
}

export interface RepoChanges {
  whole: RepoDiff;
  point: string;
  tip: string;
  hasUncommitted: boolean;
  hunks: WholeHunk[];
}

export interface Changes {
  repos: RepoChanges[];
}

export interface Hunk {
  header: string;
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  lines: string[];
  /** The task whose merge brought lines of this hunk in, when the analysis found one. */
  from: string | null;
}

export interface ChangedFile {
  path: string;
  status: string;
  added: number;
  removed: number;
  /** Lines before the first hunk: the file's header ("new file mode", "Binary files ...", ...). */
  preamble: string[];
  hunks: Hunk[];
}

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

/** Splits one file's unified diff at its "@@" lines; a count left out of the header means 1. */
export function splitHunks(diff: string): { preamble: string[]; hunks: Omit<Hunk, 'from'>[] } {
  const preamble: string[] = [];
  const hunks: Omit<Hunk, 'from'>[] = [];
  const lines = diff.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  for (const line of lines) {
    const m = HUNK.exec(line);
    if (m) {
      hunks.push({
        header: line,
        oldStart: Number(m[1]),
        oldLines: m[2] === undefined ? 1 : Number(m[2]),
        newStart: Number(m[3]),
        newLines: m[4] === undefined ? 1 : Number(m[4]),
        lines: [],
      });
    } else if (hunks.length) {
      hunks[hunks.length - 1].lines.push(line);
    } else {
      preamble.push(line);
    }
  }
  return { preamble, hunks };
}

/** The files of one repository's change, each with its hunks and their attribution. */
export function changedFiles(repo: RepoChanges): ChangedFile[] {
  return repo.whole.files.map((f) => {
    const { preamble, hunks } = splitHunks(f.diff);
    const whole = repo.hunks.filter((h) => h.path === f.path);
    let added = 0;
    let removed = 0;
    const withFrom = hunks.map((h) => {
      for (const l of h.lines) {
        if (l.startsWith('+')) added++;
        else if (l.startsWith('-')) removed++;
      }
      const match = whole.find((w) => w.newStart === h.newStart && w.oldStart === h.oldStart);
      const from = match?.slice ?? null;
      return { ...h, from };
    });
    return { path: f.path, status: f.status, added, removed, preamble, hunks: withFrom };
  });
}

const STATUS_WORDS: Record<string, string> = {
  A: 'added',
  M: 'modified',
  D: 'deleted',
  R: 'renamed',
  C: 'copied',
  T: 'type changed',
  U: 'unmerged',
};

export function statusWord(status: string): string {
  return STATUS_WORDS[status] ?? status;
}

/** What `changes_mechanical` answers: the part of a change a reader can set aside. */
export interface MechanicalFacts {
  renames: { from: string; to: string }[];
  moves: { from: Span | null; to: Span | null }[];
  formatOnly: { path: string; oldPath: string; old: [number, number][]; new: [number, number][] }[];
}
interface Span {
  path: string;
  start: number;
  end: number;
}

const span = (s: Span) => `${s.path}:${s.start}${s.end !== s.start ? `–${s.end}` : ''}`;
const ranges = (r: [number, number][]) => r.map(([a, b]) => (a === b ? `${a}` : `${a}–${b}`)).join(', ');

/** One line per renamed file, moved block and file changed only in white space; one line when there is none. */
export function mechanicalLines(f: MechanicalFacts): string[] {
  const lines: string[] = [];
  for (const r of f.renames) lines.push(`Renamed without edits: ${r.from} → ${r.to}`);
  for (const m of f.moves) {
    if (m.from && m.to) lines.push(`Moved: ${span(m.from)} → ${span(m.to)}`);
    else if (m.to) lines.push(`Moved here from somewhere not found: ${span(m.to)}`);
    else if (m.from) lines.push(`Moved away, its new place not found: ${span(m.from)}`);
  }
  for (const w of f.formatOnly) {
    const at = w.new.length > 0 ? `lines ${ranges(w.new)}` : `old lines ${ranges(w.old)}`;
    lines.push(`Only white space changed: ${w.path}, ${at}`);
  }
  return lines.length > 0 ? lines : ['Nothing in this change is only a rename, a move or white space.'];
}

/** What `get_review` found, one line per repository: its branch, base and the files it changed. */
export function reviewDiffLines(repos: readonly RepoDiff[]): string[] {
  if (repos.length === 0) return ['The task has no diff in any repository.'];
  return repos.map((r) => {
    const where = `${r.repo}: ${r.branch} on ${r.base}`;
    if (!r.hasChanges || r.files.length === 0) return `${where} — no changes`;
    const files = r.files.map((f) => `${f.path} (${statusWord(f.status)})`).join(', ');
    return `${where} — ${r.files.length} file${r.files.length === 1 ? '' : 's'}: ${files}`;
  });
}
