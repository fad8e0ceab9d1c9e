// A file's hunks as the review draws them: each line with its old and new line numbers, side by
// side or one under the other, the words that changed inside a changed line, and the syntax
// colours of the text, as plain token lists that the view draws as text (never as markup). Which
// files the reviewer marked as viewed is kept per file and per version of its change. Pure.
import { diffWordsWithSpace } from 'diff';
import type { Hunk } from './changesModel';

export type LineKind = 'context' | 'add' | 'del' | 'note';

export interface Row {
  kind: LineKind;
  oldNo: number | null;
  newNo: number | null;
  text: string;
}

/** A hunk's lines, numbered from its header; "\ No newline at end of file" is a note. */
export function numberRows(hunk: Pick<Hunk, 'oldStart' | 'newStart' | 'lines'>): Row[] {
  let oldNo = hunk.oldStart;
  let newNo = hunk.newStart;
  return hunk.lines.map((line): Row => {
    const mark = line[0];
    const text = line.slice(1);
    if (mark === '+') return { kind: 'add', oldNo: null, newNo: newNo++, text };
    if (mark === '-') return { kind: 'del', oldNo: oldNo++, newNo: null, text };
    if (mark === '\\') return { kind: 'note', oldNo: null, newNo: null, text: line };
    return { kind: 'context', oldNo: oldNo++, newNo: newNo++, text };
  });
}

export interface SplitRow {
  left: Row | null;
  right: Row | null;
}

/**
 * The rows side by side: context on both sides, each run of removed lines beside the run of
 * added lines that follows it, line for line, the longer run's rest beside nothing.
 */
export function splitRows(rows: Row[]): SplitRow[] {
  const out: SplitRow[] = [];
  for (let i = 0; i < rows.length; ) {
    const r = rows[i];
    if (r.kind === 'context' || r.kind === 'note') {
      out.push({ left: r, right: r });
      i++;
      continue;
    }
    const dels: Row[] = [];
    const adds: Row[] = [];
    while (i < rows.length && rows[i].kind === 'del') dels.push(rows[i++]);
    while (i < rows.length && rows[i].kind === 'add') adds.push(rows[i++]);
    for (let k = 0; k < Math.max(dels.length, adds.length); k++) out.push({ left: dels[k] ?? null, right: adds[k] ?? null });
  }
  return out;
}

/** Which removed line goes with which added line, for the word-level marks: line for line in each run. */
export function changedPairs(rows: Row[]): Map<number, number> {
  const pairs = new Map<number, number>();
  for (let i = 0; i < rows.length; ) {
    if (rows[i].kind !== 'del') {
      i++;
      continue;
    }
    const start = i;
    while (i < rows.length && rows[i].kind === 'del') i++;
    const addStart = i;
    while (i < rows.length && rows[i].kind === 'add') i++;
    const n = Math.min(addStart - start, i - addStart);
    for (let k = 0; k < n; k++) {
      pairs.set(start + k, addStart + k);
      pairs.set(addStart + k, start + k);
    }
  }
  return pairs;
}

export type Range = [number, number];

// Past this a line is marked changed whole: word diffs of very long lines cost more than they tell.
const WORD_LIMIT = 2000;

/** The character ranges that differ between an old line and its new line, on each side. */
export function wordRanges(oldText: string, newText: string): { old: Range[]; new: Range[] } {
  if (oldText.length > WORD_LIMIT || newText.length > WORD_LIMIT) return { old: [[0, oldText.length]], new: [[0, newText.length]] };
  const old: Range[] = [];
  const nu: Range[] = [];
  let o = 0;
  let n = 0;
  for (const part of diffWordsWithSpace(oldText, newText)) {
    const len = part.value.length;
    if (part.removed) {
      old.push([o, o + len]);
      o += len;
    } else if (part.added) {
      nu.push([n, n + len]);
      n += len;
    } else {
      o += len;
      n += len;
    }
  }
  return { old, new: nu };
}

export interface Token {
  text: string;
  /** The syntax classes of the text ("hljs-keyword" and the like), outermost first. */
  cls: string[];
  changed?: boolean;
}

/** Cuts tokens at the edges of `ranges` and marks the parts inside them as changed. */
export function markChanged(tokens: Token[], ranges: Range[]): Token[] {
  if (ranges.length === 0) return tokens;
  const out: Token[] = [];
  let at = 0;
  for (const t of tokens) {
    const end = at + t.text.length;
    const cuts = new Set<number>([at, end]);
    for (const [a, b] of ranges) {
      if (a > at && a < end) cuts.add(a);
      if (b > at && b < end) cuts.add(b);
    }
    const points = [...cuts].sort((x, y) => x - y);
    for (let k = 0; k + 1 < points.length; k++) {
      const from = points[k];
      const to = points[k + 1];
      const inside = ranges.some(([a, b]) => a <= from && to <= b);
      out.push(inside ? { text: t.text.slice(from - at, to - at), cls: t.cls, changed: true } : { text: t.text.slice(from - at, to - at), cls: t.cls });
    }
    at = end;
  }
  return out;
}

/** A syntax tree as the highlighter answers it (a small part of hast). */
export interface SyntaxNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: { className?: unknown };
  children?: SyntaxNode[];
}

