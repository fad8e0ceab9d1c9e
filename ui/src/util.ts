// Small helpers shared by the views: task names, label keys, dates, sizes and Base64.

import type { Task } from './types';

/** How a person names a task: the project key, a hyphen and the number ("KEY-42"). */
export function taskName(key: string, task: Pick<Task, 'number' | 'numberPending'>): string {
  return `${key}-${task.number}${task.numberPending ? '*' : ''}`;
}

/** What the "*" after a task's number means, for the number's title; null for a final number. */
export function numberTitle(task: Pick<Task, 'numberPending'>): string | null {
  return task.numberPending ? 'The number is not final yet: the cloud project gives this task its number at the next sync, and "*" marks it until then.' : null;
}

/** Label names compare trimmed and without regard to case. */
export function labelKey(name: string): string {
  return name.trim().toLowerCase();
}

export function formatTime(ms: number): string {
  return new Date(ms).toLocaleString();
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Today as "YYYY-MM-DD" in local time, to tell overdue dates. */
export function today(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let out = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    out += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(out);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/** A colour for a new label, picked from its name so the same name gets the same colour. */
export function colourFor(name: string): string {
  const palette = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#14b8a6', '#64748b'];
  let h = 0;
  for (const c of labelKey(name)) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return palette[h % palette.length];
}

/**
 * A refusal in the program's own words ("every action needs a name") as the page writes its
 * sentences: a capital first letter and a closing stop. Text of more than one line (a tool's
 * output) and text that opens with a name in quotes or a path is left as it came.
 */
export function asSentence(text: string): string {
  const t = text.trim();
  if (t === '' || t.includes('\n')) return text;
  const first = t[0];
  const opened = /[a-z]/.test(first) && !/^[a-z][\w.-]*[/\\]/.test(t) ? first.toUpperCase() + t.slice(1) : t;
  return /[.!?…:]$/.test(opened) ? opened : `${opened}.`;
}
