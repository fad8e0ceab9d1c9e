// A cloud run's terminal: the control plane's ticket read into the socket address the page opens,
// and the socket as a live terminal's link — what the sandbox writes comes in as output (what came
// before the terminal listened is its replay), what is typed and the terminal's size go out as
// small JSON frames, keys typed before the socket opened go once it has, in order. Main thread;
// one link per opened terminal.

/** What the control plane answered for a ticket, as far as the page reads it. */
export interface TerminalTicket {
  url?: unknown;
  ticket?: unknown;
}

/**
 * The socket address for a ticket answer: its `url` with the ticket as the `ticket` query value,
 * or why there is none. Only ws: and wss: addresses are opened.
 */
export function terminalSocketUrl(answer: TerminalTicket | null | undefined): { url: string } | { error: string } {
  if (!answer || typeof answer !== 'object') return { error: 'No terminal is open for this sandbox.' };
  if (typeof answer.url !== 'string' || answer.url === '') return { error: 'The control plane named no terminal to open.' };
  if (typeof answer.ticket !== 'string' || answer.ticket === '') return { error: 'The control plane gave no ticket for the terminal.' };
  let url: URL;
  try {
    url = new URL(answer.url);
  } catch {
    return { error: `The terminal's address is not one the page can open: ${answer.url}` };
  }
  if (url.protocol !== 'ws:' && url.protocol !== 'wss:') {
    return { error: `The terminal's address is not one the page can open: ${answer.url}` };
  }
  url.searchParams.set('ticket', answer.ticket);
  return { url: url.toString() };
}

/** The frames the page sends on the terminal's socket. */
export function inputFrame(data: string): string {
  return JSON.stringify({ type: 'input', data });
}
export function resizeFrame(rows: number, cols: number): string {
  return JSON.stringify({ type: 'resize', rows, cols });
}

/** What the page says once the socket closed: never opened, closed with the sandbox's reason, or plainly. */
export function closedLine(opened: boolean, reason: string): string {
  if (!opened) return reason ? `the terminal could not be opened (${reason})` : 'the terminal could not be opened';
  return reason ? `the terminal closed (${reason})` : 'the terminal closed';
}

/** The part of a WebSocket the link uses, so that a test can stand in for one. */
export interface SocketLike {
  binaryType: string;
  readyState: number;
  send(data: string): void;
  close(): void;
  addEventListener(type: 'open' | 'message' | 'close' | 'error', f: (e: any) => void): void;
}

const OPEN = 1;
// The most of what the sandbox wrote before the terminal listened that is kept for it: its tail.
const EARLY_KEPT = 1 << 20;

/** A live terminal's link over the cloud terminal's socket. */
export class SocketTerminalLink {
  private readonly socket: SocketLike;
  private readonly outputs = new Set<(data: string) => void>();
  private readonly exits = new Set<(reason: string) => void>();
  private readonly waiting: string[] = [];
  private readonly decoder = new TextDecoder();
  private opened = false;
  private early = '';
  private replayed = false;
  private ended: string | null = null;

  constructor(url: string, open: (url: string) => SocketLike = (u) => new WebSocket(u) as unknown as SocketLike) {
    this.socket = open(url);
    this.socket.binaryType = 'arraybuffer';
    this.socket.addEventListener('open', () => {
      this.opened = true;
      for (const frame of this.waiting.splice(0)) this.socket.send(frame);
    });
    this.socket.addEventListener('message', (e: { data: unknown }) => {
      const data =
        typeof e.data === 'string' ? e.data : e.data instanceof ArrayBuffer ? this.decoder.decode(e.data, { stream: true }) : '';
      if (!data) return;
      if (this.outputs.size === 0 && !this.replayed) {
        this.early = (this.early + data).slice(-EARLY_KEPT);
        return;
      }
      for (const f of this.outputs) f(data);
    });
    this.socket.addEventListener('close', (e: { reason?: unknown }) => {
      this.ended = closedLine(this.opened, typeof e.reason === 'string' ? e.reason : '');
      this.waiting.length = 0;
      for (const f of this.exits) f(this.ended);
    });
  }

  /** What the sandbox wrote before anyone listened (its greeting and prompt), once. */
  replay(): Promise<string> {
    this.replayed = true;
    const text = this.early;
    this.early = '';
    return Promise.resolve(text);
  }
  onOutput(f: (data: string) => void): () => void {
    this.outputs.add(f);
    return () => this.outputs.delete(f);
  }
  onExit(f: (reason: string) => void): () => void {
    this.exits.add(f);
    if (this.ended !== null) f(this.ended);
    return () => this.exits.delete(f);
  }
  type(data: string): Promise<void> {
    this.send(inputFrame(data));
    return Promise.resolve();
  }
  resize(rows: number, cols: number): Promise<void> {
    this.send(resizeFrame(rows, cols));
    return Promise.resolve();
  }
  close(): void {
    this.socket.close();
  }

  private send(frame: string) {
    if (this.ended !== null) return;
    if (this.socket.readyState === OPEN) this.socket.send(frame);
    else this.waiting.push(frame);
  }
}
