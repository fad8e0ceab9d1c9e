// A cloud run's terminal: the ticket answer read into the one socket address the page may open,
// and the socket as a terminal's link — keys typed before it opened go once it has, in order;
// output comes in as text whether the sandbox sends text or bytes; its close is said once.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/cloudTerminalModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

test('a ticket answer opens only a ws or wss address, with the ticket as its query value', () => {
  const cases = [
    [null, { error: 'No terminal is open for this sandbox.' }],
    ['text', { error: 'No terminal is open for this sandbox.' }],
    [{ ticket: 't' }, { error: 'The control plane named no terminal to open.' }],
    [{ url: 'ws://127.0.0.1:9/t/sb-1' }, { error: 'The control plane gave no ticket for the terminal.' }],
    [{ url: 'ws://127.0.0.1:9/t/sb-1', ticket: 7 }, { error: 'The control plane gave no ticket for the terminal.' }],
    [{ url: 'http://127.0.0.1:9/t', ticket: 't' }, { error: "The terminal's address is not one the page can open: http://127.0.0.1:9/t" }],
    [{ url: 'javascript:alert(1)', ticket: 't' }, { error: "The terminal's address is not one the page can open: javascript:alert(1)" }],
    [{ url: 'not a url', ticket: 't' }, { error: "The terminal's address is not one the page can open: not a url" }],
    [{ url: 'ws://127.0.0.1:9/t/sb-1', ticket: 'tk 1&x=2', ttl: 30 }, { url: 'ws://127.0.0.1:9/t/sb-1?ticket=tk+1%26x%3D2' }],
    // A ticket the address already names is replaced, never sent twice.
    [{ url: 'wss://sb.example/t?ticket=old&cols=80', ticket: 'new' }, { url: 'wss://sb.example/t?ticket=new&cols=80' }],
  ];
  for (const [answer, want] of cases) assert.deepEqual(m.terminalSocketUrl(answer), want, JSON.stringify(answer));
});

function fakeSocket() {
  const handlers = {};
  const socket = {
    binaryType: 'blob',
    readyState: 0,
    sent: [],
    closed: false,
    send(data) {
      assert.equal(this.readyState, 1, 'nothing is sent before the socket opens');
      this.sent.push(JSON.parse(data));
    },
    close() {
      this.closed = true;
    },
    addEventListener(type, f) {
      (handlers[type] ??= []).push(f);
    },
    fire(type, e = {}) {
      if (type === 'open') this.readyState = 1;
      if (type === 'close') this.readyState = 3;
      for (const f of handlers[type] ?? []) f(e);
    },
  };
  return socket;
}

test('keys and sizes wait for the socket to open and then go in order; output arrives as text', async () => {
  let socket;
  let opened;
  const link = new m.SocketTerminalLink('ws://127.0.0.1:9/t?ticket=x', (url) => {
    opened = url;
    socket = fakeSocket();
    return socket;
  });
  assert.equal(opened, 'ws://127.0.0.1:9/t?ticket=x');
  assert.equal(socket.binaryType, 'arraybuffer');
  const out = [];
  const stop = link.onOutput((d) => out.push(d));
  await link.resize(24, 80);
  await link.type('l');
  await link.type('s\r');
  assert.deepEqual(socket.sent, []);
  socket.fire('open');
  assert.deepEqual(socket.sent, [
    { type: 'resize', rows: 24, cols: 80 },
    { type: 'input', data: 'l' },
    { type: 'input', data: 's\r' },
  ]);
  await link.type('\x03');
  assert.deepEqual(socket.sent.at(-1), { type: 'input', data: '\x03' });

  socket.fire('message', { data: 'sandbox$ ' });
  // A character split across two binary frames is joined, not turned into two replacement marks.
  const bytes = new TextEncoder().encode('é');
  socket.fire('message', { data: bytes.slice(0, 1).buffer });
  socket.fire('message', { data: bytes.slice(1).buffer });
  assert.deepEqual(out, ['sandbox$ ', 'é']);
  stop();
  socket.fire('message', { data: 'unheard' });
  assert.equal(out.length, 2);
  link.close();
  assert.equal(socket.closed, true);
});

test('what the sandbox wrote before the terminal listened is its replay, once; later output goes to the listener', async () => {
  let socket;
  const link = new m.SocketTerminalLink('ws://h/t', () => (socket = fakeSocket()));
  socket.fire('open');
  socket.fire('message', { data: 'Connected\r\n' });
  socket.fire('message', { data: 'sandbox$ ' });
  const out = [];
  link.onOutput((d) => out.push(d));
  socket.fire('message', { data: 'ls' });
  assert.equal(await link.replay(), 'Connected\r\nsandbox$ ');
  assert.equal(await link.replay(), '');
  assert.deepEqual(out, ['ls']);
});

test('a close is said once, with the reason, and to a listener that comes late; nothing is sent after it', async () => {
  const cases = [
    [true, 'the sandbox stopped', 'the terminal closed (the sandbox stopped)'],
    [true, '', 'the terminal closed'],
    [false, 'ticket refused', 'the terminal could not be opened (ticket refused)'],
    [false, '', 'the terminal could not be opened'],
  ];
  for (const [open, reason, want] of cases) {
    let socket;
    const link = new m.SocketTerminalLink('ws://h/t', () => (socket = fakeSocket()));
    const early = [];
    link.onExit((r) => early.push(r));
    await link.type('queued');
    if (open) socket.fire('open');
    const sent = socket.sent.length;
    socket.fire('close', { reason });
    assert.deepEqual(early, [want]);
    const late = [];
    link.onExit((r) => late.push(r));
    assert.deepEqual(late, [want]);
    await link.type('after');
    assert.equal(socket.sent.length, sent, 'a closed socket takes no keys');
  }
});
