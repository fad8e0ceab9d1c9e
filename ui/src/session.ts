// The page's session with the program: the per-run token the launch address hands over in the
// fragment (kept in this tab's sessionStorage, never in a cookie, so no other local server sees it),
// whether the program has stopped accepting it, and how tabs of this origin pass a new run's token
// on to each other (a BroadcastChannel, which only pages of this very address can hear), so a tab
// open across a restart takes up the new session and stays on its page. Main thread only.
import { Observable } from './observable';

export const TOKEN_KEY = 'calvorine_token';
export const TOKEN_HEADER = 'X-Calvorine-Token';
export const SESSION_CHANNEL = 'calvorine-session';

/** Splits "token=…" off a fragment; the rest of the fragment (a route) is kept as it was. */
export function takeToken(hash: string): { token: string | null; rest: string } {
  const body = hash.replace(/^#/, '');
  if (body === '') return { token: null, rest: '' };
  let token: string | null = null;
  const kept: string[] = [];
  for (const part of body.split('&')) {
    const m = /^token=([0-9A-Za-z_-]+)$/.exec(part);
    if (m && token === null) token = m[1];
    else kept.push(part);
  }
  if (token === null) return { token: null, rest: hash };
  return { token, rest: kept.length ? '#' + kept.join('&') : '' };
}

/** What tabs tell each other: a run's token, a refused tab asking for one, a tab that took one up. */
export type SessionNote =
  | { kind: 'token'; token: string }
  | { kind: 'ask' }
  | { kind: 'taken'; token: string; where: string };

const TOKEN_SHAPE = /^[0-9A-Za-z_-]{16,256}$/;

function readNote(data: unknown): SessionNote | null {
  if (typeof data !== 'object' || data === null) return null;
  const d = data as Record<string, unknown>;
  if (d.kind === 'ask') return { kind: 'ask' };
  if (typeof d.token !== 'string' || !TOKEN_SHAPE.test(d.token)) return null;
  if (d.kind === 'token') return { kind: 'token', token: d.token };
  if (d.kind === 'taken' && typeof d.where === 'string') return { kind: 'taken', token: d.token, where: d.where.slice(0, 2048) };
  return null;
}

export interface SessionOptions {
  /** The tab's storage; null keeps the token in memory only (a private window's policy). */
  storage?: Storage | null;
  /** Opens the channel to the other tabs; null when the browser has none. */
  channel?: (() => BroadcastChannel) | null;
  /** Where this tab is (its fragment), for the tab that handed the token over. */
  where?: () => string;
}

export class Session extends Observable {
  /** Set once the program refused this page's credential, or could not be reached for long. */
  lost: 'refused' | 'unreachable' | null = null;
  /** Set when another tab took up the session this tab brought in: the page that tab shows. */
  takenBy: string | null = null;

  private memoryToken: string | null = null;
  // Tokens the program refused: never taken up again, so two stale tabs cannot hand one back and forth.
  private refused = new Set<string>();
  // Whether the program has accepted this tab's token since it was last set (its stream opened).
  private confirmed = false;
  private readonly storage: Storage | null;
  private readonly where: () => string;
  private channel: BroadcastChannel | null = null;
  // The token a launch address gave this tab, whose taking up by other tabs this tab is told of.
  private broughtIn: string | null = null;

  constructor(options: SessionOptions = {}) {
    super();
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.where = options.where ?? (() => (typeof location === 'undefined' ? '' : location.hash));
    const open = options.channel === undefined ? defaultChannel() : options.channel;
    if (!open) return;
    try {
      this.channel = open();
      this.channel.onmessage = (e: MessageEvent) => {
        const note = readNote(e.data);
        if (note) this.hear(note);
      };
    } catch {
      this.channel = null;
    }
  }

  /** Takes a token from the address into this tab's storage and out of the address bar and history. */
  adopt() {
    const { token, rest } = takeToken(location.hash);
    if (token === null) return;
    history.replaceState(history.state, '', location.pathname + location.search + rest);
    this.launched(token);
  }

  /** A token this tab was given by a launch address: kept, and told to the tabs of an earlier run. */
  launched(token: string) {
    this.broughtIn = token;
    this.store(token);
    this.tell({ kind: 'token', token });
  }

  token(): string | null {
    try {
      return this.storage?.getItem(TOKEN_KEY) ?? this.memoryToken;
    } catch {
      return this.memoryToken;
    }
  }

  /** Headers every request carries; none while the page has no token (a cookie may still serve it). */
  headers(): Record<string, string> {
    const t = this.token();
    return t ? { [TOKEN_HEADER]: t } : {};
  }

  /** The program accepted this tab's token (its event stream opened), or the stream broke. */
  confirm(accepted = true) {
    this.confirmed = accepted;
  }

  markLost(why: 'refused' | 'unreachable') {
    if (why === 'refused') {
      const t = this.token();
      if (t) this.refused.add(t);
      this.confirmed = false;
    }
    if (this.lost === why) return;
    this.lost = why;
    this.changed();
    // A tab the program no longer knows asks whether another tab of this address has a newer run's token.
    if (why === 'refused') this.tell({ kind: 'ask' });
  }

  /** The person asked to try again (the program may be back). */
  retry() {
    this.lost = null;
    this.changed();
  }

  /** The person read that another tab took up the session. */
  dismissTaken() {
    this.takenBy = null;
    this.changed();
  }

  private hear(note: SessionNote) {
    switch (note.kind) {
      case 'token': {
        if (note.token === this.token() || this.refused.has(note.token)) return;
        // A tab the program serves keeps its token; this one's stream is broken or was refused, so
        // the other tab opened a launch address of a newer run.
        if (this.confirmed) return;
        this.store(note.token);
        this.tell({ kind: 'taken', token: note.token, where: this.where() });
        if (this.lost !== null) {
          this.lost = null;
          this.changed();
        }
        return;
      }
      case 'ask': {
        const t = this.token();
        if (t && this.confirmed && this.lost === null) this.tell({ kind: 'token', token: t });
        return;
      }
      case 'taken':
        // Only the tab that brought this token in says so; the others share it already.
        if (note.token !== this.broughtIn || !/^(#\/\S*)?$/.test(note.where)) return;
        this.takenBy = note.where;
        this.changed();
        return;
    }
  }

  private store(token: string) {
    this.confirmed = false;
    this.refused.delete(token);
    if (this.storage === null) this.memoryToken = token;
    else {
      try {
        this.storage.setItem(TOKEN_KEY, token);
      } catch {
        this.memoryToken = token;
      }
    }
  }

  private tell(note: SessionNote) {
    try {
      this.channel?.postMessage(note);
    } catch {
      // A closed channel: this tab stays on its own, as without one.
    }
  }
}

function defaultStorage(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

function defaultChannel(): (() => BroadcastChannel) | null {
  // Pages only: a worker or a test has no tabs to hear from.
  return typeof window === 'undefined' || typeof BroadcastChannel === 'undefined' ? null : () => new BroadcastChannel(SESSION_CHANNEL);
}

export const session = new Session();
