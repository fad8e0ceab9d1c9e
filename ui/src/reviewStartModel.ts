// What the review starts send: the circuit of a review run in its one-key form, the run's request,
// a Review session's agent choice and its map question, the slices of the changes a person can
// sign off one by one, and the tours and probe checks recorded on one task. Pure functions.
import type { Changes } from './changesModel';
import type { CaseTip, SignOff } from './reviewModel';

/** The agent a review uses; blank fields leave the choice to the task's or the program's default. */
export interface AgentChoice {
  harness: string;
  model: string;
  effort: string;
}

export const NO_CHOICE: AgentChoice = { harness: '', model: '', effort: '' };

/** The aspects a review can cover, in the program's order. */
export const REVIEW_ASPECTS = ['correctness', 'intent', 'security', 'performance', 'tests', 'design', 'compat'] as const;
export const REVIEW_DEPTHS = ['quick', 'standard', 'deep'] as const;

/** The chosen agent as optional arguments: only what was given, trimmed. */
export function choiceArgs(c: AgentChoice): { harness?: string; model?: string; effort?: string } {
  const out: { harness?: string; model?: string; effort?: string } = {};
  if (c.harness.trim()) out.harness = c.harness.trim();
  if (c.model.trim()) out.model = c.model.trim();
  if (c.effort.trim()) out.effort = c.effort.trim();
  return out;
}

/** A saved circuit by its id; none chosen is the built-in panel. */
export function circuitRefOf(circuitId: string): { id: string } | { panel: Record<string, never> } {
  return circuitId ? { id: circuitId } : { panel: {} };
}

export interface ReviewRunForm {
  aspects: string[];
  depth: string;
  nits: boolean;
  instructions: string;
}

/** The run's request: aspects in the program's order, texts left out when blank. */
export function reviewRequestOf(form: ReviewRunForm, choice: AgentChoice): Record<string, unknown> {
  const req: Record<string, unknown> = { nits: form.nits };
  const aspects = REVIEW_ASPECTS.filter((a) => form.aspects.includes(a));
  if (aspects.length) req.aspects = aspects;
  if (form.depth) req.depth = form.depth;
  if (form.instructions.trim()) req.instructions = form.instructions.trim();
  return { ...req, ...choiceArgs(choice) };
}

/** A question about the code map; the program itself refuses a blank question in its own words. */
export function askMapAction(about: string, context: string, question: string): { ask_map: { about: string; context: string; question: string } } {
  return { ask_map: { about: about.trim(), context: context.trim(), question } };
}

export interface SliceSignOff {
  taskId: string;
  tips: CaseTip[];
  contentFingerprint: string;
}

interface SliceRow {
  taskId: string;
  merge: string;
  fingerprint: string;
}

/**
 * One entry per task whose merge the changes hold, in first-seen order: the merge commit of each
 * repository it reached and the slices' fingerprints joined as a whole sign-off joins them. A slice
 * without a fingerprint cannot be signed, so its task is left out.
 */
export function sliceSignOffs(changes: Changes): SliceSignOff[] {
  const byTask = new Map<string, { tips: CaseTip[]; prints: string[]; ok: boolean }>();
  for (const r of changes.repos) {
    const slices = ((r as { slices?: SliceRow[] }).slices ?? []) as SliceRow[];
    for (const s of slices) {
      const entry = byTask.get(s.taskId) ?? { tips: [], prints: [], ok: true };
      byTask.set(s.taskId, entry);
      const print = (s.fingerprint ?? '').trim();
      if (!print) entry.ok = false;
      entry.tips.push({ repo: r.whole.repo, commit: s.merge });
      entry.prints.push(print);
    }
  }
  const out: SliceSignOff[] = [];
  for (const [taskId, e] of byTask) if (e.ok) out.push({ taskId, tips: e.tips, contentFingerprint: e.prints.join(' ') });
  return out;
}

/**
 * Where one slice stands with its own task's sign-offs: the latest sign-off of that slice, and
 * whether it covers the slice as the changes show it now (the same merge commits, in any order, and
 * the same fingerprint). Null when nobody signed the slice off.
 */
export function sliceSigned(signOffs: SignOff[], slice: SliceSignOff): { signedAt: number; current: boolean } | null {
  let last: SignOff | null = null;
  for (const s of signOffs) {
    if (s.subject.kind !== 'slice' || s.subject.taskId !== slice.taskId) continue;
    if (!last || s.signedAt >= last.signedAt) last = s;
  }
  if (!last) return null;
  const key = (tips: CaseTip[]) => tips.map((t) => JSON.stringify([t.repo, t.commit])).sort().join(',');
  return { signedAt: last.signedAt, current: key(last.tips) === key(slice.tips) && last.contentFingerprint === slice.contentFingerprint };
}

export interface Subject {
  kind: string;
  id?: string;
}

/** The records about one task, in the order the program recorded them. */
export function recordsOfTask<T extends { subject: Subject }>(records: T[], taskId: string): T[] {
  return records.filter((r) => r.subject?.kind === 'task' && r.subject.id === taskId);
}

export interface TourStop {
  repo?: string | null;
  path: string;
  range: { start: number; end: number };
  note: string;
}

/** Where a tour stops, as "repo/path:start-end" (one line as "path:start"). */
export function stopPlace(s: TourStop): string {
  const where = s.repo ? `${s.repo}/${s.path}` : s.path;
  const { start, end } = s.range ?? { start: 0, end: 0 };
  return end > start ? `${where}:${start}-${end}` : `${where}:${start}`;
}

/** A probe check's places counted by verdict, as the list says them. */
export function probeTally(places: { verdict: string }[]): string {
  const words: [string, string][] = [
    ['holds', 'hold'],
    ['does_not_hold', 'do not hold'],
    ['could_not_check', 'could not be checked'],
  ];
  const parts: string[] = [];
  for (const [v, said] of words) {
    const n = places.filter((p) => p.verdict === v).length;
    if (n > 0) parts.push(`${n} ${said}`);
  }
  return parts.length ? parts.join(', ') : 'no places';
}
