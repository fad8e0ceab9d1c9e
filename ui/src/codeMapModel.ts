// The code map page's reading of the program's answers: the files and definitions of a tree, the
// symbol search over them, a source line cut at its links (columns are UTF-16 units, as JS strings
// count), where a link leads, a definition's references split by direction, and the overview's
// progress, and the picture of files sized by their lines; and the overview builds kept while the
// page is away. Pure functions but for that keeper; the page's thread only.
import { hierarchy, treemap, type HierarchyRectangularNode } from 'd3-hierarchy';

export interface MapNode {
  name: string;
  path: string;
  kind: 'repo' | 'package' | 'module' | 'dir' | 'file';
  module?: string;
  label?: string;
  lines?: number;
  /** [name, kind, first line, last line] */
  outline?: [string, string, number, number][];
  usedBy?: number;
  children: MapNode[];
}

export interface CodeMapTree {
  commit: string;
  tree: MapNode;
  moduleEdges: { from: string; to: string; weight: number }[];
}

export interface MapDef {
  path: string;
  name: string;
  kind: string;
  line: number;
  endLine: number;
  test: boolean;
  module: string;
  container?: string;
  sig: string;
  src: string;
}

export interface MapLink {
  line: number;
  col: number;
  end: number;
  to: string;
  file?: boolean;
  name?: string;
  at?: { line: number; col: number; end: number };
}

export interface MapEdge {
  from: string;
  to: string;
  kind: string;
  via?: string;
  count: number;
  confidence: number;
}

export interface CodeMapSource {
  start: number;
  lines: string[];
  clipped: boolean;
  links: MapLink[];
  defs: Record<string, MapDef>;
}

export interface CodeMapReferences {
  commit: string;
  id: string;
  defs: Record<string, MapDef>;
  edges: MapEdge[];
}

export interface TextSearch {
  hits: { path: string; line: number; text: string }[];
  total: number;
  capped: boolean;
}

/** The name the program knows a repository by: the last part of its folder's path. */
export function repoName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

/** Every file of the tree, in the tree's display order. */
export function treeFiles(root: MapNode): MapNode[] {
  const out: MapNode[] = [];
  const walk = (n: MapNode) => {
    if (n.kind === 'file') out.push(n);
    for (const c of n.children) walk(c);
  };
  walk(root);
  return out;
}

export interface SymbolHit {
  name: string;
  kind: string;
  path: string;
  line: number;
  endLine: number;
}

// Longer than any name a person types; past this the search answers nothing rather than scanning.
export const LONGEST_SYMBOL = 200;

/**
 * The definitions whose names hold `query` (capitals ignored): the name as typed first, then the
 * name in other capitals, names that begin with it, then the rest; shorter names, then path and
 * line, break ties.
 */
export function searchSymbols(root: MapNode, query: string, limit = 50): SymbolHit[] {
  const q = query.trim().toLowerCase();
  if (!q || q.length > LONGEST_SYMBOL) return [];
  const scored: { hit: SymbolHit; score: number }[] = [];
  for (const f of treeFiles(root)) {
    for (const [name, kind, line, endLine] of f.outline ?? []) {
      const n = name.toLowerCase();
      const at = n.indexOf(q);
      if (at < 0) continue;
      const score = name === query.trim() ? 0 : n === q ? 1 : at === 0 ? 2 : 3;
      scored.push({ hit: { name, kind, path: f.path, line, endLine }, score });
    }
  }
  scored.sort(
    (a, b) =>
      a.score - b.score ||
      a.hit.name.length - b.hit.name.length ||
      (a.hit.path < b.hit.path ? -1 : a.hit.path > b.hit.path ? 1 : 0) ||
      a.hit.line - b.hit.line,
  );
  return scored.slice(0, limit).map((s) => s.hit);
}

/** What the search says beside an empty list, in the page's words. */
export function searchNote(query: string, hits: number): string | null {
  const q = query.trim();
  if (!q) return null;
  if (q.length > LONGEST_SYMBOL) return `A name is at most ${LONGEST_SYMBOL} characters; this one has ${q.length}.`;
  return hits === 0 ? `No definition's name holds “${q}”.` : null;
}

/** A node id ("src/map.rs#render@42") taken apart; null when it is not one. */
export function parseNodeId(id: string): { path: string; name: string; line: number } | null {
  const at = id.lastIndexOf('@');
  const hash = id.lastIndexOf('#', at);
  if (at < 0 || hash < 0 || hash > at) return null;
  const line = Number(id.slice(at + 1));
  if (!Number.isInteger(line) || line < 0) return null;
  return { path: id.slice(0, hash), name: id.slice(hash + 1, at), line };
}