/** The tree's text as tokens, each with the classes of the elements around it. */
export function flatten(node: SyntaxNode, cls: string[] = [], out: Token[] = []): Token[] {
  if (node.type === 'text') {
    if (node.value) out.push({ text: node.value, cls });
    return out;
  }
  const own = Array.isArray(node.properties?.className) ? (node.properties!.className as unknown[]).map(String) : [];
  const inner = own.length ? [...cls, ...own] : cls;
  for (const c of node.children ?? []) flatten(c, inner, out);
  return out;
}

/** Tokens of a text of several lines, split at its line ends into one list per line. */
export function splitTokenLines(tokens: Token[]): Token[][] {
  const lines: Token[][] = [[]];
  for (const t of tokens) {
    const parts = t.text.split('\n');
    parts.forEach((p, i) => {
      if (i > 0) lines.push([]);
      if (p) lines[lines.length - 1].push({ ...t, text: p });
    });
  }
  return lines;
}

const LANGUAGES: Record<string, string> = {
  c: 'c', h: 'c', cc: 'cpp', cpp: 'cpp', cxx: 'cpp', hpp: 'cpp', hh: 'cpp', ts: 'typescript', tsx: 'typescript', mts: 'typescript',
  js: 'javascript', jsx: 'javascript', mjs: 'javascript', cjs: 'javascript', json: 'json', py: 'python', rb: 'ruby', rs: 'rust',
  go: 'go', java: 'java', kt: 'kotlin', swift: 'swift', cs: 'csharp', php: 'php', sh: 'bash', bash: 'bash', css: 'css',
  scss: 'scss', less: 'less', html: 'xml', xml: 'xml', svg: 'xml', md: 'markdown', yml: 'yaml', yaml: 'yaml', toml: 'ini',
  ini: 'ini', sql: 'sql', lua: 'lua', pl: 'perl', r: 'r', diff: 'diff', mk: 'makefile', m: 'objectivec', graphql: 'graphql',
};

/** The highlighter's language for a file, from its name; null draws it plain. */
export function languageOf(path: string): string | null {
  const name = path.split('/').pop() ?? '';
  if (name === 'Makefile' || name === 'makefile' || name === 'GNUmakefile') return 'makefile';
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return LANGUAGES[name.slice(dot + 1).toLowerCase()] ?? null;
}

/** A small, stable hash of a text, so a file's viewed mark ends when its change changes. */
export function textHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36);
}

/** The mark of one file's change as viewed: its repository, path and the version of its diff. */
export function viewedMark(repo: string, path: string, diff: string): string {
  return `${repo}\n${path}\n${textHash(diff)}`;
}

/**
 * Each row's tokens: the old side (context and removed lines) and the new side (context and added
 * lines) are coloured whole, so a construct that spans lines keeps its colour, then each removed
 * line and the added line it pairs with get their changed words marked.
 */
export function rowTokens(rows: Row[], highlight: (text: string) => Token[][]): Token[][] {
  const oldIdx: number[] = [];
  const newIdx: number[] = [];
  rows.forEach((r, i) => {
    if (r.kind === 'context' || r.kind === 'del') oldIdx.push(i);
    if (r.kind === 'context' || r.kind === 'add') newIdx.push(i);
  });
  const oldLines = highlight(oldIdx.map((i) => rows[i].text).join('\n'));
  const newLines = highlight(newIdx.map((i) => rows[i].text).join('\n'));
  const out: Token[][] = rows.map((r) => (r.text ? [{ text: r.text, cls: [] }] : []));
  newIdx.forEach((i, k) => (out[i] = newLines[k] ?? out[i]));
  oldIdx.forEach((i, k) => {
    if (rows[i].kind === 'del') out[i] = oldLines[k] ?? out[i];
  });
  for (const [a, b] of changedPairs(rows)) {
    if (rows[a].kind !== 'del') continue;
    const ranges = wordRanges(rows[a].text, rows[b].text);
    out[a] = markChanged(out[a], ranges.old);
    out[b] = markChanged(out[b], ranges.new);
  }
  return out;
}

/** Where an evidence pointer of the Case lands in the task's changes. */
export interface EvidenceSpot {
  repo: string;
  path: string;
  /** The first line it names, in the file as changed; none for the whole file. */
  line: number | null;
}

/**
 * The changed file an evidence pointer names (a test or a piece of code), with its first line: by
 * its repository when it names one, else in the one repository whose changes hold that path.
 * None for a pointer to no file, or to a file the changes do not touch.
 */
export function evidenceSpot(
  pointer: { kind: string; repo?: string; path?: string; range?: { start: number } },
  changed: { repo: string; path: string }[],
): EvidenceSpot | null {
  if ((pointer.kind !== 'test' && pointer.kind !== 'code') || !pointer.path) return null;
  const path = pointer.path.replace(/^\.\//, '');
  const hits = changed.filter((c) => c.path === path && (!pointer.repo || c.repo === pointer.repo));
  if (hits.length !== 1) return null;
  const start = pointer.range?.start;
  return { repo: hits[0].repo, path, line: typeof start === 'number' && start > 0 ? start : null };
}
