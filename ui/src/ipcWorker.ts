// The page's event stream read off its main thread: one connection at a time, opened when ipc.ts
// asks, read, framed and decoded here, and handed over in order. Talks only to ipc.ts.
import { StreamFramer, finishItems, thinOutput, type StreamItem } from './streamFrames';
import { Backlog } from './terminalFeed';
import type { FromWorker, ToWorker, WorkerItem } from './ipcWorkerProtocol';

const scope = self as unknown as {
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
};

// Items framed but not yet handed over: while the page is still busy with the last batch, output
// that keeps arriving is joined here instead of queueing one message per chunk on the page.
let pending: StreamItem[] = [];
const joined = new Map<StreamItem, string[]>();
let inFlight = false;
const encoder = new TextEncoder();

// The most lines a terminal of the page keeps (0: none open), and each session's output as the
// terminal will take it: lines that would scroll out of it before it draws them are dropped here.
let keep = 0;
const feeds = new Map<string, Backlog>();

function trimmed(taskId: string, data: string, gap: number | undefined): string {
  if (keep <= 0) return data;
  let feed = feeds.get(taskId);
  if (!feed) feeds.set(taskId, (feed = new Backlog()));
  if (gap !== undefined) feed.clear();
  feed.push(data);
  return feed.take(Number.MAX_SAFE_INTEGER, keep);
}

// The end of the connection, told once everything read before it was handed over.
let closing: FromWorker | null = null;

function handOver() {
  if (inFlight) return;
  if (pending.length === 0) {
    if (closing) scope.postMessage(closing);
    closing = null;
    return;
  }
  const items: WorkerItem[] = [];
  const transfer: Transferable[] = [];
  for (const item of finishItems(pending, joined)) {
    if (item.kind === 'event') {
      // A session that ended writes no more: what was kept of its output goes.
      if (item.event === 'session://exit') feeds.delete((item.payload as { taskId?: string } | null)?.taskId ?? '');
      items.push(item);
      continue;
    }
    // The text crosses as bytes moved, not copied; the page decodes it in one native call.
    const bytes = encoder.encode(trimmed(item.taskId, item.data, item.gap));
    transfer.push(bytes.buffer);
    items.push({ kind: 'output', taskId: item.taskId, bytes, gap: item.gap });
  }
  pending = [];
  inFlight = true;
  scope.postMessage({ type: 'items', items }, transfer);
}

async function read(id: number, url: string, headers: Record<string, string>, silenceMs: number) {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = () => {
    clearTimeout(timer);
    timer = setTimeout(() => controller.abort(), silenceMs);
  };
  let opened = false;
  let status = 0;
  arm();
  try {
    const res = await fetch(url, { headers, cache: 'no-store', signal: controller.signal, credentials: 'same-origin' });
    status = res.status;
    if (res.ok && res.body) {
      opened = true;
      scope.postMessage({ type: 'opened', id });
      const reader = res.body.getReader();
      const framer = new StreamFramer();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        arm();
        framer.push(value, pending, joined);
        // A page still busy with the last batch gets no more than it can usefully draw.
        if (inFlight) thinOutput(pending, joined);
        handOver();
      }
    }
  } catch {
    // A broken or silent connection ends like a closed one; ipc.ts decides when to open again.
  } finally {
    clearTimeout(timer);
  }
  // What was read before the end still goes out first.
  closing = { type: 'closed', id, opened, status };
  handOver();
}

scope.onmessage = (e) => {
  const msg = e.data;
  if (msg.type === 'open') void read(msg.id, msg.url, msg.headers, msg.silenceMs);
  else if (msg.type === 'keep') keep = msg.lines;
  else if (msg.type === 'taken') {
    inFlight = false;
    handOver();
  }
};