export interface Segment {
  text: string;
  link: MapLink | null;
}

/**
 * One line cut into plain stretches and linked ones. Links are those of this line, in any order;
 * one that overlaps an earlier one, or lies past the line's end, is left out.
 */
export function lineSegments(text: string, links: MapLink[]): Segment[] {
  const sorted = [...links].sort((a, b) => a.col - b.col || a.end - b.end);
  const out: Segment[] = [];
  let pos = 0;
  for (const l of sorted) {
    if (l.col < pos || l.end <= l.col || l.end > text.length) continue;
    if (l.col > pos) out.push({ text: text.slice(pos, l.col), link: null });
    out.push({ text: text.slice(l.col, l.end), link: l });
    pos = l.end;
  }
  if (pos < text.length || out.length === 0) out.push({ text: text.slice(pos), link: null });
  return out;
}

/** The links of a source window grouped by their line. */
export function linksByLine(links: MapLink[]): Map<number, MapLink[]> {
  const by = new Map<number, MapLink[]>();
  for (const l of links) {
    const list = by.get(l.line);
    if (list) list.push(l);
    else by.set(l.line, [l]);
  }
  return by;
}

/** Where a link leads: a file and a line in it (1 for a whole file). */
export function linkTarget(link: MapLink, defs: Record<string, MapDef>): { path: string; line: number } {
  if (link.at) return { path: link.to, line: link.at.line };
  if (link.file) return { path: link.to, line: 1 };
  const def = defs[link.to];
  if (def) return { path: def.path, line: Math.max(1, def.line) };
  const parsed = parseNodeId(link.to);
  return parsed ? { path: parsed.path, line: Math.max(1, parsed.line) } : { path: link.to, line: 1 };
}

export interface Reference {
  def: MapDef;
  id: string;
  count: number;
  kind: string;
}

/** A definition's references: who uses it and what it uses, each by path and line. */
export function splitReferences(refs: CodeMapReferences): { usedBy: Reference[]; uses: Reference[] } {
  const usedBy: Reference[] = [];
  const uses: Reference[] = [];
  for (const e of refs.edges) {
    const inward = e.to === refs.id;
    const other = inward ? e.from : e.to;
    if (other === refs.id) continue;
    const def = refs.defs[other];
    if (!def) continue;
    (inward ? usedBy : uses).push({ def, id: other, count: e.count, kind: e.kind });
  }
  const order = (a: Reference, b: Reference) => (a.def.path < b.def.path ? -1 : a.def.path > b.def.path ? 1 : a.def.line - b.def.line);
  return { usedBy: usedBy.sort(order), uses: uses.sort(order) };
}

/** The lines to ask for around a line of interest: some before it, more after. */
export function sourceWindow(line: number): { from: number; to: number } {
  const l = Math.max(1, Math.floor(line));
  return { from: Math.max(1, l - 20), to: l + 100 };
}

export interface OverviewProgress {
  phase: string;
  done?: number;
  total?: number;
  projectId?: string;
  repo?: string;
}

const PHASES: Record<string, string> = {
  parsing: 'Reading the files',
  graph: 'Linking the definitions',
  facets: 'Sorting the files by what they are',
  ranking: 'Ranking the definitions',
};

/** The bar's words and how full it is (null when the phase is not counted). */
export function progressShown(p: OverviewProgress): { words: string; fraction: number | null } {
  const what = PHASES[p.phase] ?? p.phase;
  if (typeof p.done !== 'number' || typeof p.total !== 'number' || p.total <= 0) return { words: `${what}…`, fraction: null };
  const done = Math.min(p.done, p.total);
  return { words: `${what}: ${done} of ${p.total} files done, ${p.total - done} left`, fraction: done / p.total };
}

/** One repository's overview as the page shows it. */
export interface OverviewState<T> {
  overview: T | null;
  /** The last report of the build that runs; null when none runs or none came yet. */
  progress: OverviewProgress | null;
  busy: boolean;
  error: string | null;
}

type Answer<T> = { value: T } | { error: string };

/**
 * Overview builds by project and repository, kept for the page's lifetime: a built overview, and
 * one still building with its progress, are there again when the person leaves the page and comes
 * back; coming back during a build joins it instead of starting another.
 */
export class OverviewKeeper<T> {
  private states = new Map<string, OverviewState<T>>();
  private running = new Map<string, Promise<void>>();
  private watchers = new Map<string, Set<(s: OverviewState<T>) => void>>();

  state(projectId: string, repo: string): OverviewState<T> {
    return this.states.get(keyOf(projectId, repo)) ?? { overview: null, progress: null, busy: false, error: null };
  }

