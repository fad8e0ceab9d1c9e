// What the live terminal is given of a backlog of output. Lines that the terminal would push out of
// its scrollback within the same write are never drawn, so they are not parsed either: a burst then
// costs the page what the terminal can still show, not everything the agent wrote.

// Anything in a line that changes more than the text and its colours (cursor moves, modes, screen
// switches, other control characters): output before it is kept whole.
// eslint-disable-next-line no-control-regex
const UNSAFE = /\x1b(?!\[[0-9;:]*m)|[\x00-\x08\x0b-\x0c\x0e-\x1a\x1c-\x1f\x7f]/g;

// Where a text's droppable part starts: just past the line end of its last line with more than
// text in it; -1 when that line has not ended yet (then nothing may be dropped).
function unsafeEnd(text: string, from = 0): number {
  UNSAFE.lastIndex = from;
  for (let m = UNSAFE.exec(text); m; m = UNSAFE.exec(text)) {
    const end = text.indexOf('\n', m.index);
    if (end < 0) return -1;
    from = end + 1;
    UNSAFE.lastIndex = from;
  }
  return from;
}

// An escape sequence at the very end that may be a colour change still being written.
// eslint-disable-next-line no-control-regex
const OPEN_SGR = /\x1b(\[[0-9;:]*)?$/;
// eslint-disable-next-line no-control-regex
const SGR_AT = /\x1b\[[0-9;:]*m/y;
// A colour change that starts from the default colours (its first parameter is empty or 0).
// eslint-disable-next-line no-control-regex
const RESET = /^\x1b\[(0*)(;|m)/;

// The colour changes among text[from, to) that still hold at `to`: the dropped lines hold no
// escapes but colour changes, and each adds to the ones before it until one starts with a reset,
// so they are read from the end back to the last reset, not everything that is dropped.
function coloursBefore(text: string, from: number, to: number): string {
  const found: string[] = [];
  for (let at = text.lastIndexOf('\x1b', to - 1); at >= from; at = at > 0 ? text.lastIndexOf('\x1b', at - 1) : -1) {
    SGR_AT.lastIndex = at;
    const sgr = SGR_AT.exec(text)?.[0];
    if (!sgr) continue;
    found.push(sgr);
    if (RESET.test(sgr)) break;
  }
  return found.reverse().join('');
}

// `text` trimmed as trimBacklog does, given where its droppable part starts.
function trimFrom(text: string, from: number, keep: number): string {
  if (keep <= 0 || from < 0) return text;
  // The start of the `keep`-th line from the end: everything before it scrolls out.
  let cut = text.length;
  for (let seen = 0; seen < keep; seen++) {
    cut = text.lastIndexOf('\n', cut - 1);
    if (cut < from) return text;
  }
  // Worth it only when more is dropped than a few characters a line; the kept lines must start
  // on a line of their own (a CR LF ends the last dropped line).
  if (cut - from < 4 * keep || text[cut - 1] !== '\r') return text;
  const colour = coloursBefore(text, from, cut);
  // The kept lines alone fill every row and the whole scrollback, so whatever the terminal showed
  // before scrolls out as it would have under the dropped lines: no line feeds need stand in for
  // them (each would cost the terminal a scroll). The cursor goes down to the last row first, so
  // that, as under the dropped lines, every kept line is a new one scrolled in with the colours of
  // its time, not a row that was already there.
  return text.slice(0, from) + `\x1b[${keep}B` + colour + text.slice(cut - 1);
}

/**
 * `text` with the lines dropped that its last `keep` lines (the terminal's rows and scrollback)
 * push out anyway. Only plain lines ending in CR LF are dropped (text, tabs, carriage returns,
 * colour changes); the colour changes among them that still hold stay, so the kept lines look as
 * they would have.
 */
export function trimBacklog(text: string, keep: number): string {
  if (keep <= 0) return text;
  // Only what follows the last line with more than text in it is counted and dropped: rows of
  // another screen, or rows a cursor move rewrites, are not rows that scroll.
  return trimFrom(text, unsafeEnd(text), keep);
}

/**
 * Output waiting for the terminal. Each chunk is read for escapes once, as it arrives, so taking
 * the backlog costs what is kept, not everything that came since the last write; what is taken is
 * what trimBacklog would make of it all for `keep` lines, at most about `budget` characters of it
 * at a time.
 */
export class Backlog {
  private held: string[] = [];
  private length = 0;
  // Where the droppable part starts in the held text (-1: an unsafe line has not ended yet).
  private from = 0;
  // The end of the last chunk when it may be the start of a colour change: read with the next.
  private carry = '';

  get empty(): boolean {
    return this.length === 0;
  }

  push(text: string): void {
    if (!text) return;
    const base = this.length - this.carry.length;
    const scan = this.carry + text;
    this.held.push(text);
    this.length += text.length;
    const open = OPEN_SGR.exec(scan);
    const upto = open ? open.index : scan.length;
    this.carry = scan.slice(upto);
    const part = scan.slice(0, upto);
    let at = 0;
    if (this.from < 0) {
      // The unsafe line still open: nothing is droppable until it ends.
      const end = part.indexOf('\n');
      if (end < 0) return;
      at = end + 1;
      this.from = base + at;
    }
    const next = unsafeEnd(part, at);
    if (next < 0) this.from = -1;
    else if (next > at) this.from = base + next;
  }

  /** Forgets everything held (the terminal is about to start again). */
  clear(): void {
    this.held = [];
    this.length = 0;
    this.from = 0;
    this.carry = '';
  }

  /** What to write next (empty when nothing waits); the rest stays for the next call. */
  take(budget: number, keep: number): string {
    if (!this.length) return '';
    const text = this.held.length === 1 ? this.held[0] : this.held.join('');
    const pending = this.carry;
    const trimmed = trimFrom(text, this.from, keep);
    this.held = [];
    this.length = 0;
    this.from = 0;
    this.carry = '';
    const [first = '', ...rest] = pieces(trimmed, budget);
    if (rest.length) this.push(rest.join(''));
    // An escape cut off at the end goes on in the next output: its line is kept whole.
    else if (pending) this.from = -1;
    return first;
  }
}

/**
 * `text` cut into pieces of about `size` characters, each ending at a line end where there is one:
 * the terminal parses each write whole, so a large one would hold the page for its whole parse,
 * while between writes it draws and takes input.
 */
export function pieces(text: string, size: number): string[] {
  const out: string[] = [];
  let from = 0;
  while (text.length - from > size) {
    const end = text.indexOf('\n', from + size);
    if (end < 0) break;
    out.push(text.slice(from, end + 1));
    from = end + 1;
  }
  if (from < text.length) out.push(text.slice(from));
  return out;
}

/**
 * How much output the terminal is given in one go: about what it parsed in `targetMs` last time,
 * so that no write holds the page for long. It starts at `least`, while the terminal is new (its
 * code not yet optimised, its rows and glyph widths not yet made), and at most doubles from one
 * write to the next. Only writes that used the whole budget say how fast the terminal is; smaller
 * ones leave it as it is.
 */
export class WriteBudget {
  private size: number;

  constructor(
    private readonly least: number,
    private readonly most: number,
    private readonly targetMs: number,
  ) {
    this.size = least;
  }

  /** The most to write next. */
  get next(): number {
    return this.size;
  }

  /** The terminal parsed a write of `chars` characters in `ms` milliseconds. */
  parsed(chars: number, ms: number): void {
    if (chars < this.size) return;
    const fits = (chars / Math.max(ms, 1)) * this.targetMs;
    this.size = Math.round(Math.min(this.most, 2 * this.size, Math.max(this.least, fits)));
  }
}

// The printable ASCII characters, which most output is made of.
const GLYPHS = Array.from({ length: 0x7f - 0x21 }, (_, i) => String.fromCharCode(0x21 + i)).join('');

/**
 * What a new terminal is first given, to be drawn once and then taken back by PRIME_ERASE: the
 * printable characters, concealed, on one row of `cols` columns. A terminal that draws with the
 * page's own elements measures each character's width the first time it draws it, each a layout
 * of the page; primed, it does so as it opens, not in the first frames of the agent's output.
 */
export function primeText(cols: number): string {
  return `\x1b[8m${GLYPHS.slice(0, Math.max(0, cols - 1))}\x1b[0m`;
}

/** Takes back what primeText drew: the terminal is then as it was when new. */
export const PRIME_ERASE = '\x1b[H\x1b[2J';
