// The event stream's reader as its worker runs it: bytes cut anywhere (inside an event, inside a
// UTF-8 sequence) come out as the same events, a session's consecutive output is joined without
// changing the order of anything, and a thinned session's gap clears the output it follows.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let frames;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/streamFrames.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  frames = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const frame = (event, payload) => `data: ${JSON.stringify({ event, payload })}\n\n`;
const out = (taskId, data, gap) => frame('session://output', gap === undefined ? { data, taskId } : { data, taskId, gap });
const bytes = (text) => new TextEncoder().encode(text);
// What the page is handed, as plain values.
const plain = (items) => items.map((i) => (i.kind === 'event' ? ['event', i.event, i.payload] : ['output', i.taskId, i.data, i.gap]));

test('a stream cut at any byte gives the same events, UTF-8 and all', () => {
  const stream =
    out('t1', 'héllo ✓ 𝄞\r\n') + ': ping\n\n' + frame('task://updated', { projectId: 'p', taskId: 't1' }) + out('t1', '\x1b[32mgrün\x1b[0m');
  const expected = [
    ['output', 't1', 'héllo ✓ 𝄞\r\n', undefined],
    ['event', 'task://updated', { projectId: 'p', taskId: 't1' }],
    ['output', 't1', '\x1b[32mgrün\x1b[0m', undefined],
  ];
  const all = bytes(stream);
  assert.deepEqual(plain(new frames.StreamFramer().read(all)), expected);
  // Every cut into two chunks, among them inside the four bytes of the clef and inside "data:".
  for (let cut = 1; cut < all.length; cut++) {
    const framer = new frames.StreamFramer();
    const got = [...framer.read(all.slice(0, cut)), ...framer.read(all.slice(cut))];
    assert.deepEqual(plain(got), expected, `cut at byte ${cut}`);
  }
  // Byte by byte: nothing is lost or doubled however small the chunks.
  const framer = new frames.StreamFramer();
  const got = [];
  for (let i = 0; i < all.length; i++) got.push(...framer.read(all.slice(i, i + 1)));
  assert.deepEqual(plain(got), expected);
});

test('output is joined per session only where nothing came between, and a gap clears what it follows', () => {
  const cases = [
    // what the program sent, what the page is handed
    ['one session in pieces', out('a', 'x') + out('a', 'y') + out('a', 'z'), [['output', 'a', 'xyz', undefined]]],
    ['two sessions interleaved', out('a', 'x') + out('b', 'y') + out('a', 'z'),
      [['output', 'a', 'x', undefined], ['output', 'b', 'y', undefined], ['output', 'a', 'z', undefined]]],
    ['another event between', out('a', 'x') + frame('session://exit', { taskId: 'a', reason: 'r' }) + out('a', 'y'),
      [['output', 'a', 'x', undefined], ['event', 'session://exit', { taskId: 'a', reason: 'r' }], ['output', 'a', 'y', undefined]]],
    ['a gap replaces the output before it, and what follows joins it', out('a', 'old') + out('a', 'tail', 9) + out('a', '+new'),
      [['output', 'a', 'tail+new', 9]]],
    ['a gap of another session clears nothing', out('a', 'x') + out('b', 'tail', 4),
      [['output', 'a', 'x', undefined], ['output', 'b', 'tail', 4]]],
    ['a gap after another event keeps that event', out('a', 'x') + frame('task://updated', { taskId: 'a' }) + out('a', 't', 2),
      [['output', 'a', 'x', undefined], ['event', 'task://updated', { taskId: 'a' }], ['output', 'a', 't', 2]]],
    ['output of another shape is passed on as it is', out('a', 'x') + frame('session://output', { data: 'y', taskId: 'a', more: 1 }),
      [['output', 'a', 'x', undefined], ['event', 'session://output', { data: 'y', taskId: 'a', more: 1 }]]],
    ['an unreadable event is skipped', 'data: {nope\n\n' + out('a', 'x'), [['output', 'a', 'x', undefined]]],
  ];
  for (const [what, stream, expected] of cases) {
    assert.deepEqual(plain(new frames.StreamFramer().read(bytes(stream))), expected, what);
  }
});

test('output keeps being joined across chunks while the page has not taken the last batch', () => {
  // The worker's way: items of several chunks gathered in one list until the page is ready.
  const framer = new frames.StreamFramer();
  const pending = [];
  const joined = new Map();
  framer.push(bytes(out('a', '1') + out('a', '2').slice(0, 10)), pending, joined);
  framer.push(bytes(out('a', '2').slice(10) + out('a', '3')), pending, joined);
  framer.push(bytes(frame('task://updated', { taskId: 'a' }) + out('a', '4')), pending, joined);
  assert.deepEqual(plain(frames.finishItems(pending, joined)), [
    ['output', 'a', '123', undefined],
    ['event', 'task://updated', { taskId: 'a' }],
    ['output', 'a', '4', undefined],
  ]);
  assert.equal(joined.size, 0);
});

test('output waiting past its window is cut to the session-sized tail behind a gap, and nothing else moves', () => {
  const line = (n) => `L${String(n).padStart(6, '0')} ${'x'.repeat(40)}\r\n`;
  const run = (from, count) => Array.from({ length: count }, (_, i) => line(from + i)).join('');
  // Pending items as the worker gathers them: [what, pushed events, window, keep, expected]
  const cases = [
    ['under the window nothing goes', [out('a', run(0, 10)), out('a', run(10, 10))], 2000, 510,
      [['output', 'a', run(0, 20), undefined]], 0],
    ['past it the tail is kept from a line start', [out('a', run(0, 30)), out('a', run(30, 30))], 2000, 510,
      [['output', 'a', run(50, 10), 50 * 50]], 50 * 50],
    ['other events and sessions keep their places', [out('a', run(0, 30)), frame('task://updated', { taskId: 'a' }), out('b', 'b1'), out('a', run(30, 30))], 2000, 510,
      [['event', 'task://updated', { taskId: 'a' }], ['output', 'b', 'b1', undefined], ['output', 'a', run(50, 10), 50 * 50]], 50 * 50],
    ['an earlier gap is carried into the new one', [out('a', run(0, 30), 7), out('a', run(30, 30))], 2000, 510,
      [['output', 'a', run(50, 10), 7 + 50 * 50]], 50 * 50],
  ];
  for (const [what, pushed, window, keep, expected, newly] of cases) {
    const framer = new frames.StreamFramer();
    const pending = [];
    const joined = new Map();
    for (const p of pushed) framer.push(bytes(p), pending, joined);
    const dropped = frames.thinOutput(pending, joined, window, keep);
    assert.deepEqual(plain(frames.finishItems(pending, joined)), expected, what);
    assert.equal(dropped, newly, what);
  }
});
