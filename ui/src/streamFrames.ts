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
