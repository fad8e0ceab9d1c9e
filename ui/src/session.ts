// The page's session with the program: the per-run token the launch address hands over in the
// fragment (kept in this tab's sessionStorage, never in a cookie, so no other local server sees it),
// and whether the program has stopped accepting it.
import { Observable } from './observable';

export const TOKEN_KEY = 'calvorine_token';
export const TOKEN_HEADER = 'X-Calvorine-Token';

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

class Session extends Observable {
  /** Set once the program refused this page's credential, or could not be reached for long. */
  lost: 'refused' | 'unreachable' | null = null;

  /** Takes a token from the address into this tab's storage and out of the address bar and history. */
  adopt() {
    const { token, rest } = takeToken(location.hash);
    if (token === null) return;
    try {
      sessionStorage.setItem(TOKEN_KEY, token);
    } catch {
      memoryToken = token;
    }
    history.replaceState(history.state, '', location.pathname + location.search + rest);
  }

  token(): string | null {
    try {
      return sessionStorage.getItem(TOKEN_KEY) ?? memoryToken;
    } catch {
      return memoryToken;
    }
  }

  /** Headers every request carries; none while the page has no token (a cookie may still serve it). */
  headers(): Record<string, string> {
    const t = this.token();
    return t ? { [TOKEN_HEADER]: t } : {};
  }

  markLost(why: 'refused' | 'unreachable') {
    if (this.lost === why) return;
    this.lost = why;
    this.changed();
  }

  /** The person asked to try again (the program may be back). */
  retry() {
    this.lost = null;
    this.changed();
  }
}

// When storage is refused (a private window's policy), the token lives as long as the page.
let memoryToken: string | null = null;

export const session = new Session();
