// A waiting step's sub-task proposal as the person reviews it: the proposal the step shows (read
// from the output of the step it names), each item kept, discarded or edited, and the item-by-item
// review the answer sends. Pure functions; the program checks the review and refuses a bad one.
import type { RunState, StepRun } from './types';

export interface ProposedTask {
  key: string;
  title: string;
  description: string;
  labels: string[];
  dependsOn: string[];
}

export interface Proposal {
  summary: string;
  parent: ProposedTask;
  subtasks: ProposedTask[];
}

/** The person's choice on one item: its texts as they stand in the form, labels comma-separated. */
export interface ItemChoice {
  discard: boolean;
  title: string;
  description: string;
  labels: string;
}

export type Choices = Record<string, ItemChoice>;

/** What the answer carries for one item; a text left out leaves the item's own. */
export interface ItemReview {
  discard: boolean;
  title?: string;
  description?: string;
  labels?: string[];
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function itemOf(v: unknown): ProposedTask | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.key !== 'string' || typeof o.title !== 'string') return null;
  return {
    key: o.key,
    title: o.title,
    description: typeof o.description === 'string' ? o.description : '',
    labels: texts(o.labels),
    dependsOn: texts(o.dependsOn),
  };
}

/** A proposal as a step's output holds it under "proposal"; none when it does not read as one. */
export function proposalOf(output: unknown): Proposal | null {
  const p = output && typeof output === 'object' ? (output as { proposal?: unknown }).proposal : undefined;
  if (!p || typeof p !== 'object') return null;
  const o = p as Record<string, unknown>;
  const parent = itemOf(o.parent);
  if (!parent) return null;
  const raw = o.subtasks ?? [];
  if (!Array.isArray(raw)) return null;
  const subtasks = raw.map(itemOf);
  if (subtasks.some((s) => s === null)) return null;
  return { summary: typeof o.summary === 'string' ? o.summary : '', parent, subtasks: subtasks as ProposedTask[] };
}

/**
 * The proposal a waiting step shows: the output of the latest attempt, not replaced by a later one,
 * of the step its "proposal" names. None when the step names no step or that one holds none.
 */
export function waitingProposal(run: RunState, step: StepRun): Proposal | null {
  const def = run.circuit.steps.find((s) => s.id === step.stepId);
  const from = def?.kind?.proposal;
  if (typeof from !== 'string' || !from.trim()) return null;
  const id = from.trim();
  let current: StepRun | null = null;
  for (const s of run.steps) if (s.stepId === id && s.status !== 'superseded') current = s;
  return current ? proposalOf(current.output) : null;
}

/** Every item of the proposal, the parent first, as the form starts: kept, with its own texts. */
export function freshChoices(p: Proposal): Choices {
  const out: Choices = {};
  for (const item of [p.parent, ...p.subtasks]) {
    out[item.key] = { discard: false, title: item.title, description: item.description, labels: item.labels.join(', ') };
  }
  return out;
}

/** Labels typed as "a, b": each trimmed, the empty ones dropped. */
export function labelsOf(text: string): string[] {
  return text
    .split(',')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

/**
 * The review the answer sends: an entry only for an item the person discarded or changed, with
 * only the texts that differ from the proposal's. Null when every item stays as proposed.
 */
export function reviewOf(p: Proposal, choices: Choices): { items: Record<string, ItemReview> } | null {
  const items: Record<string, ItemReview> = {};
  for (const item of [p.parent, ...p.subtasks]) {
    const c = choices[item.key];
    if (!c) continue;
    const entry: ItemReview = { discard: c.discard };
    if (c.title.trim() !== item.title) entry.title = c.title;
    if (c.description.trim() !== item.description) entry.description = c.description;
    const labels = labelsOf(c.labels);
    if (labels.length !== item.labels.length || labels.some((l, i) => l !== item.labels[i])) entry.labels = labels;
    if (entry.discard || entry.title !== undefined || entry.description !== undefined || entry.labels !== undefined) items[item.key] = entry;
  }
  return Object.keys(items).length ? { items } : null;
}

/** How many items the answer keeps and discards, the parent counted as one. */
export function keptCount(p: Proposal, choices: Choices): { kept: number; discarded: number } {
  const all = [p.parent, ...p.subtasks];
  const discarded = all.filter((i) => choices[i.key]?.discard).length;
  return { kept: all.length - discarded, discarded };
}

/** What an item waits on, in the page's words: "after 1 and 3". Empty when it waits on nothing. */
export function afterWords(item: ProposedTask): string {
  const d = item.dependsOn;
  if (d.length === 0) return '';
  return `after ${d.length === 1 ? d[0] : `${d.slice(0, -1).join(', ')} and ${d[d.length - 1]}`}`;
}
