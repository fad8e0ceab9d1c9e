// The interface's pure parts, without a page: the event-stream framing, the launch token's
// hand-over from the address, the project form's checks and the graph's choice of tasks.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import headless from '@xterm/headless';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const load = async (file) => {
  const out = await build({
    entryPoints: [join(root, file)],
    bundle: true,
    write: false,
    format: 'esm',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    loader: { '.css': 'empty' },
    logLevel: 'silent',
  });
  return import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
};

let sse, session, projects, graph, changes, feed, repoStatus, repoSettings;
before(async () => {
  [sse, session, projects, graph, changes, feed, repoStatus, repoSettings] = await Promise.all([
    load('src/sse.ts'),
    load('src/session.ts'),
    load('src/projectForm.ts'),
    load('src/graphModel.ts'),
    load('src/changesModel.ts'),
    load('src/terminalFeed.ts'),
    load('src/repoStatusModel.ts'),
    load('src/repoSettingsModel.ts'),
  ]);
});

test('event-stream framing: events, comments, pieces and line ends', () => {
  const cases = [
    // buffer, complete events' data, what is left for the next chunk
    ['data: {"a":1}\n\n', ['{"a":1}'], ''],
    [': ping\n\n', [], ''],
    [': ping\n\ndata: x\n\ndata: y', ['x'], 'data: y'],
    ['data: one\ndata: two\n\n', ['one\ntwo'], ''],
    ['data:tight\r\n\r\n', ['tight'], ''],
    ['event: other\nid: 4\ndata: z\n\n', ['z'], ''],
    ['data: half', [], 'data: half'],
    ['', [], ''],
  ];
  for (const [buffer, data, rest] of cases) {
    const got = sse.parseSse(buffer);
    assert.deepEqual(got.data, data, JSON.stringify(buffer));
    assert.equal(got.rest, rest, JSON.stringify(buffer));
  }
  // A frame cut anywhere comes out whole once the rest arrives.
  const frame = 'data: {"event":"task://updated","payload":{"taskId":"t"}}\n\n';
  for (let cut = 1; cut < frame.length; cut++) {
    const first = sse.parseSse(frame.slice(0, cut));
    assert.deepEqual(first.data, [], `cut at ${cut}`);
    assert.deepEqual(sse.parseSse(first.rest + frame.slice(cut)).data, [frame.slice(6, -2)], `cut at ${cut}`);
  }
});

test('the launch token is taken from the fragment and the rest of it kept', () => {
  const cases = [
    ['#token=ab12', 'ab12', ''],
    ['#/p/x&token=ab12', 'ab12', '#/p/x'],
    ['#token=ab12&/p/x', 'ab12', '#/p/x'],
    ['#/p/x', null, '#/p/x'],
    ['', null, ''],
    ['#token=', null, '#token='],
    ['#token=<script>', null, '#token=<script>'],
  ];
  for (const [hash, token, rest] of cases) assert.deepEqual(session.takeToken(hash), { token, rest }, hash);
});

test('tabs of one address pass a new run\'s token on: a refused tab takes it up and stays on its page', async () => {
  const channels = [];
  const tab = (where) =>
    new session.Session({
      storage: null,
      where: () => where,
      channel: () => {
        const c = new BroadcastChannel('calvorine-session-test');
        channels.push(c);
        return c;
      },
    });
  const settle = () => new Promise((r) => setTimeout(r, 30));
  const oldRun = 'a'.repeat(32);
  const newRun = 'b'.repeat(32);
  try {
    // The old tab was on a task when the program restarted and refused its token.
    const old = tab('#/p/p1/t/t1');
    old.launched(oldRun);
    old.confirm();
    await settle();
    old.markLost('refused');
    assert.equal(old.lost, 'refused');
    // The launch address opens a new tab: the old one takes up its token and is no longer lost.
    const fresh = tab('');
    fresh.launched(newRun);
    await settle();
    assert.equal(old.token(), newRun);
    assert.equal(old.lost, null);
    assert.equal(fresh.takenBy, '#/p/p1/t/t1', 'the new tab is told where the old one is');
    assert.equal(old.takenBy, null);

    // A tab reloaded with a refused token asks, and only a tab the program accepted answers.
    fresh.confirm();
    const reloaded = tab('#/agents');
    reloaded.launched(oldRun);
    await settle();
    assert.equal(old.token(), newRun, 'a token the program refused is never taken up again');
    assert.equal(fresh.token(), newRun, 'a tab the program serves keeps its token');
    fresh.confirm(false);
    reloaded.markLost('refused');
    await settle();
    assert.equal(reloaded.token(), oldRun, 'nobody answers before the program accepted a token');
    reloaded.retry();
    fresh.confirm();
    reloaded.markLost('refused');
    await settle();
    assert.equal(reloaded.token(), newRun);
    assert.equal(reloaded.lost, null);

    // Notes of another shape are ignored.
    const before = old.token();
    channels[0].postMessage({ kind: 'token', token: '<script>' });
    new BroadcastChannel('calvorine-session-test').close();
    await settle();
    assert.equal(old.token(), before);
  } finally {
    for (const c of channels) c.close();
  }
});

