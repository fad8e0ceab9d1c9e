// The words the settings, imports, templates, inbox and task pages make of the program's answers:
// a short line per row or per field (never markup), the template's parameters and arguments, and
// the checks of what a person typed before it is sent. Pure functions; any caller.

/** The fields that name a row, in the order they are tried. */
const NAME_FIELDS = ['title', 'name', 'key', 'branch', 'path', 'repoPath', 'message', 'number', 'id'] as const;
/** Fields that are long, internal or repeated elsewhere, left out of a row's line. */
const QUIET_FIELDS = new Set(['id', 'projectId', 'taskId', 'hlc', 'replicaId', 'description', 'body', 'titleEdit', 'descriptionEdit']);

function scalar(v: unknown): string | null {
  if (v === null || v === undefined) return null;
  if (typeof v === 'string') return v;
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : null;
  if (typeof v === 'boolean') return v ? 'yes' : 'no';
  return null;
}

function clip(s: string, most = 160): string {
  const one = s.replace(/\s+/g, ' ').trim();
  return one.length > most ? one.slice(0, most - 1) + '…' : one;
}

/** "repoPath" → "repo path". */
export function fieldWords(key: string): string {
  return key.replace(/([a-z0-9])([A-Z])/g, '$1 $2').replace(/_/g, ' ').toLowerCase();
}

/** One line for one row of an answer: what names it, then its other short facts. */
export function rowLine(row: unknown): string {
  const s = scalar(row);
  if (s !== null) return clip(s);
  if (typeof row !== 'object' || row === null) return '';
  if (Array.isArray(row)) return clip(row.map(rowLine).join(', '));
  const o = row as Record<string, unknown>;
  const nameKey = NAME_FIELDS.find((k) => scalar(o[k]) !== null && scalar(o[k]) !== '');
  const head = nameKey ? scalar(o[nameKey])! : '';
  const facts: string[] = [];
  for (const [k, v] of Object.entries(o)) {
    if (k === nameKey || QUIET_FIELDS.has(k)) continue;
    const t = scalar(v);
    if (t === null || t === '') continue;
    facts.push(`${fieldWords(k)} ${t}`);
    if (facts.length === 4) break;
  }
  return clip([head, facts.join(', ')].filter(Boolean).join(' — '));
}

/**
 * The lines an answer is shown as: nothing special for an empty answer, one line per row of a
 * list (at most `most`, then how many more), one line per field of a record.
 */
export function answerLines(value: unknown, empty = 'Done.', most = 50): string[] {
  if (value === null || value === undefined) return [empty];
  if (Array.isArray(value)) {
    if (value.length === 0) return ['None.'];
    const lines = value.slice(0, most).map(rowLine);
    if (value.length > most) lines.push(`…and ${value.length - most} more`);
    return lines;
  }
  const s = scalar(value);
  if (s !== null) return [clip(s, 400)];
  const lines: string[] = [];
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    if (QUIET_FIELDS.has(k)) continue;
    if (Array.isArray(v)) lines.push(`${fieldWords(k)}: ${v.length === 0 ? 'none' : clip(v.map(rowLine).join('; '))}`);
    else if (typeof v === 'object' && v !== null) lines.push(`${fieldWords(k)}: ${rowLine(v)}`);
    else {
      const t = scalar(v);
      if (t !== null) lines.push(`${fieldWords(k)}: ${clip(t)}`);
    }
    if (lines.length === most) break;
  }
  return lines.length ? lines : [empty];
}

