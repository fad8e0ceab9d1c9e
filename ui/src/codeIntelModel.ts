// The code map's and the review's reading of the code index's further answers, in the page's
// words: ways in to a definition, a change's contract delta, who wrote a file's lines or a module,
// an agent's trail of files, and a quick question's streamed answer. Pure functions; the page's thread.
import { asSentence } from './util';

export interface TraceHop {
  path: string;
  name: string | null;
  kind: string;
  line: number;
  endLine: number;
  link: { kind: 'reference'; via: string } | { kind: 'rule'; rule: string; edge: string } | null;
  confidence: number;
  entry: { kind: 'main' } | { kind: 'frameworkGlue'; framework: string | null; rule: string } | null;
}

export interface TracePath {
  hops: TraceHop[];
  outermost: 'entry' | 'topLevel' | 'none';
  weakest: number;
  cost: number;
  also: TraceHop[];
  alsoMore: number;
}

export interface Trace {
  target: TraceHop | null;
  paths: TracePath[];
  others: number;
  note: string | null;
}

const hopName = (h: TraceHop) => h.name ?? h.path;

/** Where a way in begins, said of its first hop. */
function startWords(p: TracePath): string {
  const first = p.hops[0];
  if (!first) return '';
  if (p.outermost === 'entry') {
    if (first.entry?.kind === 'frameworkGlue') return `starts at an entry point of ${first.entry.framework ?? 'a framework'} (rule ${first.entry.rule})`;
    return 'starts at the entry point';
  }
  if (p.outermost === 'topLevel') return `starts in the top-level code of ${first.path}`;
  return `starts at ${hopName(first)}, which nothing calls`;
}

/** One way in: its hops from the outermost to the target, where it starts and how sure it is. */
export function wayWords(p: TracePath): string {
  const chain = p.hops.map(hopName).join(' → ');
  const first = p.hops[0];
  const at = first ? ` (${first.path}:${first.line})` : '';
  const sure = p.weakest < 1 ? `, ${Math.round(p.weakest * 100)}% sure at its weakest step` : '';
  const more = p.also.length > 0 ? `; also from ${p.also.map(hopName).join(', ')}${p.alsoMore > 0 ? ` and ${p.alsoMore} more` : ''}` : '';
  return `${chain}${at}: ${startWords(p)}${sure}${more}.`;
}

/** A definition's ways in, line by line, with the index's note and the ways left out. */
export function traceLines(t: Trace): string[] {
  const lines = t.paths.map(wayWords);
  if (t.others > 0) lines.push(`${t.others} more way${t.others === 1 ? '' : 's'} in not shown.`);
  if (t.note) lines.push(t.note);
  if (lines.length === 0) lines.push('The index found no way in.');
  return lines;
}

/** One line per traced definition, each with its shortest way in or why there is none. */
export function traceManyLines(traces: Trace[], asked: TraceTarget[]): string[] {
  if (asked.length === 0) return ['The change touches no definition to trace.'];
  return traces.map((t, i) => {
    const name = t.target ? hopName(t.target) : asked[i]?.name ?? `${asked[i]?.path}:${asked[i]?.line}`;
    const way = t.paths[0];
    // A way of one hop is the definition alone: the index's note says why better than the hop.
    if (!way || (way.hops.length === 1 && t.note)) return `${name}: ${t.note ?? 'the index found no way in.'}`;
    return `${name}: ${wayWords(way)}`;
  });
}

export interface TraceTarget {
  path: string;
  line: number;
  name: string | null;
}

// More targets than a person reads in one list; each is one trace through the whole graph.
export const MOST_TRACED = 20;

/** The changed definitions to trace, each once, at most MOST_TRACED. */
export function traceTargets(changed: { path: string; name: string; line: number }[]): TraceTarget[] {
  const seen = new Set<string>();
  const out: TraceTarget[] = [];
  for (const d of changed) {
    const key = `${d.path}:${d.line}:${d.name}`;
    if (d.line < 1 || seen.has(key)) continue;
    seen.add(key);
    out.push({ path: d.path, line: d.line, name: d.name });
    if (out.length === MOST_TRACED) break;
  }
  return out;
}

export interface ContractMember {
  name: string;
  kind: string;
  change: 'added' | 'removed' | 'changed';
  optional: boolean;
  before: string | null;
  after: string | null;
}