test('the project form refuses a blank name, a key outside the rule and a key in use, naming the holder', () => {
  const held = [{ id: 'p1', name: 'Billing', key: 'BIL', repoPaths: [], archived: false, isCloud: false }];
  const cases = [
    ['Name', 'ABC', {}],
    ['   ', 'ABC', { name: 'A project needs a name.' }],
    ['Name', 'A', { key: projects.KEY_RULE }],
    ['Name', 'ABCDEFGHIJK', { key: projects.KEY_RULE }],
    ['Name', 'AB1', { key: projects.KEY_RULE }],
    ['Name', 'ABCDEFGHIJ', {}],
    ['Name', 'bil', { key: 'The key BIL is already used by the project “Billing”; choose another.' }],
  ];
  for (const [name, key, want] of cases) assert.deepEqual(projects.checkProjectForm(name, key, held), want, `${name}/${key}`);
});

test('the graph draws only tasks joined to another', () => {
  const node = (id) => ({ taskId: id, number: 1, title: id, priority: 'none', layer: 0, blocked: false, inCycle: false });
  const g = { nodes: ['a', 'b', 'c', 'd'].map(node), edges: [{ dependent: 'a', dependency: 'c', implicit: false, inCycle: false }] };
  assert.deepEqual(graph.linkedOnly(g).nodes.map((n) => n.taskId), ['a', 'c']);
  assert.deepEqual(graph.linkedOnly({ nodes: g.nodes, edges: [] }).nodes, []);
});

test('a file diff splits at its hunk headers; a count left out means one line', () => {
  const cases = [
    // diff, preamble, [header numbers, line count] per hunk
    ['', [], []],
    ['Binary files a/x.png and b/x.png differ\n', ['Binary files a/x.png and b/x.png differ'], []],
    ['--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n', ['--- a/f', '+++ b/f'], [[[1, 1, 1, 1], 2]]],
    ['@@ -0,0 +1,2 @@\n+x\n+y\n@@ -10,3 +11,4 @@ fn()\n c\n+d\n c\n c\n', [], [[[0, 0, 1, 2], 2], [[10, 3, 11, 4], 4]]],
    // A line that only looks like a header inside a hunk's body is a line of the body.
    ['@@ -1,2 +1,2 @@\n-@@ -5 +5 @@\n+x\n', [], [[[1, 2, 1, 2], 2]]],
  ];
  for (const [diff, preamble, hunks] of cases) {
    const got = changes.splitHunks(diff);
    assert.deepEqual(got.preamble, preamble, diff);
    assert.deepEqual(got.hunks.map((h) => [[h.oldStart, h.oldLines, h.newStart, h.newLines], h.lines.length]), hunks, diff);
  }
});

test('the changed files count their lines and name the task a merged hunk came from', () => {
  const repo = {
    whole: {
      repo: '/r', branch: 'b', base: 'main', hasChanges: true,
      files: [
        { path: 'a.txt', status: 'M', diff: '@@ -1,2 +1,3 @@\n x\n-y\n+z\n+w\n@@ -9 +10 @@\n-p\n+q\n' },
        { path: 'new.txt', status: 'A', diff: '@@ -0,0 +1 @@\n+hello\n' },
      ],
    },
    point: 'p', tip: 't', hasUncommitted: false,
    hunks: [
      { path: 'a.txt', oldStart: 1, oldLines: 2, newStart: 1, newLines: 3, slice: null, slices: [], direct: true },
      { path: 'a.txt', oldStart: 9, oldLines: 1, newStart: 10, newLines: 1, slice: 'task-7', slices: ['task-7'], direct: false },
      // Same numbers in another file must not be taken for new.txt's hunk.
      { path: 'other.txt', oldStart: 0, oldLines: 0, newStart: 1, newLines: 1, slice: 'task-9', slices: ['task-9'], direct: false },
    ],
  };
  const files = changes.changedFiles(repo);
  assert.deepEqual(files.map((f) => [f.path, f.added, f.removed, f.hunks.map((h) => h.from)]), [
    ['a.txt', 3, 2, [null, 'task-7']],
    ['new.txt', 1, 0, [null]],
  ]);
  assert.equal(changes.statusWord('A'), 'added');
  assert.equal(changes.statusWord('X'), 'X');
});