/** A GitHub repository as "owner/name"; null when it is not of that shape. */
export function githubRepoError(text: string): string | null {
  const t = text.trim();
  if (t === '') return null;
  return /^[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+$/.test(t) ? null : 'A GitHub repository is written as owner/name, for example octo/app.';
}

/** A whole number of days from a field, or null for an empty field; an error text otherwise. */
export function daysValue(text: string): { days: number | null } | { error: string } {
  const t = text.trim();
  if (t === '') return { days: null };
  if (!/^\d{1,4}$/.test(t)) return { error: 'Days before are a whole number, such as 2 (empty clears the reminder).' };
  return { days: Number(t) };
}

/** A template as it is stored: the fields this page reads. */
export interface TemplateRow {
  id: string;
  name: string;
  description: string;
  projectId?: string | null;
  parameters: { name: string; [more: string]: unknown }[];
  task: Record<string, unknown>;
  subtasks: unknown[];
}

/** The text a template is edited as, and back: the stored form, or the reason it cannot be read. */
export function templateText(t: TemplateRow): string {
  return JSON.stringify(t, null, 2);
}

export function readTemplate(text: string): { template: TemplateRow } | { error: string } {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch (e) {
    return { error: `The template is not valid JSON: ${(e as Error).message}` };
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return { error: 'A template is a JSON object with a name, parameters, task and subtasks.' };
  const o = v as Record<string, unknown>;
  if (typeof o.name !== 'string' || o.name.trim() === '') return { error: 'A template needs a name.' };
  if (o.parameters !== undefined && !Array.isArray(o.parameters)) return { error: 'The template\u2019s parameters are a list.' };
  return {
    template: {
      id: typeof o.id === 'string' ? o.id : '',
      name: o.name,
      description: typeof o.description === 'string' ? o.description : '',
      projectId: typeof o.projectId === 'string' ? o.projectId : null,
      parameters: (Array.isArray(o.parameters) ? o.parameters : []) as TemplateRow['parameters'],
      task: (typeof o.task === 'object' && o.task !== null ? o.task : {}) as Record<string, unknown>,
      subtasks: Array.isArray(o.subtasks) ? o.subtasks : [],
      ...(typeof o.createdAt === 'number' ? { createdAt: o.createdAt } : {}),
      ...(typeof o.updatedAt === 'number' ? { updatedAt: o.updatedAt } : {}),
    },
  };
}

/**
 * The template as the page saves it: one begun on the page has no id yet and the program stores a
 * template as sent, so it is given `freshId`; an id typed or read back is kept.
 */
export function templateToSave(t: TemplateRow, freshId: string): TemplateRow {
  return t.id.trim() === '' ? { ...t, id: freshId } : t;
}

/** The arguments a template's parameters take, from what the person typed: empty ones left out. */
export function templateArguments(t: Pick<TemplateRow, 'parameters'>, typed: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const p of t.parameters) {
    const v = typed[p.name];
    if (typeof v === 'string' && v.trim() !== '') out[p.name] = v;
  }
  return out;
}

/** A task of another project as the program names it, with its state there. */
export interface UpstreamTaskView {
  projectKey: string;
  projectName: string;
  number: number;
  title: string;
  state: string | null;
  localProjectId: string | null;
}
/** Where a moved task now lives and where it came from. */
export interface TaskMoveAnswer {
  movedTo: UpstreamTaskView | null;
  movedFrom: UpstreamTaskView | null;
}

function viewLine(v: UpstreamTaskView): string {
  const state = v.state ? `, ${v.state.replace(/_/g, ' ')}` : '';
  return `${v.projectKey}-${v.number} ${v.title} (${v.projectName}${state})`;
}

export function movedLines(m: TaskMoveAnswer): string[] {
  const lines: string[] = [];
  if (m.movedFrom) lines.push(`Moved here from ${viewLine(m.movedFrom)}`);
  if (m.movedTo) lines.push(`Moved to ${viewLine(m.movedTo)}`);
  return lines.length ? lines : ['This task was never moved between projects.'];
}

/** Attachments up to this size are offered to read in the page. */
export const READABLE_ATTACHMENT = 256 * 1024;

/**
 * An attachment's bytes as text to show in the page, or why not: only valid UTF-8 without NUL
 * bytes is shown, and it is shown as text, never as markup.
 */
export function attachmentText(bytes: Uint8Array): { text: string } | { error: string } {
  if (bytes.includes(0)) return { error: 'This file is not text; download it from the task panel.' };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch {
    return { error: 'This file is not text; download it from the task panel.' };
  }
}

/** A task's code reference checked against the checkout as it is now. */
export interface ResolvedCodeRef {
  repo: string;
  path: string;
  symbol: string | null;
  stale: boolean;
  isDir: boolean;
  line: number | null;
  currentPath: string | null;
}

/** One line per reference: where it points now, or that it no longer holds. */
export function codeRefLines(refs: ResolvedCodeRef[]): string[] {
  if (refs.length === 0) return ['The task has no code reference.'];
  return refs.map((r) => {
    const what = `${r.repo}/${r.path}${r.symbol ? ` ${r.symbol}` : ''}`;
    if (r.stale) return `${what}: no longer there`;
    if (r.currentPath && r.currentPath !== r.path) return `${what}: moved to ${r.currentPath}${r.line !== null ? `:${r.line}` : ''}`;
    if (r.isDir) return `${what}: a folder`;
    return `${what}: ${r.line !== null ? `line ${r.line}` : 'still there'}`;
  });
}
