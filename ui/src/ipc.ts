// The one way the interface reaches the program: named commands (`invoke`) and pushed events
// (`listen`), over the loopback shell's HTTP transport. Views never call fetch themselves. Every
// request carries this tab's session token; a refusal of it ends the session, not in a retry loop.
import { session } from './session';
import { asSentence } from './util';
import { OUTPUT_EVENT, StreamFramer, type StreamItem } from './streamFrames';
import type { FromWorker, ToWorker, WorkerItem } from './ipcWorkerProtocol';

/** The window this page is, as the shell named it in the address ("?label=main"). */
export const windowLabel: string = (() => {
  const label = new URLSearchParams(location.search).get('label') ?? 'main';
  return /^[A-Za-z0-9_-]{1,64}$/.test(label) ? label : 'main';
})();

/** A command that failed; `message` is the text the command answered with. */
export class CommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
    this.name = 'CommandError';
  }
}

/**
 * Calls a named command with its arguments (camelCase keys) and resolves with its JSON result.
 * Rejects with a CommandError carrying the command's own error text.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  await windowKnown();
  let res: Response;
  try {
    res = await request('/ipc/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw new CommandError(command, `Calvorine could not be reached (${String(e)})`);
  }
  if (res.status === 401) throw new CommandError(command, LOST_TEXT);
  const outcome = res.headers.get('X-Calvorine-Outcome');
  if (outcome === 'ok') return (await res.json()) as T;
  const text = await res.text();
  if (outcome === 'error') throw new CommandError(command, errorText(text));
  // Refused by the shell before reaching the command (sign-in, size, exiting).
  throw new CommandError(command, text.trim() || `${command} failed with status ${res.status}`);
}

/**
 * Fetches a file the program serves by address (`/api/download/<kind>?…`) rather than as a command's
 * answer, so its bytes are streamed and never held as one JSON string. Rejects with a CommandError
 * carrying the program's refusal.
 */
export async function download(kind: string, args: Record<string, string>): Promise<Blob> {
  const what = 'download ' + kind;
  await windowKnown();
  let res: Response;
  try {
    res = await request('/api/download/' + encodeURIComponent(kind) + '?' + new URLSearchParams(args).toString());
  } catch (e) {
    throw new CommandError(what, `Calvorine could not be reached (${String(e)})`);
  }
  if (res.status === 401) throw new CommandError(what, LOST_TEXT);
  if (res.ok) return await res.blob();
  const text = await res.text();
  if (res.headers.get('X-Calvorine-Outcome') === 'error') throw new CommandError(what, errorText(text));
  throw new CommandError(what, text.trim() || `${what} failed with status ${res.status}`);
}

/**
 * Sends a command while the page is going away (its tab closed or left), without waiting for the
 * answer: the browser carries the request through after the page is gone. Failures are dropped,
 * as there is no page left to tell.
 */
export function sendAsPageLeaves(command: string, args: Record<string, unknown> = {}): void {
  void request('/ipc/' + encodeURIComponent(command), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    keepalive: true,
  }).catch(() => undefined);
}

/** What a page says when the program no longer knows it. */
export const LOST_TEXT =
  'This page has lost its session with Calvorine. Open the address Calvorine printed when it started ' +
  '(the line "Calvorine window main: http://…").';

/** fetch with the session's token and this page's window label; a 401 marks the session lost. */
async function request(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = { ...(init.headers as Record<string, string> | undefined), ...session.headers(), 'X-Calvorine-Window': windowLabel };
  const res = await fetch(path, { ...init, headers, credentials: 'same-origin' });
  if (res.status === 401) session.markLost('refused');
  return res;
}

function errorText(body: string): string {
  try {
    const value: unknown = JSON.parse(body);
    return typeof value === 'string' ? value : JSON.stringify(value);
  } catch {
    return body;
  }
}

type Handler = (payload: any) => void;

const handlers = new Map<string, Set<Handler>>();
let streaming = false;
let everOpened = false;

/** Pseudo-event sent after the event stream came back from a break: events may have been missed. */
export const RECONNECTED = 'ipc://reconnected';
/** Pseudo-event with {connected: boolean} whenever the stream opens or breaks. */
export const CONNECTION = 'ipc://connection';