test('terminal backlog: only plain lines that would scroll out are dropped', () => {
  const lines = (from, to, make = (k) => `L${k}`) => {
    let out = '';
    for (let k = from; k <= to; k++) out += make(k) + '\r\n';
    return out;
  };
  // The cursor sent to the last row before the kept lines.
  const down = '\x1b[5B';
  const cases = [
    // what, text, keep, expected
    ['fewer lines than the terminal holds', lines(1, 4), 5, lines(1, 4)],
    ['too little to drop to be worth it', lines(1, 8), 5, lines(1, 8)],
    ['a plain burst keeps its last lines', lines(1, 100), 5, down + '\r\n' + lines(97, 100)],
    ['a partial last line counts as a row', lines(1, 100) + 'tail', 5, down + '\r\n' + lines(97, 100) + 'tail'],
    ['the colours of what was dropped carry over, back to the last reset',
      lines(1, 100, (k) => (k === 30 ? '\x1b[44mblue' : k === 35 ? '\x1b[0;2mdim' : k === 40 ? '\x1b[32mgreen' : k === 41 ? '\x1b[1;31mred' : `L${k}`)), 5,
      down + '\x1b[0;2m\x1b[32m\x1b[1;31m\r\n' + lines(97, 100)],
    ['output before a cursor move is kept whole',
      lines(1, 50) + '\x1b[2Jcleared\r\n' + lines(52, 200), 5,
      lines(1, 50) + '\x1b[2Jcleared\r\n' + down + '\r\n' + lines(197, 200)],
    ['a screen switch late in the burst keeps everything',
      lines(1, 100) + '\x1b[?1049h' + lines(102, 103), 5, lines(1, 100) + '\x1b[?1049h' + lines(102, 103)],
    ['a backspace counts as more than text', lines(1, 99) + 'ab\bc\r\n' + lines(101, 102), 5,
      lines(1, 99) + 'ab\bc\r\n' + lines(101, 102)],
    ['bare line feeds are left alone', 'x\n'.repeat(100), 5, 'x\n'.repeat(100)],
    // Trimmed before (as the stream's worker does), it is trimmed again as plain lines.
    ['output trimmed before drops with the lines', lines(1, 50) + '\x1b[1040B\x1b[31m\r\n' + lines(52, 200), 5,
      down + '\x1b[31m\r\n' + lines(197, 200)],
    ['a short move down is kept', lines(1, 50) + '\x1b[3B\r\n' + lines(52, 53), 5, lines(1, 50) + '\x1b[3B\r\n' + lines(52, 53)],
  ];
  for (const [what, text, keep, expected] of cases) {
    assert.equal(JSON.stringify(feed.trimBacklog(text, keep)), JSON.stringify(expected), what);
    // Arriving in chunks of any size (cut inside escapes too), the waiting output is taken as the
    // whole would have been trimmed.
    for (const size of [1, 2, 3, 7, 64, text.length]) {
      const backlog = new feed.Backlog();
      for (let at = 0; at < text.length; at += size) backlog.push(text.slice(at, at + size));
      assert.equal(JSON.stringify(backlog.take(1 << 20, keep)), JSON.stringify(expected), `${what}, chunks of ${size}`);
      assert.ok(backlog.empty, what);
      assert.equal(backlog.take(1 << 20, keep), '', what);
    }
  }
});

