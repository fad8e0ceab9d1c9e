// What the live terminal is given of a backlog of output. Lines that the terminal would push out of
// its scrollback within the same write are never drawn, so they are not parsed either: a burst then
// costs the page what the terminal can still show, not everything the agent wrote.

// Anything in a line that changes more than the text and its colours (cursor moves, modes, screen
// switches, other control characters): output before it is kept whole.
// eslint-disable-next-line no-control-regex
const UNSAFE = /\x1b(?!\[[0-9;:]*m)|[\x00-\x08\x0b-\x0c\x0e-\x1a\x1c-\x1f\x7f]/g;
// eslint-disable-next-line no-control-regex
const SGR = /\x1b\[[0-9;:]*m/g;

/**
 * `text` with the lines dropped that its last `keep` lines (the terminal's rows and scrollback)
 * push out anyway. Only plain lines ending in CR LF are dropped (text, tabs, carriage returns,
 * colour changes); they are replaced by as many line feeds as the terminal holds, which scroll
 * out whatever was on it as the dropped lines would have, and by the last colour change among
 * them, so the kept lines look as they would have.
 */
export function trimBacklog(text: string, keep: number): string {
  if (keep <= 0) return text;
  // Only what follows the last line with more than text in it is counted and dropped: rows of
  // another screen, or rows a cursor move rewrites, are not rows that scroll.
  let from = 0;
  UNSAFE.lastIndex = 0;
  for (let m = UNSAFE.exec(text); m; m = UNSAFE.exec(text)) {
    const end = text.indexOf('\n', m.index);
    if (end < 0) return text;
    from = end + 1;
    UNSAFE.lastIndex = from;
  }
  // The start of the `keep`-th line from the end: everything before it scrolls out.
  let cut = text.length;
  for (let seen = 0; seen < keep; seen++) {
    cut = text.lastIndexOf('\n', cut - 1);
    if (cut < from) return text;
  }
  // Worth it only when far more is dropped than the line feeds that stand in for it.
  if (cut - from < 4 * keep || text[cut - 1] !== '\r') return text;
  const dropped = text.slice(from, cut + 1);
  let colour = '';
  SGR.lastIndex = 0;
  for (let m = SGR.exec(dropped); m; m = SGR.exec(dropped)) colour = m[0];
  return text.slice(0, from) + '\r' + '\n'.repeat(keep) + colour + text.slice(cut + 1);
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
