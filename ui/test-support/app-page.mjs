// The whole page in jsdom against a stand-in for the program, shared by the page tests: the bundle
// of src/main.tsx, and a window whose fetch answers the commands from `server.commands` and opens
// an event stream the test writes frames into. Each test file adds the helpers it needs.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { JSDOM } from 'jsdom';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

export async function appBundle() {
  const out = await build({
    entryPoints: [join(root, 'src/main.tsx')],
    bundle: true,
    write: false,
    format: 'iife',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    loader: { '.css': 'empty' },
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

const opened = [];
// For the test file's `after`: jsdom windows keep their timers running until closed.
export function closeAppPages() {
  opened.splice(0).forEach((dom) => dom.window.close());
}

const refused = () => ({ ok: false, status: 401, headers: { get: () => null }, text: async () => 'not authorised' });

// `server` is { db: { calls, streams? }, commands, refuse? }: every command call is kept in
// db.calls, every stream opened in db.streams when there is one, and while `refuse` is set both
// are turned away as the program turns away a window without its token. A command that throws
// fails with the thrown text, as the program's refusals do. `prepare(w)` adds what the page needs
// of a browser that jsdom leaves out, before the bundle runs.
export function openAppPage(bundle, server, url, prepare = () => {}) {
  const dom = new JSDOM('<!doctype html><html><body><div id="app"></div></body></html>', {
    url,
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  opened.push(dom);
  const w = dom.window;
  const stream = { controller: null };
  w.TextDecoder = TextDecoder;
  const encoder = new TextEncoder();
  w.ResizeObserver = class {
    observe() {}
    disconnect() {}
  };
  // The shell's transport: success and failure told by a header, failures as a JSON string.
  w.fetch = async (url, init) => {
    if (String(url).startsWith('/api/events')) {
      server.db.streams?.push({ url: String(url), headers: init?.headers });
      if (server.refuse) return refused();
      const body = new ReadableStream({
        start(c) {
          stream.controller = c;
          c.enqueue(encoder.encode(': ping\n\n'));
        },
      });
      return { ok: true, status: 200, headers: { get: () => 'text/event-stream' }, body };
    }
    if (!String(url).startsWith('/ipc/')) return { ok: true, status: 204, headers: { get: () => null }, text: async () => '' };
    if (server.refuse) return refused();
    const command = decodeURIComponent(String(url).slice('/ipc/'.length));
    const args = JSON.parse(init.body);
    server.db.calls.push({ command, args, window: init.headers?.['X-Calvorine-Window'], token: init.headers?.['X-Calvorine-Token'] });
    let ok = true;
    let value;
    if (!server.commands[command]) {
      ok = false;
      value = `command ${command} not found`;
    } else {
      try {
        value = structuredClone(server.commands[command](args));
      } catch (e) {
        ok = false;
        value = String(e);
      }
    }
    const text = JSON.stringify(value ?? null);
    return {
      status: ok ? 200 : 422,
      headers: { get: (k) => (k === 'X-Calvorine-Outcome' ? (ok ? 'ok' : 'error') : null) },
      json: async () => JSON.parse(text),
      text: async () => text,
    };
  };
  prepare(w);
  w.eval(bundle);
  const frame = (event, payload) => `data: ${JSON.stringify({ event, payload })}\n\n`;
  const push = (event, payload) => stream.controller.enqueue(encoder.encode(frame(event, payload)));
  // Split across two chunks on purpose: the page must join frames that arrive in pieces.
  const pushSplit = (event, payload) => {
    const text = frame(event, payload);
    const cut = Math.floor(text.length / 2);
    stream.controller.enqueue(encoder.encode(text.slice(0, cut)));
    stream.controller.enqueue(encoder.encode(text.slice(cut)));
  };
  return { w, stream, push, pushSplit };
}