test('terminal backlog: taken a budget at a time, at line ends, and nothing the terminal shows is lost', () => {
  const lines = (from, to) => {
    let out = '';
    for (let k = from; k <= to; k++) out += `L${k}\r\n`;
    return out;
  };
  const backlog = new feed.Backlog();
  backlog.push(lines(1, 3));
  const first = backlog.take(6, 5);
  assert.equal(first, 'L1\r\nL2\r\n');
  // What came since joins what was left; the lines both push out are dropped.
  backlog.push(lines(4, 100));
  let rest = '';
  for (let k = 0; k < 100 && !backlog.empty; k++) {
    const part = backlog.take(8, 5);
    assert.ok(part.endsWith('\n'), JSON.stringify(part));
    rest += part;
  }
  assert.ok(backlog.empty);
  assert.ok(rest.endsWith(lines(97, 100)), JSON.stringify(rest.slice(-40)));
  assert.ok(!rest.includes('L50\r'), 'lines that scroll out are not written');
  // A line with a cursor move in it that has not ended yet keeps everything after it.
  const held = new feed.Backlog();
  held.push(lines(1, 20) + 'a\x1b[2');
  held.push('K' + lines(22, 60));
  assert.equal(held.take(1 << 20, 2), feed.trimBacklog(lines(1, 20) + 'a\x1b[2K' + lines(22, 60), 2));
  // An escape cut off at the end of what was taken keeps the line it goes on in.
  const cut = new feed.Backlog();
  cut.push('x\r\n\x1b[3');
  assert.equal(cut.take(1 << 20, 2), 'x\r\n\x1b[3');
  cut.push('1mred' + lines(1, 40));
  assert.equal(cut.take(1 << 20, 2), '1mredL1\r\n' + feed.trimBacklog(lines(2, 40), 2));
});

// What a terminal with `rows` rows and `scrollback` lines above them holds after `writes`, cell by
// cell (text, colours, bold) and with its cursor: what a person could see or scroll back to.
async function screenAfter(writes, { rows = 4, cols = 20, scrollback = 6 } = {}) {
  const term = new headless.Terminal({ rows, cols, scrollback, allowProposedApi: true });
  for (const w of writes) await new Promise((done) => term.write(w, done));
  const buffer = term.buffer.active;
  const shown = [];
  const cell = buffer.getNullCell();
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    let row = '';
    for (let x = 0; x < cols; x++) {
      line.getCell(x, cell);
      row += `${cell.getChars() || ' '}${cell.getFgColor()}/${cell.getBgColor()}${cell.isBold() ? 'b' : ''} `;
    }
    shown.push(row);
  }
  const at = `${buffer.cursorX},${buffer.baseY + buffer.cursorY}/${buffer.length}`;
  // The rows alone, and the cursor on them: what is on the screen without scrolling back.
  const screen = { rows: shown.slice(-rows), cursor: `${buffer.cursorX},${buffer.cursorY}` };
  term.dispose();
  return { shown, at, screen };
}

test('terminal backlog: the terminal shows what it would have shown with nothing dropped', async () => {
  const lines = (from, to, make = (k) => `L${k}`) => {
    let out = '';
    for (let k = from; k <= to; k++) out += make(k) + '\r\n';
    return out;
  };
  const keep = 4 + 6;
  const cases = [
    // what, written before, the burst
    ['a fresh terminal', [], lines(1, 300)],
    ['a full terminal, cursor at the bottom', [lines(1000, 1040)], lines(1, 300)],
    ['a line left open before the burst', ['prompt> '], lines(1, 300) + 'tail'],
    ['colours set in the dropped lines', ['\x1b[44m'],
      lines(1, 300, (k) => (k === 50 ? '\x1b[1;32mgreen' : k === 120 ? '\x1b[33;41myellow' : `L${k}`))],
    ['lines wider than the terminal', [], lines(1, 200, (k) => `L${k} ${'w'.repeat(k % 45)}`)],
    ['a cursor move before the plain lines', [], 'a\x1b[2;5Hb\r\n' + lines(1, 300)],
  ];
  for (const [what, before, burst] of cases) {
    const whole = await screenAfter([...before, burst]);
    const trimmed = feed.trimBacklog(burst, keep);
    assert.ok(trimmed.length < burst.length / 4, `${what}: most of the burst is dropped`);
    assert.deepEqual(await screenAfter([...before, trimmed]), whole, what);
    // Taken a small budget at a time while more arrives, it ends the same too.
    const backlog = new feed.Backlog();
    const writes = [...before];
    for (let at = 0; at < burst.length; at += 700) {
      backlog.push(burst.slice(at, at + 700));
      writes.push(backlog.take(64, keep));
    }
    while (!backlog.empty) writes.push(backlog.take(64, keep));
    assert.ok(writes.join('').length < burst.length, `${what}: in pieces, lines are dropped too`);
    assert.deepEqual(await screenAfter(writes), whole, `${what}, in pieces`);
  }
});

