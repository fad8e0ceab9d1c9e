// The editor's language-server client as the page keeps it, without CodeMirror: the file URI a
// server names a file by, the program's server status in words, diagnostics and definitions read
// from the server's messages, and one session per open file that speaks to its server only
// through the program's commands ("editor_lsp_*") and events ("editor://lsp", "editor://lsp-status").
import { languageOf, type Location } from '../editorModel';

/** Asked of the editor view (a window event) when a definition lies in another file of the root. */
export const OPEN_AT_EVENT = 'calvorine:editor-open-at';
export interface OpenAt {
  path: string;
  line: number;
  character: number;
}

export type ServerStatus =
  | { kind: 'starting' }
  | { kind: 'indexing'; title: string; percent: number | null }
  | { kind: 'ready' }
  | { kind: 'missing'; hint: string; detail: string | null }
  | { kind: 'crashed'; stderr: string }
  | { kind: 'stopped' };

export interface ServerInfo {
  serverKey: string;
  serverId: string;
  name: string;
  root: string;
  rootPath: string;
  rootAlias: string | null;
  status: ServerStatus;
  capabilities: unknown;
}

/** The server's language for a file, or null when no server serves it. */
export function serverLanguage(path: string): 'typescript' | 'javascript' | 'rust' | null {
  const language = languageOf(path);
  return language === 'typescript' || language === 'javascript' || language === 'rust' ? language : null;
}

