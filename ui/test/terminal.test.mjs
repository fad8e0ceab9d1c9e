// The live terminal's feed against a terminal fed the whole stream: a recorded session of the real
// claude program (cursor moves, colours, redraws, a resize) and a 20 MB burst, in chunks of any
// size through both stages that drop lines before the terminal (the stream's worker, then the
// page's backlog with its write budget, bursts shown on the rows alone and the scrollback settled
// once output pauses), leave the terminal cell for cell as one terminal given every byte at once.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import headless from '@xterm/headless';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let feed;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/terminalFeed.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  feed = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const SCROLLBACK = 1000;
const recording = () => JSON.parse(readFileSync(join(root, 'test/fixtures/claude-terminal.json'), 'utf8'));

// Every line of the buffer, rows and scrollback, cell by cell (text, colours, bold, italic,
// underline, inverse), and the cursor: all a person could see or scroll back to.
function snapshot(term) {
  const buffer = term.buffer.active;
  const cell = buffer.getNullCell();
  const lines = [];
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    let row = line.isWrapped ? '~' : '';
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      row += `${cell.getChars() || ' '}${cell.getFgColorMode()}.${cell.getFgColor()}/${cell.getBgColorMode()}.${cell.getBgColor()}` +
        `${cell.isBold() ? 'b' : ''}${cell.isItalic() ? 'i' : ''}${cell.isUnderline() ? 'u' : ''}${cell.isInverse() ? 'v' : ''}|`;
    }
    lines.push(row);
  }
  return { size: `${term.cols}x${term.rows}`, lines, cursor: `${buffer.cursorX},${buffer.cursorY}`, base: buffer.baseY, type: buffer.type };
}

function terminal(events) {
  const first = events.find((e) => e.resize)?.resize ?? { rows: 24, cols: 80 };
  return new headless.Terminal({ rows: first.rows, cols: first.cols, scrollback: SCROLLBACK, allowProposedApi: true });
}

// One terminal given each output whole, in order, the sizes where they came.
async function fedWhole(events) {
  const term = terminal(events);
  for (const e of events) {
    if (e.resize) term.resize(e.resize.cols, e.resize.rows);
    else await new Promise((done) => term.write(e.data, done));
  }
  const shot = snapshot(term);
  term.dispose();
  return shot;
}

// The same stream as the page takes it, cut into random chunks (inside escapes and characters too):
// the worker trims each batch it hands over for the lines the terminal keeps; the page holds what
// comes while the terminal parses, writes it a budget at a time in pieces (on the rows alone while
// it is at the bottom during a burst), and gives the scrollback what it lacks once output pauses.
// A resize waits for what came before it, as the page's terminal has it by then.
async function fedAsThePage(events, seed) {
  const term = terminal(events);
  const keep = () => term.rows + SCROLLBACK;
  const worker = new feed.Backlog();
  const held = new feed.Backlog();
  const budget = new feed.WriteBudget(8 * 1024, 512 * 1024, 8);
  let state = seed;
  const random = (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  const write = (text) => new Promise((done) => term.write(text, done));
  // One turn of the page: everything held, a budget at a time, each take awaited.
  const flush = async () => {
    while (!held.empty) {
      const taken = held.take(budget.next, keep(), term.rows);
      const started = performance.now();
      for (const part of feed.pieces(taken, 16 * 1024)) await write(part);
      budget.parsed(taken.length, performance.now() - started);
    }
  };
  // Output paused: the scrollback is settled.
  const pause = async () => {
    await flush();
    if (held.settle()) await flush();
  };
  for (const e of events) {
    if (e.resize) {
      await pause();
      term.resize(e.resize.cols, e.resize.rows);
      continue;
    }
    for (let at = 0; at < e.data.length; ) {
      const size = 1 + random(random(8) === 0 ? 50_000 : 300);
      worker.push(e.data.slice(at, at + size));
      at += size;
      // The worker hands over now and then; the page writes now and then, or waits for more.
      if (random(3) === 0) held.push(worker.take(Number.MAX_SAFE_INTEGER, keep()));
      if (random(20) === 0) await flush();
    }
    held.push(worker.take(Number.MAX_SAFE_INTEGER, keep()));
    if (random(4) === 0) await pause();
  }
  await pause();
  const shot = snapshot(term);
  term.dispose();
  return shot;
}

// Lines as the burst benchmark writes them: a coloured stamp, a number, padding.
function burst(bytes) {
  const chunks = [];
  let sent = 0;
  let n = 0;
  const pad = 'x'.repeat(70);
  while (sent < bytes) {
    let chunk = '';
    for (let i = 0; i < 400 && sent + chunk.length < bytes; i++) {
      n++;
      chunk += `\x1b[32mT${1000 + n}\x1b[0m L${n} ${pad}\r\n`;
    }
    sent += chunk.length;
    chunks.push({ data: chunk });
  }
  chunks.push({ data: `END ${n}\r\n` });
  return chunks;
}

test('terminal feed: a recorded claude session shows as a terminal fed the whole stream shows it', async () => {
  const events = recording();
  assert.ok(events.filter((e) => e.resize).length >= 2 && events.some((e) => e.data?.includes('\x1b[')),
    'the recording has its sizes and escapes');
  const whole = await fedWhole(events);
  for (const seed of [1, 7, 2026]) assert.deepEqual(await fedAsThePage(events, seed), whole, `chunks of seed ${seed}`);
});

test('terminal feed: after the recording, a 20 MB burst and the session again, the same cells', async () => {
  const events = recording();
  const sizes = events.filter((e) => e.resize);
  const narrower = { resize: { rows: sizes[0].resize.rows - 3, cols: sizes[0].resize.cols - 9 } };
  const cases = [
    ['the burst after the session', [...events, ...burst(20 * 1024 * 1024), { data: '\x1b[1;31mafter the burst\x1b[0m\r\n' }]],
    ['the session redrawing after a burst and a resize', [...events, ...burst(4 * 1024 * 1024), narrower, ...events.slice(1)]],
  ];
  for (const [what, all] of cases) {
    const whole = await fedWhole(all);
    assert.deepEqual(await fedAsThePage(all, 5), whole, what);
  }
});

// The real claude asks the terminal what it is as it starts: a terminal given its output again
// answers, and that answer went to a session that had ended.
test('terminal feed: the answers to queries in a replay are not sent, those to live output are', async () => {
  const text = recording().filter((e) => e.data).map((e) => e.data).join('');
  assert.ok(text.includes('\x1b[c'), 'the recording asks the terminal what it is');
  const answersTo = async (feedTerminal) => {
    const term = new headless.Terminal({ rows: 24, cols: 80, allowProposedApi: true });
    const sent = [];
    await feedTerminal(term, (data) => sent.push(data));
    term.dispose();
    return sent.join('');
  };
  const written = (term, data, through = (d, done) => term.write(d, done)) => new Promise((done) => through(data, done));
  const plain = await answersTo(async (term, send) => {
    term.onData(send);
    await written(term, text);
  });
  assert.match(plain, /\x1b\[\?[0-9;]*c/, 'a terminal fed the output answers it');
  const replayed = await answersTo(async (term, send) => {
    const answering = feed.answersOutsideReplay(term, send);
    term.onData(answering.onData);
    await written(term, text, answering.replay);
    await written(term, '\x1b[c');
  });
  assert.match(replayed, /^\x1b\[\?[0-9;]*c$/, 'only the live query is answered');
});