test('terminal backlog: a burst shown on the rows alone shows the same rows, and the whole scrollback once settled', async () => {
  const lines = (from, to, make = (k) => `L${k}`) => {
    let out = '';
    for (let k = from; k <= to; k++) out += make(k) + '\r\n';
    return out;
  };
  const rows = 4;
  const keep = rows + 6;
  const colourful = (k) => (k === 50 ? '\x1b[1;32mgreen' : k === 290 ? '\x1b[33;41myellow' : k === 296 ? '\x1b[0mplain' : `L${k}`);
  const cases = [
    // what, written before (a replay), the output in the chunks it arrives in, how it ends
    ['a fresh terminal', [], [lines(1, 300)], 'settled'],
    ['a fresh terminal given fewer lines than it keeps', [], [lines(1, 8)], 'settled'],
    ['a fresh terminal, its scrollback filling over a few bursts', [], [lines(1, 7), lines(8, 15) + 'half', ' way\r\n' + lines(17, 30)], 'settled'],
    ['colours set before the burst and in it', ['\x1b[44m'], [lines(1, 300, colourful)], 'settled'],
    ['a replay before the burst', [lines(900, 960) + 'prompt> '], [lines(1, 300) + 'tail'], 'settled'],
    ['a cursor move before the plain lines', [], ['a\x1b[2;5Hb\r\n' + lines(1, 300)], 'settled'],
    ['lines wider than the terminal', [], [lines(1, 200, (k) => `L${k} ${'w'.repeat(k % 45)}`)], 'settled'],
    ['a burst in chunks', [], [lines(1, 100), lines(101, 220), lines(221, 330) + 'half'], 'settled'],
    ['output trimmed before, twice', [], [lines(1, 20) + '\x1b[1040B\r\n' + lines(21, 60), '\x1b[1040B\x1b[2m\r\n' + lines(61, 120)], 'settled'],
    // The next output that is no burst brings what the scrollback lacked, before it.
    ['a burst, then a line with more than text', [], [lines(1, 300), 'x\x1b[2Ky\r\n' + lines(302, 303)], 'by itself'],
    ['a burst, then a few lines', [], [lines(1, 300), lines(301, 303)], 'by itself'],
  ];
  for (const [what, before, chunks, ends] of cases) {
    const backlog = new feed.Backlog();
    const writes = [...before];
    for (const w of before) backlog.wrote(w, keep);
    let shownAlone = false;
    const sent = [...before];
    for (const chunk of chunks) {
      backlog.push(chunk);
      sent.push(chunk);
      while (!backlog.empty) writes.push(backlog.take(1 << 20, keep, rows));
      shownAlone ||= backlog.owes;
      // Whatever the scrollback lacks, the rows are as they would be.
      assert.deepEqual((await screenAfter(writes)).screen, (await screenAfter(sent)).screen, `${what}: the rows`);
    }
    assert.ok(shownAlone, `${what}: the burst was shown on the rows alone`);
    if (ends === 'settled') {
      assert.ok(backlog.owes, what);
      assert.ok(backlog.settle(), what);
      while (!backlog.empty) writes.push(backlog.take(64, keep, rows));
    }
    assert.ok(!backlog.owes, `${what}: nothing is owed`);
    assert.ok(!backlog.settle(), `${what}: nothing to settle`);
    assert.deepEqual(await screenAfter(writes), await screenAfter(sent), `${what}: rows and scrollback`);
  }
  // Scrolled back (all rows kept), or a screen of another kind (never plain), nothing is owed.
  for (const [what, text, shown] of [
    ['read back through', lines(1, 300), keep],
    ['another screen', '\x1b[?1049h' + lines(1, 300, (k) => `\x1b[${(k % 4) + 1};1HL${k}`), rows],
  ]) {
    const backlog = new feed.Backlog();
    backlog.push(text);
    const out = backlog.take(1 << 20, keep, shown);
    assert.ok(!backlog.owes, what);
    assert.deepEqual(await screenAfter([out]), await screenAfter([text]), what);
  }
});

test('terminal priming: drawn and taken back, the terminal is as a new one', async () => {
  for (const cols of [3, 20, 200]) {
    const fresh = await screenAfter(['hello\r\n', '\x1b[31mred'], { cols });
    const primed = await screenAfter([feed.primeText(cols), feed.PRIME_ERASE, 'hello\r\n', '\x1b[31mred'], { cols });
    assert.deepEqual(primed, fresh, `${cols} columns`);
    // It does hold the characters to be drawn, on one row.
    const shown = await screenAfter([feed.primeText(cols)], { cols });
    assert.equal(shown.at, `${Math.min(cols - 1, 94)},0/4`, `${cols} columns`);
  }
});