  /** Calls `fn` with each new state of the repository's overview until the returned stop is called. */
  watch(projectId: string, repo: string, fn: (s: OverviewState<T>) => void): () => void {
    const key = keyOf(projectId, repo);
    let set = this.watchers.get(key);
    if (!set) this.watchers.set(key, (set = new Set()));
    set.add(fn);
    return () => void set!.delete(fn);
  }

  /** A progress event: kept for its repository while a build of it runs, dropped otherwise. */
  progress(p: OverviewProgress): void {
    if (typeof p?.projectId !== 'string' || typeof p.repo !== 'string') return;
    const now = this.state(p.projectId, p.repo);
    if (!now.busy) return;
    this.set(p.projectId, p.repo, { ...now, progress: p });
  }

  /** Builds the overview with `run`, or joins the build that already runs. */
  build(projectId: string, repo: string, run: () => Promise<Answer<T>>): Promise<void> {
    const key = keyOf(projectId, repo);
    const joined = this.running.get(key);
    if (joined) return joined;
    this.set(projectId, repo, { ...this.state(projectId, repo), busy: true, progress: null, error: null });
    const done = run()
      .catch((e: unknown): Answer<T> => ({ error: e instanceof Error ? e.message : String(e) }))
      .then((r) => {
        this.running.delete(key);
        const before = this.state(projectId, repo);
        // A refused build leaves the overview built before it in place.
        if ('error' in r) this.set(projectId, repo, { ...before, busy: false, progress: null, error: r.error });
        else this.set(projectId, repo, { overview: r.value, busy: false, progress: null, error: null });
      });
    this.running.set(key, done);
    return done;
  }

  private set(projectId: string, repo: string, s: OverviewState<T>): void {
    const key = keyOf(projectId, repo);
    this.states.set(key, s);
    for (const fn of this.watchers.get(key) ?? []) fn(s);
  }
}

const keyOf = (projectId: string, repo: string) => JSON.stringify([projectId, repo]);

/** What the text search says above its hits. */
export function grepSummary(r: TextSearch): string {
  if (r.total === 0) return 'No line holds that text.';
  const lines = `${r.total} line${r.total === 1 ? '' : 's'}`;
  return r.capped ? `${lines} found; the first ${r.hits.length} are shown and the search stopped there.` : `${lines} found.`;
}

export interface Cell {
  path: string;
  name: string;
  module: string;
  lines: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The picture of the repository: one rectangle per file with lines, its area in proportion to
 * them, grouped by module and directory as the tree nests them, inside `width` by `height`.
 */
export function treemapCells(root: MapNode, width: number, height: number): Cell[] {
  const h = hierarchy<MapNode>(root, (n) => (n.kind === 'file' ? null : n.children))
    .sum((n) => (n.kind === 'file' ? Math.max(0, n.lines ?? 0) : 0))
    .sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
  if (!h.value) return [];
  treemap<MapNode>().size([width, height]).paddingInner(1).paddingOuter(2).round(true)(h);
  const out: Cell[] = [];
  for (const leaf of h.leaves() as HierarchyRectangularNode<MapNode>[]) {
    const n = leaf.data;
    if (n.kind !== 'file' || !leaf.value) continue;
    out.push({ path: n.path, name: n.name, module: n.module ?? '.', lines: leaf.value, x: leaf.x0, y: leaf.y0, w: leaf.x1 - leaf.x0, h: leaf.y1 - leaf.y0 });
  }
  return out;
}

/**
 * A definition's kind in its language's own words: the index files Rust's structs, enums and
 * unions under "class" and its traits under "interface", which no Rust reader calls them. The
 * signature line, when there is one, tells which of the three it is; without it, "type".
 */
export function kindWord(kind: string, path: string, sig = ''): string {
  if (!path.endsWith('.rs')) return kind;
  if (kind === 'interface') return 'trait';
  if (kind !== 'class') return kind;
  const word = /\b(struct|enum|union)\b/.exec(sig);
  return word ? word[1] : 'type';
}

/** A few words for one entry of the change's probes or the data model, whatever its shape. */
export function itemWords(item: unknown): string {
  if (typeof item === 'string') return item;
  if (!item || typeof item !== 'object') return String(item);
  const o = item as Record<string, unknown>;
  const text = (k: string) => (typeof o[k] === 'string' && o[k] ? (o[k] as string) : null);
  const where = text('path') ? `${text('path')}${typeof o.line === 'number' && o.line > 0 ? `:${o.line}` : ''}` : null;
  const name = text('name') ?? text('id');
  const edge = text('from') && text('to') ? `${text('from')} → ${text('to')}` : null;
  const parts = [text('kind'), name, edge, where].filter(Boolean);
  return parts.length ? parts.join(' · ') : JSON.stringify(item);
}