export interface ContractItem {
  path: string;
  oldPath: string | null;
  name: string;
  kind: string;
  visibility: string;
  change: 'added' | 'removed' | 'widened' | 'narrowed' | 'changed';
  line: number;
  before: string | null;
  after: string | null;
  members: ContractMember[];
  untouched: { path: string; line: number; name: string | null; kind: string | null; reach: 'caller' | 'test' | 'rule'; branches: boolean; confidence: number }[];
  untouchedMore: number;
}

export interface RepoContract {
  repo: string;
  contract: { base: string; head: string; items: ContractItem[]; millis: number; problems: string[] } | null;
  error: string | null;
}

const CHANGE_WORDS: Record<ContractItem['change'], string> = {
  added: 'Added',
  removed: 'Removed',
  widened: 'Widened',
  narrowed: 'Narrowed',
  changed: 'Changed',
};

const REACH_WORDS = { caller: 'a caller', test: 'a test', rule: 'a rule' } as const;

/** A change's contract delta: each item and member that changed, and the places it left untouched. */
export function contractLines(rc: RepoContract): string[] {
  if (rc.error) return [`The code index could not weigh the contract: ${asSentence(rc.error)}`];
  if (!rc.contract) return ['The code index gave no contract delta for this range.'];
  const lines: string[] = [];
  for (const it of rc.contract.items) {
    const moved = it.oldPath && it.oldPath !== it.path ? `, moved from ${it.oldPath}` : '';
    lines.push(`${CHANGE_WORDS[it.change] ?? it.change}: ${it.visibility} ${it.kind} ${it.name} (${it.path}:${it.line}${moved})`);
    for (const m of it.members) {
      const was = m.before && m.after ? `: ${m.before} → ${m.after}` : m.after ? `: ${m.after}` : m.before ? `: was ${m.before}` : '';
      lines.push(`  ${m.change} ${m.optional ? 'optional ' : ''}${m.kind} ${m.name}${was}`);
    }
    if (it.untouched.length > 0) {
      const places = it.untouched.map((u) => `${u.name ?? u.path} (${u.path}:${u.line}, ${REACH_WORDS[u.reach] ?? u.reach}${u.branches ? ' that branches on it' : ''})`);
      const more = it.untouchedMore > 0 ? ` and ${it.untouchedMore} more` : '';
      lines.push(`  Left untouched by the change: ${places.join(', ')}${more}`);
    }
  }
  if (lines.length === 0) lines.push('The change leaves the public contract as it was.');
  for (const p of rc.contract.problems) lines.push(p);
  return lines;
}

export interface AuthorRun {
  start: number;
  end: number;
  source: 'recorded' | 'patchId' | 'commitMessage' | 'none';
  taskId: string | null;
  number: number | null;
  title: string | null;
  need: string | null;
  commit: string;
  shortSha: string;
  date: number;
  subject: string;
}

export interface ModuleAuthors {
  lines: number;
  unattributed: number;
  tasks: { taskId: string; number: number; title: string; need: string | null; lines: number }[];
  files: number;
}

const SOURCE_WORDS: Record<AuthorRun['source'], string> = {
  recorded: '',
  patchId: ', matched by its patch',
  commitMessage: ', named in the commit message',
  none: '',
};

const span = (a: number, b: number) => (a === b ? `Line ${a}` : `Lines ${a}–${b}`);

/** Who wrote each run of a file's lines: the task that merged it, or the commit when no task did. */
export function authorLines(key: string, runs: AuthorRun[]): string[] {
  if (runs.length === 0) return ['Git has nothing to say of who wrote these lines.'];
  return runs.map((r) => {
    const commit = `${r.shortSha} “${r.subject}”`;
    if (r.taskId && r.number !== null) return `${span(r.start, r.end)}: ${key}-${r.number} ${r.title ?? ''}`.trimEnd() + ` (${commit}${SOURCE_WORDS[r.source] ?? ''})`;
    return `${span(r.start, r.end)}: ${commit}, by no task of this project`;
  });
}

const share = (n: number, of: number) => `${n} line${n === 1 ? '' : 's'} (${Math.round((n * 100) / Math.max(1, of))}%)`;

/** How a module's lines divide among the tasks that wrote them, the most first. */
export function moduleAuthorLines(key: string, m: ModuleAuthors): string[] {
  if (m.lines === 0) return ['None of its lines is in git yet.'];
  const lines = [`${m.files} file${m.files === 1 ? '' : 's'}, ${m.lines} line${m.lines === 1 ? '' : 's'}.`];
  const tasks = [...m.tasks].sort((a, b) => b.lines - a.lines || a.number - b.number);
  for (const t of tasks) lines.push(`${key}-${t.number} ${t.title}: ${share(t.lines, m.lines)}`);
  if (m.unattributed > 0) lines.push(`By no task of this project: ${share(m.unattributed, m.lines)}`);
  return lines;
}