test('terminal write budget: small at first, following how fast the terminal parses', () => {
  const cases = [
    // what, [chars written, ms taken] in turn, the budgets after each
    ['a fast terminal grows at most twice a write', [[1000, 1], [2000, 1], [4000, 1], [8000, 1]], [2000, 4000, 8000, 10_000]],
    ['a slow one stays small', [[1000, 40], [1000, 40]], [1000, 1000]],
    ['it shrinks to what fits', [[1000, 1], [2000, 1], [4000, 20]], [2000, 4000, 2000]],
    ['writes smaller than the budget say nothing', [[1000, 1], [10, 50], [1999, 80]], [2000, 2000, 2000]],
    ['no time measured counts as a millisecond', [[1000, 0]], [2000]],
  ];
  for (const [what, writes, want] of cases) {
    const budget = new feed.WriteBudget(1000, 10_000, 10);
    assert.equal(budget.next, 1000, what);
    const got = writes.map(([chars, ms]) => {
      budget.parsed(chars, ms);
      return budget.next;
    });
    assert.deepEqual(got, want, what);
  }
});

test('terminal writes: cut at line ends into pieces of about the size asked', () => {
  const cases = [
    // text, size, pieces
    ['', 4, []],
    ['short\r\n', 64, ['short\r\n']],
    ['aaaa\nbbbb\ncccc\n', 6, ['aaaa\nbbbb\n', 'cccc\n']],
    ['aaaa\nbbbb\ncccc\n', 4, ['aaaa\n', 'bbbb\n', 'cccc\n']],
    ['no line end in a long text', 4, ['no line end in a long text']],
    ['aa\nbbbbbbbbbb', 2, ['aa\n', 'bbbbbbbbbb']],
  ];
  for (const [text, size, want] of cases) {
    const got = feed.pieces(text, size);
    assert.deepEqual(got, want, JSON.stringify(text));
    assert.equal(got.join(''), text);
  }
});

test('the assists show their answers as lines', async () => {
  const m = await load('src/assistsModel.ts');
  assert.deepEqual(m.paragraphs('  It adds a check.\n\n\n  Before, nothing guarded it. \n'), ['It adds a check.', 'Before, nothing guarded it.']);
  assert.deepEqual(
    m.noteLines([
      { startLine: 4, endLine: 9, note: 'Adds the guard.', risk: false },
      { startLine: 30, endLine: 30, note: 'Drops the old check.', risk: true },
    ]),
    ['Lines 4–9: Adds the guard.', 'Line 30 (risk): Drops the old check.'],
  );
  assert.deepEqual(m.noteLines([]), ['No notes: the model found nothing here worth a note.']);
  assert.equal(m.assessmentLine({ rating: 2, summary: 'Force-pushes main.' }), 'Safety 2 of 10: Force-pushes main.');
  assert.equal(m.assessmentLine({ rating: null, summary: 'Reads a file.' }), 'Reads a file.');
});

test('the mechanical part of a change, a line each, and a line saying when there is none', () => {
  const none = { renames: [], moves: [], formatOnly: [] };
  assert.deepEqual(changes.mechanicalLines(none), ['Nothing in this change is only a rename, a move or white space.']);
  assert.deepEqual(
    changes.mechanicalLines({
      renames: [{ from: 'a.rs', to: 'b.rs' }],
      moves: [
        { from: { path: 'x.rs', start: 3, end: 9 }, to: { path: 'y.rs', start: 10, end: 16 } },
        { from: null, to: { path: 'y.rs', start: 40, end: 40 } },
        { from: { path: 'x.rs', start: 20, end: 22 }, to: null },
      ],
      formatOnly: [
        { path: 'z.rs', oldPath: 'z.rs', old: [[1, 2]], new: [[1, 2], [7, 7]] },
        { path: 'gone.rs', oldPath: 'gone.rs', old: [[5, 6]], new: [] },
      ],
    }),
    [
      'Renamed without edits: a.rs → b.rs',
      'Moved: x.rs:3–9 → y.rs:10–16',
      'Moved here from somewhere not found: y.rs:40',
      'Moved away, its new place not found: x.rs:20–22',
      'Only white space changed: z.rs, lines 1–2, 7',
      'Only white space changed: gone.rs, old lines 5–6',
    ],
  );
});

