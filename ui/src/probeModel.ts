// A change's probes as the Probes a Review session is asked about: each probe of the change view
// with its numbered places (what a Verify answers place by place), the sentence its card says, what
// it read, and the session actions that verify it, explain it or ask about it. Pure functions.
import { parseNodeId } from './codeMapModel';

export interface ProbePlace {
  n: number;
  /** Where the code map finds the place: a definition's node id, or a file's path. */
  anchor: string;
  name: string;
  role: string;
  note: string;
  path: string | null;
  line: number | null;
  endLine: number | null;
}

export interface ContextProbe {
  key: 'forgotten' | 'breaks' | 'arch';
  name: string;
  line: string;
  checked: string;
  reading: string;
  places: ProbePlace[];
}

/** The most places one Probe numbers: a Verify answers each of them. */
export const MOST_PLACES = 7;

type Raw = Record<string, unknown>;
const list = (v: unknown): Raw[] => (Array.isArray(v) ? v.filter((x): x is Raw => !!x && typeof x === 'object') : []);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

type Unnumbered = Omit<ProbePlace, 'n'>;

function atNode(id: string): Pick<ProbePlace, 'path' | 'line' | 'name'> {
  const node = parseNodeId(id);
  if (!node) return { path: null, line: null, name: id };
  return { path: node.path, line: node.line > 0 ? node.line : null, name: node.name };
}

/** Places that share an anchor become one, their roles and notes joined; then numbered from 1. */
function numbered(places: Unnumbered[]): { places: ProbePlace[]; found: number } {
  const byAnchor = new Map<string, Unnumbered>();
  for (const p of places) {
    const same = byAnchor.get(p.anchor);
    if (!same) byAnchor.set(p.anchor, { ...p });
    else {
      same.role = [same.role, p.role].filter(Boolean).join(', ');
      same.note = [same.note, p.note].filter(Boolean).join('; ');
      same.line ??= p.line;
    }
  }
  const all = [...byAnchor.values()];
  return { places: all.slice(0, MOST_PLACES).map((p, i) => ({ n: i + 1, ...p })), found: all.length };
}

const beyond = (found: number) => (found > MOST_PLACES ? ` The first ${MOST_PLACES} of ${found} are numbered.` : '');

function forgotten(probes: Raw, reading: string): ContextProbe | null {
  const places = list(probes.forgotten).map((f) => {
    const path = str(f.path);
    const partners = Array.isArray(f.partners) ? f.partners.filter((p): p is string => typeof p === 'string') : [];
    const shared = (f.shared ?? {}) as Record<string, unknown>;
    const of = (f.of ?? {}) as Record<string, unknown>;
    const note = partners.map((p) => `changed with ${p} in ${num(shared[p])} of its ${num(of[p])} commits`).join('; ');
    return { anchor: path, name: path, role: 'unchanged', note, path, line: null, endLine: null };
  });
  const { places: shown, found } = numbered(places);
  if (found === 0) return null;
  return {
    key: 'forgotten',
    name: 'Files that usually change together with these',
    line: `${plural(found, 'file')} that usually ${found === 1 ? 'changes' : 'change'} with the changed ones did not change.${beyond(found)}`,
    checked: "the repository's recent commits, counted by the files they change together",
    reading,
    places: shown,
  };
}

function breaks(probes: Raw, reading: string): ContextProbe | null {
  const deleted = list(probes.deletedStillReferenced).map((d) => ({
    anchor: str(d.path),
    name: str(d.name),
    role: 'still named',
    note: `removed, still named in ${(Array.isArray(d.stillNamedIn) ? d.stillNamedIn : []).join(', ')}`,
    path: str(d.path),
    line: null,
    endLine: null,
  }));
  const contract = list(probes.contract).map((c) => {
    const id = str(c.id);
    const refs = Array.isArray(c.untouchedRefs) ? c.untouchedRefs.length : 0;
    return {
      anchor: id || str(c.path),
      name: str(c.name),
      role: str(c.class),
      note: `${str(c.class)} ${str(c.kind)} of the public contract${refs ? `, ${plural(refs, 'caller')} the change did not touch` : ''}`,
      path: str(c.path),
      line: id ? atNode(id).line : null,
      endLine: null,
    };
  });
  const untested = (Array.isArray(probes.untested) ? probes.untested : [])
    .filter((id): id is string => typeof id === 'string')
    .map((id) => ({ anchor: id, ...atNode(id), role: 'untested', note: 'no test reaches it', endLine: null }));
  const { places, found } = numbered([...deleted, ...contract, ...untested]);
  if (found === 0) return null;
  const counts = [
    deleted.length ? `${plural(deleted.length, 'removed name')} still in use` : null,
    contract.length ? `${plural(contract.length, 'change')} to the public contract` : null,
    untested.length ? `${plural(untested.length, 'changed function')} no test reaches` : null,
  ].filter(Boolean);
  const checked = (probes.checked ?? {}) as Raw;
  const languages = Object.entries((checked.languages ?? {}) as Record<string, unknown>).map(([l, n]) => `${plural(num(n), `${l} file`)}`);
  const unread = Array.isArray(checked.noAnalyzer) ? checked.noAnalyzer.length : 0;
  return {
    key: 'breaks',
    name: 'What this breaks',
    line: `${counts.join(', ')}.${beyond(found)}`,
    checked: `the code index at both revisions: ${languages.length ? languages.join(', ') : 'no file it reads'}${unread ? `; ${plural(unread, 'changed file')} it cannot read` : ''}`,
    reading,
    places,
  };
}

