// The feedback dialog's and the tracker connections' logic in the page's words: a draft from the
// form, the Base64 a capture carries without its "data:" address, the context's lines, a tracker's
// label, a connection's mapping in sentences, and its settings with an edited mapping. Pure functions.
import { STATE_NAMES, TASK_STATES } from './types';
import { refusalWords } from './refusalModel';

/** The report as the program takes it (send_feedback's "report"). */
export interface FeedbackDraft {
  kind: string;
  title: string;
  description: string | null;
  screen: string | null;
}

export const FEEDBACK_KINDS = ['bug', 'idea', 'question'] as const;

export function draftOf(kind: string, title: string, description: string, screen: string | null): FeedbackDraft {
  return { kind, title, description: description.trim() === '' ? null : description, screen };
}

/** Why the draft cannot be sent yet, or null. */
export function draftProblem(d: FeedbackDraft): string | null {
  if (d.title.trim() === '') return 'A report needs a title.';
  return null;
}

/** The Base64 of a PNG data address as html-to-image makes it; null for anything else. */
export function base64OfPngDataUrl(url: string): string | null {
  const m = /^data:image\/png;base64,([A-Za-z0-9+/]+={0,2})$/.exec(url);
  return m ? m[1] : null;
}

export interface FeedbackContext {
  installId: string;
  appVersion: string;
  os: string;
  email: string | null;
}

/** What the report will say about its sender, one line each. */
export function contextLines(c: FeedbackContext): string[] {
  return [
    c.email ? `Sent as ${c.email}` : 'Sent anonymously (not signed in)',
    `Calvorine ${c.appVersion} on ${c.os}`,
    `Install ${c.installId}`,
  ];
}

/** "GitHub · owner/repo" for a stored "github:owner/repo"; the text itself otherwise. */
export function trackerLabel(ref: string): string {
  const colon = ref.indexOf(':');
  if (colon < 0) return ref;
  const kind = ref.slice(0, colon).trim().toLowerCase();
  const rest = ref.slice(colon + 1).trim();
  if (rest === '') return ref;
  if (kind === 'github') return `GitHub · ${rest}`;
  if (kind === 'feedback') return `Feedback · ${rest}`;
  return ref;
}

/** Whether a stored reference names a GitHub repository (reached through gh). */
export function isGithubRef(ref: string): boolean {
  return trackerLabel(ref).startsWith('GitHub · ');
}

/** What gh answered when asked who it is signed in as: the login, or its refusal. */
export type GhSignIn = { login: string } | { error: string };

/** The line beside a connection about gh: a GitHub connection is reached only through a signed-in
 * gh. A refusal that names gh's call reads as a sentence, the call and gh's own words its `detail`.
 * None for another tracker, or before gh was asked. */
export function ghLine(ref: string, gh: GhSignIn | null): { ok: string } | { warn: string; detail: string | null } | null {
  if (gh === null || !isGithubRef(ref)) return null;
  if ('login' in gh) return { ok: `Reached through gh, signed in as ${gh.login}.` };
  const words = refusalWords(gh.error);
  if (words.detail) return { warn: words.text, detail: words.detail };
  return { warn: `gh must be signed in to reach this repository: ${gh.error}`, detail: null };
}

export interface TrackerSettings {
  trackerRef: string;
  mapping: unknown;
  offerFilter: string;
  [more: string]: unknown;
}

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);
const words = (v: unknown): string[] => (Array.isArray(v) ? v.map(text).filter((w): w is string => w !== null) : []);

/**
 * A connection's mapping as sentences: for each task state the issue it is kept as (open or closed,
 * with its labels), the issue fields priorities and due dates go to, and the labels never imported.
 */
export function mappingLines(mapping: unknown): string[] {
  if (mapping === null || typeof mapping !== 'object' || Array.isArray(mapping)) return [];
  const m = mapping as Record<string, unknown>;
  const lines: string[] = [];
  const entries = (m.entries && typeof m.entries === 'object' ? m.entries : {}) as Record<string, unknown>;
  for (const state of TASK_STATES) {
    const e = entries[state];
    if (!e || typeof e !== 'object') continue;
    const entry = e as Record<string, unknown>;
    const labels = words(entry.labels);
    lines.push(`${STATE_NAMES[state]}: ${entry.open === false ? 'a closed issue' : 'an open issue'}${labels.length ? `, labelled ${labels.join(', ')}` : ''}`);
  }
  const fields = (m.fields && typeof m.fields === 'object' ? m.fields : {}) as Record<string, unknown>;
  const priority = text(fields.priorityField);
  if (priority) {
    const options = fields.priorityOptions && typeof fields.priorityOptions === 'object' ? (fields.priorityOptions as Record<string, unknown>) : {};
    const named = Object.entries(options).flatMap(([k, v]) => (text(v) ? [`${k} as ${text(v)}`] : []));
    lines.push(`Priority: the issue's "${priority}" field${named.length ? ` (${named.join(', ')})` : ''}`);
  }
  const due = text(fields.dueDateField);
  if (due) lines.push(`Due date: the issue's "${due}" field`);
  const excluded = words(m.excludedLabels);
  lines.push(excluded.length ? `Issues labelled ${excluded.join(', ')} are not imported` : 'Every label is imported');
  return lines;
}

/** The settings with the mapping read from the edited text, or why the text is no mapping. */
export function withMapping(s: TrackerSettings, text: string): { settings: TrackerSettings } | { error: string } {
  let mapping: unknown;
  try {
    mapping = JSON.parse(text);
  } catch (e) {
    return { error: `The mapping is not JSON: ${(e as Error).message}` };
  }
  if (mapping === null || typeof mapping !== 'object' || Array.isArray(mapping)) {
    return { error: 'The mapping must be an object with "entries", "fields" and "excludedLabels".' };
  }
  return { settings: { ...s, mapping } };
}
