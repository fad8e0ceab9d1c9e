// A pop-out window (a task's terminal): opened blank within the person's click, given its address
// only once the opening window has vouched for its label with the shell, and closed with the
// shell's refusal when it is refused. In jsdom against a stand-in for the shell.
//
//   npm test
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { JSDOM } from 'jsdom';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let ipcBundle;
before(async () => {
  const out = await build({
    entryPoints: [join(root, 'src/ipc.ts')], bundle: true, write: false, format: 'iife', globalName: 'calvorineIpc', logLevel: 'silent',
    footer: { js: 'window.calvorineIpc = calvorineIpc;' },
  });
  ipcBundle = out.outputFiles[0].text;
});
const doms = [];
after(() => doms.forEach((d) => d.window.close()));

/** The page of window `main`; `vouch` is the shell's answer to the window-open request. */
function page({ vouch, opens = true }) {
  const dom = new JSDOM('<!doctype html><html><body></body></html>', {
    url: 'http://127.0.0.1:4000/index.html?label=main', runScripts: 'outside-only',
  });
  doms.push(dom);
  const w = dom.window;
  w.TextDecoder = TextDecoder;
  const requests = [];
  const child = { href: '', closed: false, close() { this.closed = true; } };
  child.location = { set href(v) { child.href = v; }, get href() { return child.href; } };
  const opened = [];
  w.open = (url, name, features) => {
    opened.push({ url, name, features });
    return opens ? child : null;
  };
  w.fetch = async (url, init = {}) => {
    requests.push({ path: String(url), method: init.method ?? 'GET', headers: init.headers ?? {}, childHref: child.href });
    const { status, body = '', outcome = null } = vouch;
    return {
      status, ok: status >= 200 && status < 300,
      headers: { get: (k) => (k === 'X-Calvorine-Outcome' ? outcome : null) },
      text: async () => body, json: async () => JSON.parse(body),
    };
  };
  w.eval(ipcBundle);
  return { ipc: w.calvorineIpc, requests, child, opened };
}

test('the pop-out opens blank and is given its address once the shell knows its label', async () => {
  const p = page({ vouch: { status: 204 } });
  const got = await p.ipc.openWindow('#/p/P/t/T/terminal', 'terminal-T');
  assert.equal(got, p.child);
  assert.deepEqual(p.opened.map((o) => [o.url, o.name]), [['', 'main-terminal-T']]);
  assert.equal(p.requests.length, 1);
  const [asked] = p.requests;
  assert.equal(asked.path, '/api/window-open/main-terminal-T');
  assert.equal(asked.method, 'POST');
  assert.equal(asked.headers['X-Calvorine-Window'], 'main', 'the opener names itself');
  assert.equal(asked.childHref, '', 'the pop-out has no address while its label is asked for');
  assert.equal(p.child.href, '/index.html?label=main-terminal-T#/p/P/t/T/terminal');
  assert.equal(p.child.closed, false);
});

test('a refused label closes the pop-out and rejects with the shell\'s words', async () => {
  const refusal = 'opening the window `main-terminal-T` was refused: no window of this run has the label `main`';
  const p = page({ vouch: { status: 403, body: JSON.stringify(refusal), outcome: 'error' } });
  await assert.rejects(p.ipc.openWindow('#/x', 'terminal-T'), (e) => e.message === refusal && e.command === 'opening a window');
  assert.equal(p.child.closed, true);
  assert.equal(p.child.href, '', 'the refused pop-out never got the page');
});

test('a blocked pop-out asks the shell for nothing', async () => {
  const p = page({ vouch: { status: 204 }, opens: false });
  assert.equal(await p.ipc.openWindow('#/x', 'terminal-T'), null);
  assert.equal(p.requests.length, 0);
});