/** The words of a module's authorship while it is read: files done of all. */
export function moduleProgressWords(p: { done: number; total: number } | null): string {
  return p && p.total > 0 ? `Reading who wrote it: ${p.done} of ${p.total} files…` : 'Reading who wrote it…';
}

export interface TrailStep {
  seq: number;
  at: number;
  kind: 'named' | 'read' | 'edited';
  repo: string;
  path: string;
  lines: [number, number] | null;
  defs: string[];
}

// The trail's last steps the page keeps; a long session touches files thousands of times.
export const TRAIL_KEPT = 500;

/** The steps known so far with newly told ones, each seq once, in order, the latest TRAIL_KEPT. */
export function mergeTrail(known: TrailStep[], told: TrailStep[]): TrailStep[] {
  const bySeq = new Map<number, TrailStep>();
  for (const s of known) bySeq.set(s.seq, s);
  for (const s of told) bySeq.set(s.seq, s);
  const all = [...bySeq.values()].sort((a, b) => a.seq - b.seq);
  return all.length > TRAIL_KEPT ? all.slice(all.length - TRAIL_KEPT) : all;
}

// A last line of this value stands for the end of the file.
const END_OF_FILE = 4294967295;
const KIND_WORDS: Record<TrailStep['kind'], string> = { named: 'Named', read: 'Read', edited: 'Edited' };

/** One step of an agent's trail: how it touched which file, lines and definitions. */
export function trailWords(s: TrailStep): string {
  const lines = !s.lines ? '' : s.lines[1] >= END_OF_FILE ? `, from line ${s.lines[0]} to the end` : s.lines[0] === s.lines[1] ? `, line ${s.lines[0]}` : `, lines ${s.lines[0]}–${s.lines[1]}`;
  const defs = s.defs.length > 0 ? ` (${s.defs.join(', ')})` : '';
  return `${KIND_WORDS[s.kind] ?? s.kind} ${s.repo}/${s.path}${lines}${defs}`;
}

export interface AskState {
  /** The answer so far: streamed text, replaced by the whole reply when it comes. */
  text: string;
  /** The tool the agent is using, while it uses one. */
  tool: string | null;
  busy: boolean;
  stopped: boolean;
}

export type AskEvent =
  | { event: 'output'; data: string }
  | { event: 'status'; tool: string }
  | { event: 'reply'; text: string; stopped: boolean }
  | { event: 'done'; stopped: boolean };

export const ASK_IDLE: AskState = { text: '', tool: null, busy: false, stopped: false };
// Past this the popover stops growing; the answer asked for is three sentences.
export const LONGEST_ANSWER = 20_000;

/** A question's answer after one more of its events. */
export function askFold(s: AskState, e: AskEvent): AskState {
  switch (e.event) {
    case 'output':
      return s.text.length >= LONGEST_ANSWER ? s : { ...s, text: (s.text + e.data).slice(0, LONGEST_ANSWER) };
    case 'status':
      return { ...s, tool: e.tool };
    case 'reply':
      return { ...s, text: e.text.slice(0, LONGEST_ANSWER), stopped: e.stopped };
    case 'done':
      return { ...s, busy: false, tool: null, stopped: s.stopped || e.stopped };
  }
}

// What the agent is told of the place asked about: the source around it, no more than this.
export const ASK_CONTEXT_CHARS = 4000;

/** What a question is about and the lines around it, cut to ASK_CONTEXT_CHARS. */
export function askAbout(path: string, line: number, def: { name: string } | null, source: { start: number; lines: string[] } | null): { about: string; context: string } {
  const about = def ? `${def.name} (${path}:${line})` : `${path}:${line}`;
  if (!source) return { about, context: '' };
  const out: string[] = [];
  let size = 0;
  const at = Math.max(0, line - source.start);
  // From the line of interest outwards, the following lines first.
  for (let i = at; i < source.lines.length && size < ASK_CONTEXT_CHARS; i++) {
    const l = `${source.start + i}: ${source.lines[i]}`;
    size += l.length + 1;
    out.push(l);
  }
  const before: string[] = [];
  for (let i = Math.min(at, source.lines.length) - 1; i >= 0 && size < ASK_CONTEXT_CHARS; i--) {
    const l = `${source.start + i}: ${source.lines[i]}`;
    size += l.length + 1;
    before.unshift(l);
  }
  return { about, context: [...before, ...out].join('\n').slice(0, ASK_CONTEXT_CHARS) };
}
