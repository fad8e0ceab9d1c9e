// What the live terminal is given of a backlog of output. Lines that the terminal would push out of
// its scrollback within the same write are never drawn, so they are not parsed either: a burst then
// costs the page what the terminal can still show, not everything the agent wrote.

// Anything in a line that changes more than the text and its colours (cursor moves, modes, screen
// switches, other control characters): output before it is kept whole. A move down by a thousand
// rows or more, as output trimmed before (here, or in the stream's worker) starts, only sends the
// cursor to the last row, from where every line scrolls in as it would anyway.
// eslint-disable-next-line no-control-regex
const UNSAFE = /\x1b(?!\[[0-9;:]*m|\[\d{4,}B)|[\x00-\x08\x0b-\x0c\x0e-\x1a\x1c-\x1f\x7f]/g;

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

// Where the last `keep` lines of the droppable part text[from..] start (the line feed just before
// them), when dropping what lies before them is worth it; -1 when it is not.
function keptStart(text: string, from: number, keep: number): number {
  if (keep <= 0 || from < 0) return -1;
  // The start of the `keep`-th line from the end: everything before it scrolls out.
  let cut = text.length;
  for (let seen = 0; seen < keep; seen++) {
    cut = text.lastIndexOf('\n', cut - 1);
    if (cut < from) return -1;
  }
  // Worth it only when more is dropped than a few characters a line; the kept lines must start
  // on a line of their own (a CR LF ends the last dropped line).
  if (cut - from < 4 * keep || text[cut - 1] !== '\r') return -1;
  return cut;
}

// `text` with what lies between `from` and the kept lines at `cut` dropped.
function dropBefore(text: string, from: number, cut: number, keep: number): string {
  const colour = coloursBefore(text, from, cut);
  // The kept lines alone fill every row and the whole scrollback, so whatever the terminal showed
  // before scrolls out as it would have under the dropped lines: no line feeds need stand in for
  // them (each would cost the terminal a scroll). The cursor goes down to the last row first, so
  // that, as under the dropped lines, every kept line is a new one scrolled in with the colours of
  // its time, not a row that was already there.
  return text.slice(0, from) + `\x1b[${keep}B` + colour + text.slice(cut - 1);
}

// `text` trimmed as trimBacklog does, given where its droppable part starts.
function trimFrom(text: string, from: number, keep: number): string {
  const cut = keptStart(text, from, keep);
  return cut < 0 ? text : dropBefore(text, from, cut, keep);
}

// The colour changes in effect at text[to], given those in effect at its start: back to the last
// reset before `to`, or all of them after `prior` when there is none. Bounded: a program that never
// resets its colours would otherwise grow it without end (the oldest changes then go first).
function colourAt(prior: string, text: string, to: number): string {
  const since = coloursBefore(text, 0, to);
  if (RESET.test(since)) return since;
  const all = prior + since;
  return all.length > 1024 ? all.slice(all.indexOf('\x1b', all.length - 1024)) : all;
}

/** Clears the rows and the scrollback and puts the cursor home, modes and colours left as they are. */
export const CATCH_UP = '\x1b[H\x1b[2J\x1b[3J';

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
  // The colour changes in effect after everything taken so far.
  private colour = '';
  // The output taken since the end of the last line with more than text in it, down to its last
  // `keep` rows once it has more (null while such a line is still open), with the colour changes
  // in effect at its start; `whole` once it fills the rows and the scrollback.
  private plain: string | null = '';
  private plainColour = '';
  private whole = false;
  // Whether the plain output is all the terminal was given since it was new (or started again).
  private fresh = true;
  // Set when a burst was shown on the rows alone: written after CATCH_UP, the lines that fill the
  // rows and the scrollback as if every line had been written.
  private behind: string | null = null;
  // How much at the start of the held text track() has followed already (what a take put back).
  private tracked = 0;
  // The next take writes what settle() held: all of it, never shown on the rows alone again.
  private settling = false;

  get empty(): boolean {
    return this.length === 0;
  }

  /** Whether the scrollback still lacks lines of a burst that was shown on the rows alone. */
  get owes(): boolean {
    return this.behind !== null;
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
    this.colour = '';
    this.plain = '';
    this.plainColour = '';
    this.whole = false;
    this.fresh = true;
    this.behind = null;
    this.settling = false;
    this.tracked = 0;
  }

  /** Output written to the terminal around the backlog (a replay), for a terminal of `keep` rows. */
  wrote(text: string, keep: number): void {
    if (!text) return;
    const from = unsafeEnd(text);
    this.track(text, from, this.colour, keep);
    this.colour = colourAt(this.colour, text, text.length);
    if (from < 0) this.from = -1;
  }

  // Follows the plain output that `text` (with its droppable part from `from`) adds.
  // The first `tracked` characters of `text` were followed already.
  private track(text: string, from: number, prior: string, keep: number, tracked = 0): void {
    if (from < 0) {
      this.plain = null;
      this.whole = false;
      this.fresh = false;
      return;
    }
    if (from > tracked || this.plain === null) {
      this.plainColour = colourAt(prior, text, from);
      this.plain = text.slice(from);
      this.fresh = false;
    } else {
      this.plain += text.slice(tracked);
    }
    const start = lastRows(this.plain, keep);
    this.whole = start >= 0;
    if (start > 0) {
      this.plainColour = colourAt(this.plainColour, this.plain, start);
      this.plain = this.plain.slice(start);
    }
  }

  /**
   * What to write next (empty when nothing waits); the rest stays for the next call. With `shown`
   * below `keep`, a burst long enough to be trimmed to `shown` lines is written as those alone (the
   * rows), once the lines to fill the scrollback are known: the next output that is no burst brings
   * them first, or settle() does once output pauses. The rows are the same either way; only the
   * scrollback waits, while lines pass too fast to be read.
   */
  take(budget: number, keep: number, shown = keep): string {
    if (!this.length) return '';
    const text = this.held.length === 1 ? this.held[0] : this.held.join('');
    const pending = this.carry;
    const from = this.from;
    const prior = this.colour;
    this.held = [];
    this.length = 0;
    this.from = 0;
    this.carry = '';
    this.track(text, from, prior, keep, this.tracked);
    this.tracked = 0;
    let out = text;
    const cut = keptStart(text, from, keep);
    const known = this.plain !== null && (this.whole || this.fresh);
    const rows = shown < keep && known && !this.settling ? keptStart(text, from, shown) : -1;
    if (rows >= 0) {
      // Filling rows and scrollback, each line scrolled in as written, with the colours of its time
      // (a line's empty cells take the background it scrolled in under); or, on a terminal that
      // was given only this plain output, all of it again from the top.
      this.behind = this.whole
        ? CATCH_UP + `\x1b[${keep}B` + '\x1b[0m' + this.plainColour + '\r\n' + this.plain
        : CATCH_UP + '\x1b[0m' + this.plain;
      out = dropBefore(text, from, rows, shown);
    } else if (cut >= 0) {
      // The kept lines fill the scrollback, whatever it lacked before.
      this.behind = null;
      out = dropBefore(text, from, cut, keep);
    } else if (this.behind !== null) {
      out = this.behind + text;
      this.behind = null;
    }
    const [first = '', ...rest] = pieces(out, budget);
    // What settle() held is written whole, over as many takes as the budget needs.
    if (!rest.length) this.settling = false;
    // The colours after what is written now: the rest is taken later from there.
    this.colour = colourAt(prior, first, first.length);
    if (rest.length) {
      const back = rest.join('');
      this.push(back);
      this.tracked = back.length;
    }
    // A line that goes on in the next output (an escape cut off at the end, or a line with more
    // than text in it not yet ended) is kept whole.
    else if (pending || from < 0) this.from = -1;
    return first;
  }

  /**
   * Output paused after a burst shown on the rows alone: what the scrollback lacks is held to be
   * written (true), so that scrolling back shows every line as written.
   */
  settle(): boolean {
    if (this.behind === null || this.length) return false;
    const behind = this.behind;
    this.behind = null;
    this.push(behind);
    this.settling = true;
    return true;
  }
}

// Where the last `rows` rows of `text` start (a row per line end, and the one the cursor is on
// after the last); -1 when it has fewer.
function lastRows(text: string, rows: number): number {
  let cut = text.length;
  for (let seen = 0; seen < rows; seen++) {
    const nl = cut > 0 ? text.lastIndexOf('\n', cut - 1) : -1;
    if (nl < 0) return seen === rows - 1 ? 0 : -1;
    cut = nl;
  }
  return cut + 1;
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

/**
 * A terminal answers the queries it parses (a program asking what terminal it is, or where the
 * cursor is). Those in a replay were asked of another terminal, maybe by a program that has ended
 * since, so their answers are not sent: `onData` goes to the terminal's onData, `replay` writes
 * the replayed text in place of the terminal's own write.
 */
export function answersOutsideReplay(term: { write(data: string, done?: () => void): void }, send: (data: string) => void) {
  let replaying = 0;
  return {
    onData(data: string) {
      if (replaying === 0) send(data);
    },
    replay(text: string, done?: () => void) {
      replaying += 1;
      term.write(text, () => {
        replaying -= 1;
        done?.();
      });
    },
  };
}
