// The review's reading of a change's impact, facets and Case links: the range each repository's
// change covers, the changed definitions and what may be affected in words, each diff hunk with
// its facet labels, the request that ties the hunks to the Case's sentences and the answer paired
// back with the hunks by position.
import { splitHunks, type RepoChanges } from './changesModel';

export interface SymbolRef {
  name: string;
  kind: string;
  line: number;
  endLine: number;
}

export interface ChangedItem {
  path: string;
  change: 'added' | 'modified' | 'removed';
  symbol: SymbolRef | null;
  analyzed: boolean;
  test: boolean;
  tested: boolean;
  module: string | null;
}

export type Reach = { kind: 'caller' } | { kind: 'test' } | { kind: 'rule'; rule: string; edge: string } | { kind: 'coChange'; support: number };

export interface Impacted {
  path: string;
  symbol: SymbolRef | null;
  reach: Reach;
  confidence: number;
  depth: number;
  test: boolean;
  via: { path: string; name: string | null }[];
  module: string | null;
}

export interface Impact {
  base: string;
  head: string;
  changed: ChangedItem[];
  groups: { dir: string; items: Impacted[] }[];
  truncated: number;
  parsed: number;
  millis: number;
  problems: string[];
}

export interface RepoImpact {
  repo: string;
  impact: Impact | null;
  error: string | null;
}

export interface HunkFacet {
  path: string;
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  facet?: string;
  framework?: string;
  lines: { facet: string; framework?: string; lines: number }[];
  rules: string[];
}

export interface RepoFacets {
  repo: string;
  facets: { hunks: HunkFacet[]; problems: string[] } | null;
  error: string | null;
}

export interface CaseLink {
  section: string;
  sentence: string;
  mention: string;
  via: 'symbol' | 'file' | 'identifier';
}

export interface HunkLinks {
  path: string;
  hunk: number;
  slice: string | null;
  links: CaseLink[];
}

/** The two ends the review reads a repository's change between: its fork point and its tip. */
export function rangeOf(repo: RepoChanges): { from: string; to: string } | null {
  const from = repo.point || repo.whole.base;
  const to = repo.tip || repo.whole.branch;
  if (!from || !to || repo.whole.files.length === 0) return null;
  return { from, to };
}

const at = (path: string, s: SymbolRef | null) => (s ? `${path}:${s.line}${s.endLine !== s.line ? `–${s.endLine}` : ''}` : path);

/** One changed definition (or file) in words: "added function shout (src/lib.rs:5–7), untested". */
export function changedLine(c: ChangedItem): string {
  const what = c.symbol ? `${c.change} ${c.symbol.kind} ${c.symbol.name}` : `${c.change} file`;
  const flags = [c.test ? 'test code' : null, !c.test && c.symbol && c.change !== 'removed' ? (c.tested ? 'reached by a test' : 'no test reaches it') : null, !c.analyzed ? 'not analysed' : null];
  const tail = flags.filter(Boolean).join(', ');
  return `${what} (${at(c.path, c.symbol)})${tail ? `, ${tail}` : ''}`;
}

/** How an affected place reaches the change, in words. */
export function reachWords(r: Reach): string {
  switch (r.kind) {
    case 'caller':
      return 'uses it';
    case 'test':
      return 'a test of it';
    case 'rule':
      return `tied by the rule ${r.rule} (${r.edge})`;
    case 'coChange':
      return `changes with it (${r.support} commit${r.support === 1 ? '' : 's'})`;
  }
}

/** One affected place in words: its name and place, how it is reached, how sure and how far. */
export function impactedLine(i: Impacted): string {
  const name = i.symbol ? `${i.symbol.name} (${at(i.path, i.symbol)})` : i.path;
  const hops = `${i.depth} hop${i.depth === 1 ? '' : 's'}`;
  const through = i.via.length > 1 ? ` through ${i.via.slice(0, -1).map((s) => s.name ?? s.path).join(' → ')}` : '';
  return `${name} ${reachWords(i.reach)}, ${Math.round(Math.max(0, Math.min(1, i.confidence)) * 100)}% sure, ${hops}${through}`;
}

/** The impact's headline: how much changed, how much may be affected, and what was left out. */
export function impactSummary(impact: Impact): string {
  const places = impact.groups.reduce((n, g) => n + g.items.length, 0);
  const parts = [
    `${impact.changed.length} changed item${impact.changed.length === 1 ? '' : 's'}`,
    places === 0 ? 'nothing else found that depends on them' : `${places} place${places === 1 ? '' : 's'} that may be affected`,
  ];
  if (impact.truncated > 0) parts.push(`${impact.truncated} more left out`);
  return parts.join(', ');
}

/** What "unknown" means, so that a reader does not take it for a fault of the page. */
export const UNKNOWN_FACET = 'unknown (no Analyzer rule labels this code)';

/** A facet name in words ("generated_code" → "generated code"; "unknown" with its reason). */
export function facetWords(f: { facet: string; framework?: string }): string {
  const name = f.facet === 'unknown' ? UNKNOWN_FACET : f.facet.replace(/_/g, ' ');
  return f.framework ? `${name} (${f.framework})` : name;
}