test('a refreshed catalogue replaces the picker\'s only for its own program', async () => {
  const m = await load('src/assistsModel.ts');
  const claude = { harness: 'claude', provider: 'anthropic', models: [{ id: 'claude-b', displayName: 'Claude B' }], fetchedAt: 5, error: null };
  assert.deepEqual(m.catalogueUpdate('claude', claude), claude);
  const cases = [
    // the picker's program, the event's payload
    ['codex', claude],
    [null, claude],
    ['claude', null],
    ['claude', 'models'],
    ['claude', { ...claude, models: 'none' }],
  ];
  for (const [harness, payload] of cases) assert.equal(m.catalogueUpdate(harness, payload), null, JSON.stringify([harness, payload]));
  // A failed refresh keeps the old models and says why; entries that are no model are left out.
  assert.deepEqual(m.catalogueUpdate('pi', { harness: 'pi', provider: 'openai', models: [{ id: 'x/y', displayName: 'x/y' }, { id: 3 }], fetchedAt: null, error: 'Install pi' }), {
    harness: 'pi',
    provider: 'openai',
    models: [{ id: 'x/y', displayName: 'x/y' }],
    fetchedAt: null,
    error: 'Install pi',
  });
});

test('suggestions, drafts, derived rules and the model picker read the assists answers', async () => {
  const m = await load('src/assistsModel.ts');
  assert.deepEqual(
    m.suggestionLines({
      labels: [{ name: 'bug', probability: 0.82 }, { name: 'ui', probability: 0.666 }],
      initiative: 'Faster start',
      initiativeConfidence: 0.6,
      priority: 'high',
      priorityConfidence: null,
    }),
    ['Labels: bug (82%), ui (67%)', 'Initiative: Faster start (60%)', 'Priority: high'],
  );
  assert.deepEqual(m.suggestionLines({ labels: [], initiative: null, initiativeConfidence: null, priority: null, priorityConfidence: null }), [
    'No suggestions for this task (none stood out, or no judgement-service key is set).',
  ]);
  assert.deepEqual(m.draftLines({ title: 'Finish exports', description: 'After VOQ-1.\n\nTwo left.', draftedByAi: true }), [
    'Title: Finish exports',
    'After VOQ-1.',
    'Two left.',
    'Drafted by the model; nothing is filed until you file it.',
  ]);
  assert.equal(m.draftLines({ title: 't', description: '', draftedByAi: false }).at(-1), 'A plain draft (the model was not asked or gave nothing usable).');
  assert.deepEqual(
    m.derivedRuleLines({
      candidates: [
        { id: '1', text: 'Write a down step.', repos: ['core'], paths: ['db/'], evidence: 'Two blockers.' },
        { id: '2', text: 'Project-wide.', repos: [], paths: [], evidence: '' },
      ],
      findings: 1,
      checkFailures: 2,
    }),
    ['Read 1 review finding and 2 failing checks.', 'Write a down step. [core, db/] — Two blockers.', 'Project-wide.'],
  );
  assert.deepEqual(m.derivedRuleLines({ candidates: [], findings: 3, checkFailures: 0 }), [
    'Read 3 review findings and 0 failing checks.',
    'No new candidate rules: nothing recurred often enough to propose.',
  ]);
  for (const [id, want] of [['claude', 'claude'], [' Codex ', 'codex'], ['pi', 'pi'], ['gemini', null], [undefined, null]]) {
    assert.equal(m.catalogueHarness(id), want, String(id));
  }
  const catalog = { harness: 'claude', provider: 'anthropic', fetchedAt: 1, error: null, models: [
    { id: 'opus', displayName: 'Opus again' },
    { id: 'claude-sonnet-5-6', displayName: 'Claude Sonnet 5.6' },
    { id: 'claude-sonnet-5-6', displayName: 'twice' },
  ] };
  assert.deepEqual(m.modelOffers([{ id: 'opus', label: 'Opus' }], catalog), [
    { id: 'opus', label: 'Opus' },
    { id: 'claude-sonnet-5-6', label: 'Claude Sonnet 5.6' },
  ]);
  assert.deepEqual(m.modelOffers([], null), []);
});