const KEEP = /[A-Za-z0-9!$&'()*+,\-./:;=_~@]/;

/** "file://" and the path's UTF-8 bytes, those a URI cannot carry percent-encoded (as the program does). */
export function fileUri(path: string): string {
  let text = path.replace(/\\/g, '/');
  if (!text.startsWith('/')) text = '/' + text;
  let out = 'file://';
  for (const byte of new TextEncoder().encode(text)) {
    const ch = String.fromCharCode(byte);
    out += byte < 0x80 && KEEP.test(ch) ? ch : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

/** The URI of a file of a root. */
export function documentUri(rootPath: string, path: string): string {
  return fileUri(rootPath.replace(/\/+$/, '') + '/' + path);
}

/** The root-relative path of a URI inside the root (or its canonical alias); null outside it. */
export function pathInRoot(uri: string, rootPaths: string[]): string | null {
  for (const rootPath of rootPaths) {
    const prefix = fileUri(rootPath.replace(/\/+$/, '')) + '/';
    if (uri.startsWith(prefix)) return decodeURIComponent(uri.slice(prefix.length));
  }
  return null;
}

/** Said beside a missing server: where a program installed since the start is looked for. */
export const INSTALLED_SINCE = 'A server installed since Calvorine started is found after restarting Calvorine.';

/** What the status line says of a server. */
export function statusText(name: string, status: ServerStatus): string {
  switch (status.kind) {
    case 'starting':
      return `${name}: starting`;
    case 'indexing':
      return `${name}: ${status.title}${status.percent === null ? '' : ` ${status.percent}%`}`;
    case 'ready':
      return `${name}: ready`;
    case 'missing':
      // The login shell's PATH is read once, when Calvorine starts: Restart cannot see a new install.
      return `${name} is not installed: ${status.hint}${status.detail ? ` (${status.detail})` : ''}. ${INSTALLED_SINCE}`;
    case 'crashed':
      return `${name} stopped working${status.stderr ? `: ${status.stderr.split('\n').slice(-3).join(' ')}` : ''}`;
    case 'stopped':
      return `${name}: stopped`;
  }
}

/** Whether a restart is what the person can do about the status. */
export function canRestart(status: ServerStatus): boolean {
  return status.kind === 'crashed' || status.kind === 'missing' || status.kind === 'stopped';
}

export interface Position {
  line: number;
  character: number;
}

/** The UTF-16 offset of an LSP position in `text` (what CodeMirror counts), kept inside the text. */
export function offsetOf(text: string, pos: Position): number {
  let at = 0;
  for (let line = 0; line < pos.line; line++) {
    const next = text.indexOf('\n', at);
    if (next < 0) return text.length;
    at = next + 1;
  }
  const end = text.indexOf('\n', at);
  const lineEnd = end < 0 ? text.length : end;
  return Math.min(at + Math.max(0, pos.character), lineEnd);
}

/** The LSP position of a UTF-16 offset. */
export function positionOf(text: string, offset: number): Position {
  const before = text.slice(0, offset);
  const line = before.split('\n').length - 1;
  return { line, character: offset - (before.lastIndexOf('\n') + 1) };
}

export interface Diagnostic {
  from: number;
  to: number;
  severity: 'error' | 'warning' | 'info' | 'hint';
  message: string;
}

const SEVERITY: Record<number, Diagnostic['severity']> = { 1: 'error', 2: 'warning', 3: 'info', 4: 'hint' };

/** The diagnostics a "textDocument/publishDiagnostics" message gives the document, or null for another. */
export function diagnosticsFor(message: any, uri: string, text: string): Diagnostic[] | null {
  if (message?.method !== 'textDocument/publishDiagnostics' || message.params?.uri !== uri) return null;
  const out: Diagnostic[] = [];
  for (const d of message.params.diagnostics ?? []) {
    if (!d?.range?.start || !d.range.end || typeof d.message !== 'string') continue;
    const from = offsetOf(text, d.range.start);
    const to = Math.max(from, offsetOf(text, d.range.end));
    const code = d.code === undefined ? '' : ` (${d.source ? d.source + ' ' : ''}${d.code})`;
    out.push({ from, to, severity: SEVERITY[d.severity] ?? 'error', message: d.message + code });
  }
  return out;
}

export interface Target {
  uri: string;
  line: number;
  character: number;
}

/** The first place an answer to "textDocument/definition" names (a Location or a LocationLink). */
export function definitionTarget(result: any): Target | null {
  const first = Array.isArray(result) ? result[0] : result;
  if (!first) return null;
  const uri = first.targetUri ?? first.uri;
  const range = first.targetSelectionRange ?? first.targetRange ?? first.range;
  if (typeof uri !== 'string' || !range?.start) return null;
  return { uri, line: range.start.line, character: range.start.character };
}

export type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;
export type Listen = (event: string, handler: (payload: any) => void) => () => void;

export interface SessionHooks {
  onStatus(info: { name: string; status: ServerStatus }): void;
  onDiagnostics(list: Diagnostic[]): void;
  /** Asks the person whether the repository's own programs may run; true for yes. */
  ask?(programs: string[]): Promise<boolean>;
}

/** What a server would run of the repository, and the person's answer (null: not asked yet). */
export interface RepoPrograms {
  programs: string[];
  answer: boolean | null;
}

/** The question put before anything of a repository runs for its language server. */
export function repoProgramsQuestion(programs: string[]): string {
  return `This repository brings its own language server programs (${programs.join(', ')}). Run them? You are asked once for this checkout, and again for each task's worktree (an agent writes there); without a yes the server installed on this computer is used.`;
}

let clients = 0;

/** One open file's conversation with its root's server, through the program. */
export class LspSession {
  private info: ServerInfo | null = null;
  private version = 1;
  private nextId = 1;
  private opened = false;
  private readonly waiting = new Map<number, (result: unknown) => void>();
  private readonly unlisten: Array<() => void> = [];
  private closed = false;
  private attached = false;
  // Statuses heard while an ensure or a restart is on its way: the answer is a snapshot taken
  // before them, so they win over it. A "stopped" then is the replaced server's last word.
  private asking = 0;
  private readonly heard = new Map<string, ServerStatus>();
  readonly client = `page-${Date.now().toString(36)}-${++clients}`;
  readonly uri: string;

  constructor(
    private readonly invoke: Invoke,
    listen: Listen,
    private readonly location: Location,
    private readonly rootName: string,
    private readonly rootPath: string,
    private readonly path: string,
    private text: string,
    private readonly hooks: SessionHooks,
  ) {
    this.uri = documentUri(rootPath, path);
    this.unlisten.push(
      listen('editor://lsp-status', (p) => {
        if (this.asking > 0 && typeof p?.serverKey === 'string' && p.status?.kind !== 'stopped') this.heard.set(p.serverKey, p.status);
        if (!this.info || p?.serverKey !== this.info.serverKey) return;
        this.info = { ...this.info, status: p.status };
        this.hooks.onStatus({ name: this.info.name, status: p.status });
        if (p.status.kind === 'ready') this.open();
      }),
      listen('editor://lsp', (p) => {
        if (!this.info || p?.serverKey !== this.info.serverKey) return;
        const m = p.message;
        if (m && typeof m.id === 'number' && !('method' in m) && this.waiting.has(m.id)) {
          const done = this.waiting.get(m.id)!;
          this.waiting.delete(m.id);
          done(m.error ? null : m.result);
          return;
        }
        const list = diagnosticsFor(m, this.uri, this.text);
        if (list) this.hooks.onDiagnostics(list);
      }),
    );
  }

  /** Counts this editor in and asks for the root's server; false when no server serves the file. */
  async start(): Promise<boolean> {
    const language = serverLanguage(this.path);
    if (!language) return false;
    await this.invoke('editor_lsp_attach', { location: this.location });
    this.attached = true;
    // Nothing of the repository runs before the person has said yes to it, once per repository.
    const own = await this.invoke<RepoPrograms | null>('editor_lsp_repo_programs', { location: this.location, rootName: this.rootName, language });
    if (this.closed) return false;
    if (own && own.programs.length > 0 && own.answer === null) {
      const yes = this.hooks.ask ? await this.hooks.ask(own.programs) : false;
      if (this.closed) return false;
      await this.invoke('editor_lsp_answer_repo_programs', { location: this.location, rootName: this.rootName, allowed: yes });
    }
    const info = await this.asked(() =>
      this.invoke<ServerInfo | null>('editor_lsp_ensure', {
        location: this.location,
        rootName: this.rootName,
        language,
        client: this.client,
      }),
    );
    if (!info || this.closed) return false;
    this.info = info;
    this.hooks.onStatus({ name: info.name, status: info.status });
    // A server already running takes the file now; a starting one holds it until its handshake.
    this.open();
    return true;
  }

  private send(message: Record<string, unknown>): void {
    if (!this.info) return;
    void this.invoke('editor_lsp_send', { serverKey: this.info.serverKey, message: { jsonrpc: '2.0', ...message } });
  }

  private open(): void {
    if (this.opened || !this.info) return;
    this.opened = true;
    const languageId = serverLanguage(this.path) ?? 'plaintext';
    this.send({ method: 'textDocument/didOpen', params: { textDocument: { uri: this.uri, languageId, version: this.version, text: this.text } } });
  }

  /** The whole new text after an edit. */
  changed(text: string): void {
    this.text = text;
    if (!this.opened) return;
    this.version += 1;
    this.send({ method: 'textDocument/didChange', params: { textDocument: { uri: this.uri, version: this.version }, contentChanges: [{ text }] } });
  }

  /** Where the symbol at the offset is defined, or null. */
  async definition(offset: number): Promise<Target | null> {
    if (!this.info || !this.opened) return null;
    const id = this.nextId++;
    const answer = new Promise<unknown>((resolve) => this.waiting.set(id, resolve));
    this.send({ id, method: 'textDocument/definition', params: { textDocument: { uri: this.uri }, position: positionOf(this.text, offset) } });
    return definitionTarget(await answer);
  }

  /** The root-relative path a target lies at, or null outside the root. */
  pathOf(target: Target): string | null {
    const roots = [this.rootPath];
    if (this.info?.rootAlias) roots.push(this.info.rootAlias);
    return pathInRoot(target.uri, roots);
  }

  /** A fresh server in place of a crashed, missing or stopped one. */
  async restart(): Promise<void> {
    if (!this.info) return;
    this.opened = false;
    const info = await this.asked(() => this.invoke<ServerInfo | null>('editor_lsp_restart', { serverKey: this.info!.serverKey, client: this.client }));
    if (!info || this.closed) return;
    this.info = info;
    this.hooks.onStatus({ name: info.name, status: info.status });
    if (info.status.kind === 'ready') this.open();
  }

  /** The answer of `ask`, its status replaced by one the server sent while it was on its way. */
  private async asked(ask: () => Promise<ServerInfo | null>): Promise<ServerInfo | null> {
    this.asking += 1;
    try {
      const info = await ask();
      const later = info ? this.heard.get(info.serverKey) : undefined;
      return info && later ? { ...info, status: later } : info;
    } finally {
      this.asking -= 1;
      if (this.asking === 0) this.heard.clear();
    }
  }

  /** Closes the file at the server and counts this editor out. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.opened) this.send({ method: 'textDocument/didClose', params: { textDocument: { uri: this.uri } } });
    for (const stop of this.unlisten) stop();
    for (const done of this.waiting.values()) done(null);
    this.waiting.clear();
    if (this.attached) void this.invoke('editor_lsp_release', { location: this.location });
  }
}