// The shell pings every 2 s; a stream silent for longer than this is taken as broken.
const SILENCE_MS = 7_000;
const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 4_000;
// After this long without reaching the program the page stops trying and says what to do.
const GIVE_UP_MS = 60_000;

function deliver(event: string, payload: unknown) {
  const set = handlers.get(event);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.error(`handler of ${event} failed`, e);
    }
  }
}

// The stream's own reader off the main thread, made once; null where the browser has no workers
// or the worker could not run, and then this page reads the stream itself, in the same order.
let worker: Worker | null | undefined;
// The connection the worker reads now, and how its end is told to runStream.
let connection: { id: number; opened: boolean; done: (opened: boolean) => void } | null = null;
let nextConnection = 1;
const outputDecoder = new TextDecoder();

function deliverItem(item: StreamItem | WorkerItem) {
  if (item.kind === 'event') {
    deliver(item.event, item.payload);
    return;
  }
  const data = 'bytes' in item ? outputDecoder.decode(item.bytes) : item.data;
  deliver(OUTPUT_EVENT, item.gap === undefined ? { data, taskId: item.taskId } : { data, taskId: item.taskId, gap: item.gap });
}

// The program answers a call only from a window it knows, and it comes to know a page opened in a
// new tab by its event stream: the first calls wait for the stream's first opening, a little.
const WINDOW_WAIT_MS = 3_000;
let markKnown: () => void = () => {};
const known = new Promise<void>((resolve) => (markKnown = resolve));

// A page that lost its session waits for nothing: its calls are answered at once, refused.
session.subscribe(() => {
  if (session.lost !== null) markKnown();
});

function windowKnown(): Promise<void> {
  if (everOpened || !streaming || session.lost !== null) return Promise.resolve();
  return Promise.race([known, new Promise<void>((resolve) => setTimeout(resolve, WINDOW_WAIT_MS))]);
}

function opened() {
  markKnown();
  session.confirm();
  deliver(CONNECTION, { connected: true });
  if (everOpened) deliver(RECONNECTED, null);
  everOpened = true;
}

function endConnection() {
  const c = connection;
  connection = null;
  c?.done(c.opened);
}

function streamWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  try {
    worker = new Worker(new URL('./ipcWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return (worker = null);
  }
  if (keptLines > 0) worker.postMessage({ type: 'keep', lines: keptLines } satisfies ToWorker);
  worker.onmessage = (e: MessageEvent<FromWorker>) => {
    const msg = e.data;
    if (msg.type === 'items') {
      for (const item of msg.items) deliverItem(item);
      post({ type: 'taken' });
      return;
    }
    if (msg.id !== connection?.id) return;
    if (msg.type === 'opened') {
      connection.opened = true;
      opened();
      return;
    }
    if (msg.status === 401) session.markLost('refused');
    endConnection();
  };
  // A worker that cannot run (refused or broken): the page reads the stream itself from now on.
  worker.onerror = () => {
    worker?.terminate();
    worker = null;
    endConnection();
  };
  return worker;
}

function post(msg: ToWorker) {
  worker?.postMessage(msg);
}

// The lines each open terminal keeps (rows and scrollback), and the most of them, told to the
// stream's worker: a session's lines that scroll out of every terminal before the page takes them
// are dropped there, off the page's own thread, rather than decoded and read here first.
const terminalLines = new Map<number, number>();
let nextTerminal = 0;
let keptLines = 0;

function tellKept() {
  const most = Math.max(0, ...terminalLines.values());
  if (most === keptLines) return;
  keptLines = most;
  post({ type: 'keep', lines: most });
}

/** A terminal that keeps `lines` lines; `set` follows its size, `release` ends it. */
export function keepTerminalLines(lines: number): { set(lines: number): void; release(): void } {
  const id = nextTerminal++;
  terminalLines.set(id, lines);
  tellKept();
  return {
    set(n: number) {
      terminalLines.set(id, n);
      tellKept();
    },
    release() {
      terminalLines.delete(id);
      tellKept();
    },
  };
}

function eventsPath(): string {
  return '/api/events?label=' + encodeURIComponent(windowLabel);
}

/** Reads one connection of the stream until it ends; true when it had opened. */
function readStreamOnce(): Promise<boolean> {
  const w = streamWorker();
  if (!w) return readStreamHere();
  return new Promise((done) => {
    const id = nextConnection++;
    connection = { id, opened: false, done };
    w.postMessage({
      type: 'open',
      id,
      url: new URL(eventsPath(), location.href).href,
      headers: { ...session.headers(), Accept: 'text/event-stream', 'X-Calvorine-Window': windowLabel },
      silenceMs: SILENCE_MS,
    } satisfies ToWorker);
  });
}

/** The same as readStreamOnce, on this page's own thread. */
async function readStreamHere(): Promise<boolean> {
  const abort = new AbortController();
  let timer: number | undefined;
  const arm = () => {
    clearTimeout(timer);
    timer = window.setTimeout(() => abort.abort(), SILENCE_MS);
  };
  arm();
  try {
    const res = await request(eventsPath(), {
      headers: { Accept: 'text/event-stream' },
      cache: 'no-store',
      signal: abort.signal,
    });
    if (res.status === 401 || !res.ok || !res.body) return false;
    opened();
    const reader = res.body.getReader();
    const framer = new StreamFramer();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      arm();
      for (const item of framer.read(value)) deliverItem(item);
    }
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

async function runStream() {
  let delay = FIRST_RETRY_MS;
  let failingSince: number | null = null;
  while (session.lost === null) {
    const opened = await readStreamOnce();
    session.confirm(false);
    if (session.lost !== null) break;
    deliver(CONNECTION, { connected: false });
    if (opened) {
      delay = FIRST_RETRY_MS;
      failingSince = null;
    } else {
      failingSince ??= Date.now();
      if (Date.now() - failingSince > GIVE_UP_MS) {
        session.markLost('unreachable');
        break;
      }
    }
    await new Promise((r) => setTimeout(r, delay));
    delay = Math.min(delay * 2, LAST_RETRY_MS);
  }
  streaming = false;
}

function ensureStream() {
  if (streaming || session.lost !== null) return;
  streaming = true;
  void runStream();
}

// "Try again" after a lost session starts the stream anew; what was missed is fetched again.
session.subscribe(() => {
  if (session.lost === null && handlers.size > 0) {
    everOpened = true;
    ensureStream();
  }
});

/** Calls `handler` with the payload of every `event` pushed to this window; returns the unsubscribe. */
export function listen<P = any>(event: string, handler: (payload: P) => void): () => void {
  ensureStream();
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler as Handler);
  return () => {
    set!.delete(handler as Handler);
  };
}

/** Tells the shell where this window is, how large, and whether it has the focus. */
export async function reportWindow(): Promise<void> {
  if (session.lost !== null) return;
  await windowKnown();
  const dpr = window.devicePixelRatio || 1;
  const body = {
    scaleFactor: dpr,
    x: Math.round(window.screenX * dpr),
    y: Math.round(window.screenY * dpr),
    width: Math.round(window.innerWidth * dpr),
    height: Math.round(window.innerHeight * dpr),
    focused: document.hasFocus() && document.visibilityState === 'visible',
    maximized: window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight,
    minimized: document.visibilityState === 'hidden',
    fullscreen: !!document.fullscreenElement,
    screen: {
      x: Math.round(((screen as any).availLeft ?? 0) * dpr),
      y: Math.round(((screen as any).availTop ?? 0) * dpr),
      width: Math.round(screen.width * dpr),
      height: Math.round(screen.height * dpr),
    },
  };
  return request('/api/window/' + encodeURIComponent(windowLabel), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).then(
    () => {},
    () => {},
  );
}

/** Tells the shell where this window is and how large, so it can restore the layout later. */
export function startWindowReports() {
  const report = () => void reportWindow();
  let timer: number | undefined;
  const soon = () => {
    clearTimeout(timer);
    timer = window.setTimeout(report, 150);
  };
  for (const e of ['resize', 'focus', 'blur', 'fullscreenchange']) window.addEventListener(e, soon);
  document.addEventListener('visibilitychange', soon);
  let lastX = window.screenX;
  let lastY = window.screenY;
  window.setInterval(() => {
    if (window.screenX !== lastX || window.screenY !== lastY) {
      lastX = window.screenX;
      lastY = window.screenY;
      report();
    }
  }, 1000);
  listen('shell://window', (w: { title?: string; x?: number | null; y?: number | null; width?: number; height?: number }) => {
    document.title = w.title || 'Calvorine';
    try {
      if (w.x != null && w.y != null) window.moveTo(w.x, w.y);
      if (w.width && w.height) window.resizeTo(w.width, w.height);
    } catch {
      // Browsers refuse to move windows they did not open; the report below still tells the truth.
    }
    report();
  });
  listen('shell://focus', () => window.focus());
  listen('shell://close', () => window.close());
  let zoom = 1;
  const setZoom = (z: number) => {
    zoom = Math.min(3, Math.max(0.5, z));
    (document.body.style as any).zoom = String(zoom);
  };
  listen('menu://zoom-in', () => setZoom(zoom + 0.1));
  listen('menu://zoom-out', () => setZoom(zoom - 0.1));
  listen('menu://zoom-reset', () => setZoom(1));
}

/** The application menu's model as the program serves it (entries with their children). */
export async function fetchMenu(): Promise<unknown> {
  await windowKnown();
  let res: Response;
  try {
    res = await request('/api/menu');
  } catch (e) {
    throw new CommandError('menu', `Calvorine could not be reached (${String(e)})`);
  }
  // A shell without a menu has nothing to say.
  if (res.status === 204) return [];
  if (res.status === 401) throw new CommandError('menu', LOST_TEXT);
  if (res.status !== 200) throw new CommandError('menu', (await res.text()).trim() || `the menu failed with status ${res.status}`);
  return res.json();
}

async function postMenu(path: string, what: string): Promise<void> {
  // The shell sends the item's effect to the focused window: make sure it knows this one is.
  await reportWindow();
  let res: Response;
  try {
    res = await request(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
  } catch (e) {
    throw new CommandError(what, `Calvorine could not be reached (${String(e)})`);
  }
  if (res.status >= 200 && res.status < 300) return;
  if (res.status === 401) throw new CommandError(what, LOST_TEXT);
  throw new CommandError(what, (await res.text()).trim() || `${what} failed with status ${res.status}`);
}

/** Chooses one of the program's own menu items, by id; the program answers with events. */
export function triggerMenuItem(id: string): Promise<void> {
  return postMenu('/api/menu/' + encodeURIComponent(id), id);
}

/** Asks the shell to carry out one of its system items (quit, close the window). */
export function triggerSystemItem(role: string): Promise<void> {
  return postMenu('/api/menu-system/' + encodeURIComponent(role), role);
}

// ---- The views' calls whose refusal is shown where the person acted ----

/** Calls a command and answers its value or its refusal's text, never throwing. */
export async function tryInvoke<T>(command: string, args: Record<string, unknown> = {}): Promise<{ value: T } | { error: string }> {
  try {
    return { value: await invoke<T>(command, args) };
  } catch (e) {
    return { error: asSentence(e instanceof Error ? e.message : String(e)) };
  }
}

/**
 * Opens a route of this page in a window of its own, under a label of its own, so that the shell
 * keeps its place and size apart from this window's. The label keeps to the shell's rule and
 * begins "main-", as the labels of the application's own windows do: only those may listen to
 * the program's events. The window opens blank at once, within the person's click, and gets its
 * address only once this window has vouched for its label with the shell; a refusal closes it
 * and rejects with the shell's words. `view` names a page shown alone (the runner's).
 */
export async function openWindow(hash: string, label: string, view?: string): Promise<Window | null> {
  const own = ('main-' + label.replace(/[^A-Za-z0-9_-]/g, '')).slice(0, 64);
  const child = window.open('', own, 'popup,width=960,height=640');
  if (!child) return null;
  const what = 'opening a window';
  let res: Response;
  try {
    res = await request('/api/window-open/' + encodeURIComponent(own), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
  } catch (e) {
    child.close();
    throw new CommandError(what, `Calvorine could not be reached (${String(e)})`);
  }
  if (!res.ok) {
    child.close();
    if (res.status === 401) throw new CommandError(what, LOST_TEXT);
    const text = await res.text();
    throw new CommandError(what, errorText(text).trim() || `${what} failed with status ${res.status}`);
  }
  const alone = view ? `view=${encodeURIComponent(view)}&` : '';
  child.location.href = `${location.pathname}?${alone}label=${own}${hash}`;
  return child;
}
// ---- end of the views' calls ----
