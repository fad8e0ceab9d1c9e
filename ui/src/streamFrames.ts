// The program's event stream read from its raw bytes: UTF-8 decoded across chunk ends, framed into
// events, each event's JSON read, and a session's consecutive terminal output joined into one item.
// Used inside the stream's worker, and on the page itself where a browser has no workers.
import { parseSse } from './sse';

/** The event whose payload {data, taskId} is a piece of an agent session's terminal output. */
export const OUTPUT_EVENT = 'session://output';

/** An event as the program sent it, or a session's output joined from consecutive events. */
export type StreamItem =
  | { kind: 'event'; event: string; payload: unknown }
  | {
      kind: 'output';
      taskId: string;
      data: string;
      // Set when the program thinned the session's output: `data` is then the session's whole
      // kept tail, and what the terminal showed before it is to be cleared first.
      gap?: number;
    };

/** A session's terminal output in exactly the shape the program sends it, else null. */
function outputOf(payload: unknown): { taskId: string; data: string; gap?: number } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const keys = Object.keys(p).length;
  if (typeof p.taskId !== 'string' || typeof p.data !== 'string') return null;
  if (keys === 2) return { taskId: p.taskId, data: p.data };
  if (keys === 3 && typeof p.gap === 'number') return { taskId: p.taskId, data: p.data, gap: p.gap };
  return null;
}

/**
 * Adds `item` after `items`, joining a session's output onto the item just before it when that is
 * the same session's output: the events stay in their order, only fewer. A gap replaces the same
 * session's output just before it, which it would clear anyway.
 */
export function appendItem(items: StreamItem[], item: StreamItem, joined: Map<StreamItem, string[]>): void {
  const last = items[items.length - 1];
  if (item.kind === 'output' && last?.kind === 'output' && last.taskId === item.taskId) {
    if (item.gap !== undefined) {
      items[items.length - 1] = item;
      joined.delete(last);
      return;
    }
    // Joined once at the end: adding to a string piece by piece would copy it each time.
    let parts = joined.get(last);
    if (!parts) joined.set(last, (parts = [last.data]));
    parts.push(item.data);
    return;
  }
  items.push(item);
}

/** `items` with their joined pieces put together. */
export function finishItems(items: StreamItem[], joined: Map<StreamItem, string[]>): StreamItem[] {
  for (const item of items) {
    const parts = joined.get(item);
    if (parts && item.kind === 'output') item.data = parts.join('');
  }
  joined.clear();
  return items;
}

/** Reads one connection's bytes, chunk by chunk, into the items they complete. */
export class StreamFramer {
  private decoder = new TextDecoder();
  private text = '';

  /** The items completed by `bytes`, in order (an event cut by the chunk's end waits for the next). */
  read(bytes: Uint8Array): StreamItem[] {
    const joined = new Map<StreamItem, string[]>();
    return finishItems(this.push(bytes, [], joined), joined);
  }

  /**
   * Adds the items completed by `bytes` to `into`, joined onto what it holds; the joined texts are
   * put together by finishItems(into, joined) once the items go out.
   */
  push(bytes: Uint8Array, into: StreamItem[], joined: Map<StreamItem, string[]>): StreamItem[] {
    const before = this.text.length;
    this.text += this.decoder.decode(bytes, { stream: true });
    // Only an event's end makes anything complete: a long event arriving in many chunks is not
    // framed again for every one of them.
    if (this.text.indexOf('\n\n', Math.max(0, before - 1)) < 0 && this.text.indexOf('\r', before) < 0) return into;
    const chunk = parseSse(this.text);
    this.text = chunk.rest;
    for (const data of chunk.data) {
      let msg: { event?: unknown; payload?: unknown };
      try {
        msg = JSON.parse(data);
      } catch {
        continue;
      }
      if (typeof msg.event !== 'string') continue;
      const payload = msg.payload ?? null;
      const output = msg.event === OUTPUT_EVENT ? outputOf(payload) : null;
      appendItem(into, output ? { kind: 'output', ...output } : { kind: 'event', event: msg.event, payload }, joined);
    }
    return into;
  }
}

/**
 * The most of one session's output that may wait for a busy page before its oldest is dropped:
 * far more than a page that keeps up ever has waiting (a redraw from the tail costs more than
 * the terminal's own dropping of lines that scroll out), so only a page that fell far behind.
 */
export const OUTPUT_WINDOW = 4 * 1024 * 1024;
/** How much of a session's output is kept then: as much as the session itself keeps. */
export const OUTPUT_KEEP = 262_144;

/**
 * Drops the oldest of a session's waiting output in `items` once more than `window` characters of
 * it wait, down to its last `keep` (from a line start when one lies in the first 32,768 characters
 * after the cut), as the program does for a page that reads too slowly: the first item kept
 * carries the gap, and the terminal draws the tail afresh. Nothing else moves.
 */
export function thinOutput(items: StreamItem[], joined: Map<StreamItem, string[]>, window = OUTPUT_WINDOW, keep = OUTPUT_KEEP): number {
  const waiting = new Map<string, number>();
  for (const item of items) {
    if (item.kind !== 'output') continue;
    const parts = joined.get(item) ?? [item.data];
    let n = waiting.get(item.taskId) ?? 0;
    for (const p of parts) n += p.length;
    waiting.set(item.taskId, n);
  }
  let dropped = 0;
  for (const [taskId, n] of waiting) {
    if (n <= window) continue;
    dropped += thinTask(items, joined, taskId, keep);
  }
  return dropped;
}

function thinTask(items: StreamItem[], joined: Map<StreamItem, string[]>, taskId: string, keep: number): number {
  const mine = (i: StreamItem): i is Extract<StreamItem, { kind: 'output' }> => i.kind === 'output' && i.taskId === taskId;
  // From the newest back, the item and piece where the kept tail starts.
  let kept = 0;
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (!mine(item)) continue;
    const parts = joined.get(item) ?? [item.data];
    for (let j = parts.length - 1; j >= 0; j--) {
      kept += parts[j].length;
      if (kept < keep) continue;
      const part = parts[j];
      let cut = kept - keep;
      const nl = part.indexOf('\n', cut);
      if (nl >= 0 && nl - cut < 32_768) cut = nl + 1;
      else if (/[\udc00-\udfff]/.test(part[cut] ?? '')) cut++;
      let gone = cut + (item.gap ?? 0);
      for (let k = 0; k < j; k++) gone += parts[k].length;
      const carried = item.gap ?? 0;
      const rest = [part.slice(cut), ...parts.slice(j + 1)];
      joined.set(item, rest);
      item.data = rest[0];
      const before = items.slice(0, i);
      let prior = 0;
      const others = before.filter((b) => {
        if (!mine(b)) return true;
        for (const p of joined.get(b) ?? [b.data]) gone += p.length;
        gone += b.gap ?? 0;
        prior += b.gap ?? 0;
        joined.delete(b);
        return false;
      });
      item.gap = gone;
      items.splice(0, i, ...others);
      return gone - carried - prior;
    }
  }
  return 0;
}
