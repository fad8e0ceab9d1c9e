// What the app-wide settings page shows of a stored setting and what it accepts before it sends
// one: keys as a mask, counts as unsigned 32-bit numbers, the threshold from 0 to 10, an agent's
// wait in minutes up to a week. Pure.

export type AiProvider = 'anthropic' | 'openai';
export const AI_PROVIDERS: readonly { id: AiProvider; name: string }[] = [
  { id: 'anthropic', name: 'Anthropic' },
  { id: 'openai', name: 'OpenAI' },
];

const DOTS = '\u2022'.repeat(8);

/**
 * A stored key as the page may show it: dots, and the last four characters only of a key long
 * enough that they say nothing useful to someone reading the screen. Empty for no key.
 */
export function maskKey(key: string): string {
  if (key === '') return '';
  return key.length >= 20 ? DOTS + key.slice(-4) : DOTS;
}

/**
 * The line beside a key's field. `stored` tells a stored empty key (the judgement service counts
 * it as set) from none; without it an empty answer means no key.
 */
export function keyLine(key: string, stored?: boolean): string {
  if (key !== '') return `A key is stored: ${maskKey(key)}`;
  if (stored) return 'An empty key is stored; the service will refuse it.';
  return 'No key is stored.';
}

/** The largest count the program stores (an unsigned 32-bit number). */
export const MAX_COUNT = 4_294_967_295;

/** A count typed in the page: its number, or what is wrong with it in the page's words. */
export function parseCount(text: string): { value: number } | { error: string } {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return { error: 'Give a whole number of 0 or more.' };
  const value = Number(t);
  if (value > MAX_COUNT) return { error: `Give a number no larger than ${MAX_COUNT}.` };
  return { value };
}

/** A count as the getter answers it: -1 (or anything not a count) is "not set". */
export function storedCount(answer: unknown): number | null {
  return typeof answer === 'number' && Number.isInteger(answer) && answer >= 0 ? answer : null;
}

/** The threshold typed in the page: a whole number 0–10, or empty to clear it. */
export function parseThreshold(text: string): { value: number | null } | { error: string } {
  const t = text.trim();
  if (t === '') return { value: null };
  if (!/^\d{1,2}$/.test(t) || Number(t) > 10) return { error: 'Give a whole number from 0 to 10, or leave it empty to clear it.' };
  return { value: Number(t) };
}

/** The longest wait the program takes before a waiting agent needs you: a week of minutes. */
export const MAX_WAIT_MINUTES = 7 * 24 * 60;

/** The minutes typed for an agent's wait: a whole number from 1 to a week, or what is wrong. */
export function parseWaitMinutes(text: string): { value: number } | { error: string } {
  const t = text.trim();
  if (!/^\d+$/.test(t) || Number(t) < 1 || Number(t) > MAX_WAIT_MINUTES) return { error: `Give a whole number of minutes from 1 to ${MAX_WAIT_MINUTES} (a week).` };
  return { value: Number(t) };
}

/** What a check for an update answered. */
export interface UpdateCheck {
  available: boolean;
  currentVersion: string;
  version?: string;
  notes?: string;
  date?: string;
}

/** A check's answer in the page's words: the newer release with its notes, or that this is the latest. */
export function updateCheckLines(a: UpdateCheck): string[] {
  if (!a.available || !a.version) return [`No update: ${a.currentVersion} is the latest release.`];
  const lines = [`Version ${a.version} is available (this is ${a.currentVersion}).`];
  if (a.date) lines.push(`Released ${a.date.slice(0, 10)}.`);
  if (a.notes) lines.push(a.notes);
  return lines;
}

/**
 * What the section learns as it opens, from the same check its first button makes: a build without
 * a feed (the program's sentence, said once, and no button that cannot work), or one with a feed,
 * whose buttons stay, with what the check found when it got an answer.
 */
export function updateFeed(r: { value: UpdateCheck } | { error: string }): { feed: false; sentence: string } | { feed: true; lines: string[] } {
  if ('value' in r) return { feed: true, lines: updateCheckLines(r.value) };
  if (/^this build has no update feed\b/i.test(r.error.trim())) {
    const t = r.error.trim();
    return { feed: false, sentence: `${t.charAt(0).toUpperCase()}${t.slice(1)}${/[.!?]$/.test(t) ? '' : '.'}` };
  }
  // A feed that could not be read now (no network, say) still has buttons to try again with.
  return { feed: true, lines: [] };
}

/** A download's answer: the release is verified and waits to be installed. */
export function updateDownloadLines(a: { version: string; bytes: number }): string[] {
  const mib = (a.bytes / (1024 * 1024)).toFixed(1);
  return [`Version ${a.version} downloaded (${mib} MiB) and its signature verified. Install it to use it.`];
}

/** An install's answer: where the release now is, and that it runs from the next start. */
export function updateInstallLines(a: { version: string; path: string }): string[] {
  return [`Version ${a.version} is installed at ${a.path}. Restart Calvorine to run it.`];
}