function arch(probes: Raw, reading: string): ContextProbe | null {
  const a = (probes.architecture ?? {}) as Raw;
  const places = (['added', 'removed', 'grown'] as const).flatMap((kind) =>
    list(a[kind]).map((e) => {
      const via = list(e.via)[0];
      const at = via ? atNode(str(via.from)) : { path: null, line: null };
      return {
        anchor: via ? str(via.from) : `${str(e.from)} → ${str(e.to)}`,
        name: `${str(e.from)} → ${str(e.to)}`,
        role: kind,
        note: `${num(e.weightBase)} → ${num(e.weightHead)} edges between the modules`,
        path: at.path,
        line: at.line,
        endLine: null,
      };
    }),
  );
  const { places: shown, found } = numbered(places);
  if (found === 0) return null;
  const checked = (probes.checked ?? {}) as Raw;
  return {
    key: 'arch',
    name: 'Module dependencies',
    line: `${plural(found, 'dependency between modules', 'dependencies between modules')} changed.${beyond(found)}`,
    checked: `${plural(num(checked.modules), 'module')} and the ${plural(num(checked.moduleEdges), 'pair')} of them with edges at the change's tip`,
    reading,
    places: shown,
  };
}

/** The change view's Probes that found something, on the reading named ("whole" for a task's change). */
export function changeProbes(probes: unknown, reading = 'whole'): ContextProbe[] {
  if (!probes || typeof probes !== 'object') return [];
  const p = probes as Raw;
  return [arch(p, reading), forgotten(p, reading), breaks(p, reading)].filter((x): x is ContextProbe => x !== null);
}

/** One place as its line on the card: "2. adler32_twice — added, untested: … (src/lib.rs:180)". */
export function placeWords(p: ProbePlace): string {
  const where = p.path ? ` (${p.path}${p.line ? `:${p.line}` : ''})` : '';
  return `${p.n}. ${p.name}${p.role ? ` — ${p.role}` : ''}${p.note ? `: ${p.note}` : ''}${where}`;
}

export type ProbeQuestion = 'verify' | 'explain' | 'ask';

/** The session action that puts the Probe to a Review session; the program refuses a blank question. */
export function probeAction(what: ProbeQuestion, probe: ContextProbe, question = ''): unknown {
  if (what === 'verify') return { verify_probe: probe };
  if (what === 'explain') return { explain_probe: probe };
  return { ask_probe: { probe, question } };
}

export interface CheckedPlace {
  n: number;
  anchor: string;
  name: string;
  verdict: string;
  why: string;
}

/** A Verify a Review session recorded, as list_probe_checks answers it. */
export interface ProbeCheck {
  id: string;
  subject: { kind: string; id: string };
  probe: string;
  reading: string;
  summary: string;
  places: CheckedPlace[];
  recordedAt: number;
  by?: string;
}

/** The latest Verify recorded for this Probe of this task on the same reading, or null when none was. */
export function recordedCheck(rows: ProbeCheck[], taskId: string, probe: ContextProbe): ProbeCheck | null {
  let latest: ProbeCheck | null = null;
  for (const r of rows) {
    if (r.subject?.kind !== 'task' || r.subject.id !== taskId || r.probe !== probe.key || r.reading !== probe.reading) continue;
    if (!latest || r.recordedAt >= latest.recordedAt) latest = r;
  }
  return latest;
}

const VERDICT_WORDS: Record<string, string> = { holds: 'holds', does_not_hold: 'does not hold', could_not_check: 'could not be checked' };

/**
 * What the check says of one place of the card: found by its anchor, since the numbers are those
 * of the Probe as it was put to the session. Null when the check did not answer for it.
 */
export function placeVerdict(check: ProbeCheck | null, place: ProbePlace): { verdict: string; words: string } | null {
  const found = check?.places.find((p) => p.anchor === place.anchor);
  if (!found) return null;
  const said = VERDICT_WORDS[found.verdict] ?? found.verdict.replace(/_/g, ' ');
  return { verdict: found.verdict, words: found.why ? `${said}: ${found.why}` : said };
}