test('a repository status line says where it stands, or why it cannot be compared', () => {
  const now = 10_000_000;
  const base = { path: '/r/app', name: 'app', branch: 'main', head: 'abc1234', upstream: 'origin/main', ahead: 0, behind: 0, dirty: false, gap: null, fetchedAt: now - 180_000 };
  const cases = [
    [{}, 'main at abc1234, level with origin/main · fetched 3 minutes ago'],
    [{ ahead: 2, behind: 1, dirty: true }, 'main at abc1234, 2 ahead, 1 behind origin/main · uncommitted changes · fetched 3 minutes ago'],
    [{ behind: 4, fetchedAt: null }, 'main at abc1234, 4 behind origin/main · never fetched'],
    [{ gap: 'no_upstream', upstream: null }, 'main at abc1234, no upstream branch · fetched 3 minutes ago'],
    [{ gap: 'detached', branch: null, upstream: null }, 'Detached at abc1234 · fetched 3 minutes ago'],
    [{ gap: 'no_commits', branch: null, head: null, upstream: null, dirty: true, fetchedAt: null }, 'No commits yet · uncommitted changes · never fetched'],
    [{ gap: 'not_a_repo', fetchedAt: null }, 'Not a git repository here any more.'],
  ];
  for (const [over, want] of cases) assert.equal(repoStatus.statusLine({ ...base, ...over }, now), want);
  assert.equal(repoStatus.ago(now - 59_000, now), 'just now');
  assert.equal(repoStatus.ago(now - 3_600_000, now), '1 hour ago');
  assert.equal(repoStatus.ago(now - 2 * 86_400_000, now), '2 days ago');
  assert.equal(repoStatus.restartNote(true, []), 'Agents may no longer write to this repository. No running agent needs a restart.');
  assert.equal(repoStatus.restartNote(false, ['t1', 't2']), "Agents may write to this repository again. These tasks' agents must restart for it to hold:");
});

test('a repository form reads variables, paths and checks back as the program stores them', () => {
  assert.deepEqual(repoSettings.parseEnv('PORT=8080\n\n  HOST = a=b \r\n'), { value: [{ name: 'PORT', value: '8080' }, { name: '  HOST ', value: ' a=b ' }] });
  assert.deepEqual(repoSettings.parseEnv('PORT=1\nnonsense'), { error: 'line 2 has no "=": write NAME=value' });
  const env = [{ name: 'A', value: ' x=y ' }];
  assert.deepEqual(repoSettings.parseEnv(repoSettings.envText(env)), { value: env });

  const checks = [{ name: 'unit', command: 'npm test' }, { name: 'lint', command: 'eslint . --max-warnings=0', timeoutSecs: 120 }];
  assert.equal(repoSettings.checksText(checks), 'unit: npm test\nlint: eslint . --max-warnings=0 [timeout 120s]');
  assert.deepEqual(repoSettings.parseChecks(repoSettings.checksText(checks)), { value: checks });
  // A colon inside the command stays in the command.
  assert.deepEqual(repoSettings.parseChecks('url: curl http://x:80'), { value: [{ name: 'url', command: 'curl http://x:80' }] });
  assert.deepEqual(repoSettings.parseChecks('unit npm test'), { error: 'line 1 has no ":": write name: command' });

  assert.deepEqual(repoSettings.provisioningOf('  ', 'make clean', ' node_modules \n\n.env', '', []), {
    linkPaths: ['node_modules', '.env'],
    copyPaths: [],
    checks: [],
    cleanupCommand: 'make clean',
  });
});

test('a refusal in the program\'s words reads as one of the page\'s sentences', async () => {
  const { asSentence } = await load('src/util.ts');
  const cases = [
    ['every action needs a name', 'Every action needs a name.'],
    ["built-in circuits can't be deleted", "Built-in circuits can't be deleted."],
    ['An initiative needs a name.', 'An initiative needs a name.'],
    ['is it there?', 'Is it there?'],
    ['the branch has changes:', 'The branch has changes:'],
    // A name in quotes or a path opens the sentence as it is spelt.
    ['`no-such-branch` names no commit in this repo', '`no-such-branch` names no commit in this repo.'],
    ['src/main.rs is not in the index', 'src/main.rs is not in the index.'],
    // A tool's output of many lines, and nothing at all, are left alone.
    ['error: one\nerror: two', 'error: one\nerror: two'],
    ['', ''],
  ];
  for (const [raw, want] of cases) assert.equal(asSentence(raw), want, raw);
});