/**
 * The index's labelled hunks that lie inside one hunk of the page's diff: the index reads the
 * change without context lines, so one hunk shown here can hold several of its hunks. A hunk
 * that adds lines is placed by its new lines, one that only removes by its old ones.
 */
export function facetsWithin(
  facets: readonly HunkFacet[],
  path: string,
  h: { oldStart: number; oldLines: number; newStart: number; newLines: number },
): HunkFacet[] {
  const inside = (start: number, count: number, from: number, lines: number) => start >= from && start + count <= from + lines;
  return facets.filter(
    (f) => f.path === path && (f.newLines > 0 ? inside(f.newStart, f.newLines, h.newStart, h.newLines) : inside(f.oldStart, f.oldLines, h.oldStart, h.oldLines)),
  );
}

/** The labels of a shown hunk in words: its one label, or each label with its count of lines. */
export function facetLine(found: readonly HunkFacet[]): string {
  const counts: { facet: string; framework?: string; lines: number }[] = [];
  for (const f of found) {
    for (const l of f.lines) {
      const same = counts.find((c) => c.facet === l.facet && c.framework === l.framework);
      if (same) same.lines += l.lines;
      else counts.push({ ...l });
    }
  }
  if (counts.length === 1) return facetWords(counts[0]);
  return counts.map((l) => `${facetWords(l)}: ${l.lines} line${l.lines === 1 ? '' : 's'}`).join(', ');
}

interface HunkLines {
  lines: string[];
  oldStart: number;
  newStart: number;
}

/**
 * The changed lines of a hunk, each with its diff marker, and the line numbers they touch: an added
 * line its own new number, a removed line the new number at which it went.
 */
export function changedLinesOf(h: HunkLines): { lines: string[]; newLines: number[] } {
  const lines: string[] = [];
  const newLines: number[] = [];
  let n = h.newStart;
  for (const l of h.lines) {
    if (l.startsWith('+')) {
      lines.push(l);
      newLines.push(n);
      n++;
    } else if (l.startsWith('-')) {
      lines.push(l);
      newLines.push(n);
    } else if (!l.startsWith('\\')) {
      n++;
    }
  }
  return { lines, newLines };
}

/** The changed definitions of `path` whose line range holds one of the hunk's changed lines. */
export function hunkSymbols(changed: readonly ChangedItem[], path: string, newLines: readonly number[]): string[] {
  const names: string[] = [];
  for (const c of changed) {
    if (c.path !== path || !c.symbol) continue;
    const s = c.symbol;
    if (newLines.some((n) => n >= s.line && n <= s.endLine) && !names.includes(s.name)) names.push(s.name);
  }
  return names;
}

/** A Case as the links read it: its texts, what it set aside and its evidence's claims and paths. */
export interface CaseText {
  need: string;
  approach: string;
  rejected: { alternative: string; why: string }[];
  implications: string;
  evidence: { claim: string; pointer: { path: string | null } }[];
}

export function caseTextOf(kase: {
  need?: unknown;
  approach?: unknown;
  implications?: unknown;
  rejected?: unknown;
  evidence?: unknown;
}): CaseText {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const rejected = Array.isArray(kase.rejected) ? kase.rejected : [];
  const evidence = Array.isArray(kase.evidence) ? kase.evidence : [];
  return {
    need: text(kase.need),
    approach: text(kase.approach),
    rejected: rejected.map((r: any) => ({ alternative: text(r?.alternative), why: text(r?.why) })),
    implications: text(kase.implications),
    evidence: evidence.map((e: any) => ({ claim: text(e?.claim), pointer: { path: typeof e?.pointer?.path === 'string' ? e.pointer.path : null } })),
  };
}

/** One hunk as sent for its links, and where it sits in the page (file and index in its diff). */
export interface SentHunk {
  path: string;
  hunk: number;
  lines: string[];
  symbols: string[];
}

/** The request of one repository's Case links: one slice, the task's own work, with every hunk of every file. */
export function caseLinkRequest(repo: RepoChanges, kase: CaseText, changed: readonly ChangedItem[]): { slice: null; case: CaseText; hunks: SentHunk[] }[] {
  const hunks: SentHunk[] = [];
  for (const f of repo.whole.files) {
    splitHunks(f.diff).hunks.forEach((h, index) => {
      const { lines, newLines } = changedLinesOf(h);
      hunks.push({ path: f.path, hunk: index, lines, symbols: hunkSymbols(changed, f.path, newLines) });
    });
  }
  return [{ slice: null, case: kase, hunks }];
}

/** The answers paired with the hunks sent, by position, keyed "path#index". */
export function linksByHunk(sent: readonly SentHunk[], answers: readonly HunkLinks[]): Map<string, CaseLink[]> {
  const out = new Map<string, CaseLink[]>();
  sent.forEach((h, i) => {
    const a = answers[i];
    if (a) out.set(`${h.path}#${h.hunk}`, a.links);
  });
  return out;
}

/** A link in words: which part of the Case says it, and through which name. */
export function linkLine(l: CaseLink): string {
  const via = l.via === 'file' ? 'names the file' : l.via === 'symbol' ? `names ${l.mention}` : `mentions ${l.mention}`;
  return `${l.section}: “${l.sentence}” (${via})`;
}
