// The application menu bar: drawn from the program's menu model, its items reaching the shell, the
// accelerators and Escape, in jsdom against a stand-in for the shell's menu routes.
//
//   npm test
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { JSDOM } from 'jsdom';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
/** Waits until `pred` holds, up to `ms`; whether it did. */
async function until(pred, ms = 2000) {
  for (let waited = 0; !pred(); waited += 5) {
    if (waited >= ms) return false;
    await sleep(5);
  }
  return true;
}

// The model as the program serves it for its finished menu.
const item = (id, label, accelerator = null) => ({ kind: 'item', id, label, accelerator, enabled: true, children: [] });
const sys = (id, label) => ({ kind: 'system', id, label, accelerator: null, enabled: true, children: [] });
const sep = () => sys('separator', '');
const sub = (id, label, children) => ({ kind: 'submenu', id, label, accelerator: null, enabled: true, children });
function programMenu() {
  return [
    sub('__app_menu__', 'Calvorine', [
      sys('about', 'About Calvorine'), sep(), sys('services', 'Services'), sep(),
      sys('hide', 'Hide Calvorine'), sys('hide_others', 'Hide Others'), sep(), sys('quit', 'Quit Calvorine'),
    ]),
    sub('__file_menu__', 'File', [
      item('new-window', 'New Window', 'CmdOrCtrl+N'), sep(),
      item('close-window', 'Close Window', 'CmdOrCtrl+Shift+W'), item('close-tab', 'Close Tab', 'CmdOrCtrl+W'),
    ]),
    sub('__edit_menu__', 'Edit', [
      sys('undo', 'Undo'), sys('redo', 'Redo'), sep(), sys('cut', 'Cut'), sys('copy', 'Copy'), sys('paste', 'Paste'),
      sys('select_all', 'Select All'),
    ]),
    sub('__view_menu__', 'View', [
      item('zoom-in', 'Zoom In', 'CmdOrCtrl+='), item('zoom-out', 'Zoom Out', 'CmdOrCtrl+-'),
      item('zoom-reset', 'Actual Size', 'CmdOrCtrl+0'), sep(), sys('fullscreen', 'Toggle Full Screen'),
    ]),
    sub('__window_menu__', 'Window', [sys('minimize', 'Minimize'), sys('maximize', 'Zoom')]),
    sub('__help_menu__', 'Help', [item('send-feedback', 'Send Feedback\u2026')]),
  ];
}

let pageBundle;
let menuModule;
before(async () => {
  const common = { bundle: true, write: false, jsx: 'automatic', jsxImportSource: 'preact', logLevel: 'silent' };
  const page = await build({ ...common, entryPoints: [join(root, 'src/main.tsx')], format: 'iife', loader: { '.css': 'empty' } });
  pageBundle = page.outputFiles[0].text;
  const menu = await build({ ...common, entryPoints: [join(root, 'src/menu.ts')], format: 'esm' });
  menuModule = await import('data:text/javascript;base64,' + Buffer.from(menu.outputFiles[0].text).toString('base64'));
});

const pages = [];
after(() => pages.forEach((p) => p.window.close()));

/** Opens the interface; `menu` is what GET /api/menu answers ({status, body}). */
async function openPage({ menu = { status: 200, body: programMenu() }, refuse = new Set() } = {}) {
  const dom = new JSDOM('<!doctype html><html><body><div id="app"></div></body></html>', {
    url: 'http://127.0.0.1:4000/index.html?label=main',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  pages.push(dom);
  const w = dom.window;
  const stream = { controller: null };
  w.TextDecoder = TextDecoder;
  const encoder = new TextEncoder();
  const requests = [];
  const answer = (status, body, outcome = null) => ({
    status,
    ok: status >= 200 && status < 300,
    headers: { get: (k) => (k === 'X-Calvorine-Outcome' ? outcome : null) },
    json: async () => JSON.parse(body),
    text: async () => body,
  });
  w.fetch = async (url, init = {}) => {
    const path = String(url);
    requests.push({ path, method: init.method ?? 'GET', headers: init.headers ?? {}, body: init.body });
    if (path.startsWith('/api/events')) {
      return {
        status: 200,
        ok: true,
        headers: { get: () => 'text/event-stream' },
        body: new ReadableStream({ start: (c) => (stream.controller = c) }),
      };
    }
    if (path === '/api/menu') return answer(menu.status, typeof menu.body === 'string' ? menu.body : JSON.stringify(menu.body));
    if (path.startsWith('/api/menu/') && refuse.has(decodeURIComponent(path.slice('/api/menu/'.length)))) {
      return answer(404, 'no such menu item');
    }
    if (path.startsWith('/ipc/')) return answer(200, '[]', 'ok');
    return answer(204, '');
  };
  // Windows the page opens itself: their names, and where each was sent.
  const opened = [];
  w.open = (url, name) => {
    const child = { name, location: { href: url }, closed: false, close() { this.closed = true; }, focus() {} };
    opened.push(child);
    return child;
  };
  w.eval(pageBundle);
  const $ = (s) => w.document.querySelector(s);
  // The bar appears once the model has arrived; without one, give the page a moment to settle.
  if (menu.status === 200) assert.ok(await until(() => $('.menubar')), 'the menu bar appears');
  else await sleep(50);
  const $$ = (s) => [...w.document.querySelectorAll(s)];
  const titles = () => $$('.menubar > .menubar-entry > .menubar-title').map((b) => b.textContent);
  const openMenu = async (title) => {
    $$('.menubar-title').find((b) => b.textContent === title).dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
    assert.ok(await until(() => $('.menubar-popup')?.getAttribute('aria-label') === title), `${title} opens`);
    return $$('.menubar-popup .menubar-item').map((b) => ({
      id: b.dataset.menuId,
      label: b.querySelector('.menubar-label').textContent,
      accel: b.querySelector('.menubar-accel')?.textContent ?? null,
      enabled: !b.disabled,
    }));
  };
  const posts = () =>
    requests.filter((r) => r.method === 'POST' && (r.path.startsWith('/api/menu') || r.path.startsWith('/api/window-open/'))).map((r) => r.path);
  // After an action: until a menu request went out, or briefly when none is expected.
  const settle = async (before, expectPost) => {
    if (expectPost) await until(() => posts().length > before);
    else await sleep(30);
  };
  const choose = async (title, id, expectPost = true) => {
    await openMenu(title);
    const before = posts().length;
    $(`.menubar-popup [data-menu-id="${id}"]`).dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
    await settle(before, expectPost);
  };
  const key = async (init, target = w.document.body, expectPost = false) => {
    const before = posts().length;
    const e = new w.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    await settle(before, expectPost);
    return e;
  };
  const push = (event, payload = null) => stream.controller.enqueue(encoder.encode(`data: ${JSON.stringify({ event, payload })}\n\n`));
  return { w, $, $$, requests, titles, openMenu, choose, key, posts, push, until, opened };
}

// ---- The notation and the model --------------------------------------------------------------

test('accelerators are read, matched and shown as the shell writes them', () => {
  const { parseAccelerator, matches, acceleratorText } = menuModule;
  const press = (key, mods = {}) => ({ key, code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  const cases = [
    // accelerator, key press, on macOS, matches
    ['CmdOrCtrl+N', press('n', { ctrlKey: true }), false, true],
    ['CmdOrCtrl+N', press('n', { metaKey: true }), true, true],
    ['CmdOrCtrl+N', press('n', { ctrlKey: true }), true, false],
    ['CmdOrCtrl+N', press('n', { metaKey: true }), false, false],
    ['CmdOrCtrl+N', press('n', { ctrlKey: true, shiftKey: true }), false, false],
    ['CmdOrCtrl+Shift+W', press('W', { ctrlKey: true, shiftKey: true }), false, true],
    ['CmdOrCtrl+W', press('W', { ctrlKey: true, shiftKey: true }), false, false],
    ['CmdOrCtrl+-', press('-', { ctrlKey: true }), false, true],
    ['CmdOrCtrl+=', press('=', { ctrlKey: true }), false, true],
    ['CmdOrCtrl+=', press('=', { ctrlKey: true, altKey: true }), false, false],
    ['CmdOrCtrl+=', press('+', { ctrlKey: true, shiftKey: true }), false, false],
    ['CmdOrCtrl++', press('+', { ctrlKey: true }), false, true],
    ['CmdOrCtrl+0', press('0', { ctrlKey: true }), false, true],
    ['CmdOrCtrl+Shift+0', { ...press(')', { ctrlKey: true, shiftKey: true }), code: 'Digit0' }, false, true],
    ['Alt+F4', press('F4', { altKey: true }), false, true],
  ];
  for (const [text, e, mac, want] of cases) {
    const acc = parseAccelerator(text);
    assert.ok(acc, text);
    assert.equal(matches(acc, e, mac), want, `${text} against ${JSON.stringify(e)} (mac ${mac})`);
  }
  assert.equal(parseAccelerator('Hyper+X'), null);
  assert.equal(acceleratorText('CmdOrCtrl+Shift+W', false), 'Ctrl+Shift+W');
  assert.equal(acceleratorText('CmdOrCtrl+Shift+W', true), '⇧⌘W');
  assert.equal(acceleratorText('CmdOrCtrl+=', false), 'Ctrl+=');
  assert.equal(acceleratorText('Hyper+X', false), 'Hyper+X');
});

test('entries the model does not describe properly are left out', () => {
  const { parseMenu } = menuModule;
  const menu = parseMenu([
    { kind: 'submenu', id: 'f', label: 'File', enabled: true, children: [{ kind: 'item', id: 'x', label: 7 }, { kind: 'item', id: 'y', label: 'Y' }] },
    { kind: 'widget', id: 'w', label: 'W' },
    null,
  ]);
  assert.equal(menu.length, 1);
  assert.deepEqual(menu[0].children.map((c) => c.id), ['y']);
  assert.deepEqual(parseMenu({ not: 'a list' }), []);
});

// ---- The bar in the page -------------------------------------------------------------------------

test('the bar shows the program menu as text; what the page cannot do is disabled', async () => {
  const model = programMenu();
  model[1].children[0].label = '<img src=x onerror="window.hacked=1">New Window';
  const page = await openPage({ menu: { status: 200, body: model } });
  assert.deepEqual(page.titles(), ['Calvorine', 'File', 'Edit', 'View', 'Window', 'Help']);

  assert.deepEqual(await page.openMenu('File'), [
    { id: 'new-window', label: '<img src=x onerror="window.hacked=1">New Window', accel: 'Ctrl+N', enabled: true },
    { id: 'close-window', label: 'Close Window', accel: 'Ctrl+Shift+W', enabled: true },
    // The interface has no tabs of its own to close.
    { id: 'close-tab', label: 'Close Tab', accel: 'Ctrl+W', enabled: false },
  ]);
  assert.equal(page.$$('.menubar-popup .menubar-separator').length, 1);
  assert.equal(page.$$('img').length, 0);
  assert.equal(page.w.hacked, undefined);

  const enabled = async (title) => Object.fromEntries((await page.openMenu(title)).map((i) => [i.label, i.enabled]));
  assert.deepEqual(await enabled('Calvorine'), {
    'About Calvorine': false, Services: false, 'Hide Calvorine': false, 'Hide Others': false, 'Quit Calvorine': true,
  });
  assert.deepEqual(await enabled('Edit'), { Undo: true, Redo: true, Cut: true, Copy: true, Paste: true, 'Select All': true });
  assert.deepEqual(await enabled('View'), { 'Zoom In': true, 'Zoom Out': true, 'Actual Size': true, 'Toggle Full Screen': true });
  assert.deepEqual(await enabled('Window'), { Minimize: false, Zoom: false });
  // The feedback dialog is the page's own.
  assert.deepEqual(await enabled('Help'), { 'Send Feedback\u2026': true });
});

test('choosing an item tells the shell this window has the focus, then asks for the item', async () => {
  const model = programMenu();
  model[5].children.push(item('a/b c', 'Odd id'));
  const page = await openPage({ menu: { status: 200, body: model } });
  const before = page.requests.length;
  await page.choose('View', 'zoom-in');
  assert.ok(await page.until(() => page.$('.menubar-popup') === null), 'the menu closes');
  // The page's own command calls (the projects page's reads) are not the menu's business.
  const sent = page.requests.slice(before).filter((r) => r.method === 'POST' && r.path.startsWith('/api/'));
  assert.deepEqual(sent.map((r) => r.path), ['/api/window/main', '/api/menu/zoom-in']);
  assert.equal(sent[1].headers['Content-Type'], 'application/json');
  assert.equal(sent[1].headers['X-Calvorine-Window'], 'main');

  // The program answers with the event; the page zooms.
  // Pushed events arrive through the stream reader, a moment later.
  page.push('menu://zoom-in');
  assert.ok(await page.until(() => page.w.document.body.style.zoom === '1.1'), page.w.document.body.style.zoom);
  page.push('menu://zoom-reset');
  assert.ok(await page.until(() => page.w.document.body.style.zoom === '1'), page.w.document.body.style.zoom);

  await page.choose('Help', 'a/b c');
  await page.choose('Calvorine', 'quit');
  await page.choose('File', 'close-tab', false);
  assert.deepEqual(page.posts(), ['/api/menu/zoom-in', '/api/menu/a%2Fb%20c', '/api/menu-system/quit']);
  assert.equal(page.$('.failures'), null);
});

test('every request the page makes of the shell names its window', async () => {
  const page = await openPage();
  await page.choose('View', 'zoom-in');
  await page.choose('Calvorine', 'quit');
  const shellRequests = page.requests.filter((r) => r.path.startsWith('/api/') || r.path.startsWith('/ipc/'));
  const routes = new Set(shellRequests.map((r) => `${r.method} ${r.path.split('?')[0]}`));
  for (const want of ['GET /api/events', 'GET /api/menu', 'POST /api/window/main', 'POST /api/menu/zoom-in', 'POST /api/menu-system/quit']) {
    assert.ok(routes.has(want), `${want} among ${[...routes].join(', ')}`);
  }
  for (const r of shellRequests) assert.equal(r.headers['X-Calvorine-Window'], 'main', `${r.method} ${r.path}`);
});

test('a choice the shell refuses shows its text', async () => {
  const page = await openPage({ refuse: new Set(['close-window']) });
  await page.choose('File', 'close-window');
  assert.ok(await page.until(() => page.$('.failures')));
  assert.match(page.$('.failures').textContent, /close-window\s*No such menu item\./);
});

test('New Window opens the window from the page under a label of its own that the shell vouches for, not through the program', async () => {
  const page = await openPage();
  await page.choose('File', 'new-window');
  assert.ok(await page.until(() => page.opened[0]?.location.href.includes('label=')), JSON.stringify(page.opened));
  const [child] = page.opened;
  assert.match(child.name, /^main-window-[a-z0-9]+$/);
  assert.deepEqual(page.posts(), [`/api/window-open/${child.name}`]);
  assert.equal(child.location.href, `/index.html?label=${child.name}`);
  // A second one has a label of its own.
  await page.key({ key: 'n', code: 'KeyN', ctrlKey: true }, undefined, true);
  assert.ok(await page.until(() => page.opened.length === 2));
  assert.notEqual(page.opened[1].name, child.name);
  assert.equal(page.$('.failures'), null);
});

test('accelerators choose their items; others and disabled ones are left to the browser', async () => {
  const page = await openPage();
  const cases = [
    [{ key: '=', code: 'Equal', ctrlKey: true }, '/api/menu/zoom-in'],
    [{ key: '-', code: 'Minus', ctrlKey: true }, '/api/menu/zoom-out'],
    [{ key: '0', code: 'Digit0', ctrlKey: true }, '/api/menu/zoom-reset'],
    [{ key: 'n', code: 'KeyN', ctrlKey: true }, /^\/api\/window-open\/main-window-[a-z0-9]+$/],
    [{ key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true }, '/api/menu/close-window'],
    [{ key: 'w', code: 'KeyW', ctrlKey: true }, null], // Close Tab is disabled
    [{ key: '=', code: 'Equal', ctrlKey: true, altKey: true }, null],
    [{ key: '=', code: 'Equal', metaKey: true }, null],
    [{ key: 'n', code: 'KeyN' }, null],
  ];
  for (const [init, want] of cases) {
    const before = page.posts().length;
    const e = await page.key(init, undefined, want !== null);
    const sent = page.posts().slice(before);
    if (want instanceof RegExp) assert.ok(sent.length === 1 && want.test(sent[0]), JSON.stringify({ init, sent }));
    else assert.deepEqual(sent, want ? [want] : [], JSON.stringify(init));
    assert.equal(e.defaultPrevented, want !== null, JSON.stringify(init));
  }
  // They work while typing in a field too.
  const input = page.w.document.createElement('input');
  page.w.document.body.appendChild(input);
  input.focus();
  const before = page.posts().length;
  await page.key({ key: '=', code: 'Equal', ctrlKey: true }, input, true);
  assert.deepEqual(page.posts().slice(before), ['/api/menu/zoom-in']);
});

test('Escape or a press elsewhere closes an open menu; Escape is not passed on', async () => {
  const page = await openPage();
  let seen = 0;
  page.w.addEventListener('keydown', (e) => e.key === 'Escape' && seen++);

  await page.openMenu('File');
  assert.ok(page.$('.menubar-popup'));
  const esc = await page.key({ key: 'Escape' });
  assert.ok(await page.until(() => page.$('.menubar-popup') === null));
  assert.equal(esc.defaultPrevented, true);
  assert.equal(seen, 0);

  // With nothing open, Escape belongs to the views.
  const free = await page.key({ key: 'Escape' });
  assert.equal(free.defaultPrevented, false);
  assert.equal(seen, 1);

  await page.openMenu('View');
  page.$('#app').dispatchEvent(new page.w.MouseEvent('mousedown', { bubbles: true }));
  assert.ok(await page.until(() => page.$('.menubar-popup') === null));
  // Pressing on the bar keeps the focus where it was.
  const down = new page.w.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  page.$('.menubar-title').dispatchEvent(down);
  assert.equal(down.defaultPrevented, true);
});

test('without a menu there is no bar; a menu that cannot be read is reported', async () => {
  const none = await openPage({ menu: { status: 204, body: '' } });
  assert.equal(none.$('.menubar'), null);
  assert.equal(none.$('.failures'), null);

  const broken = await openPage({ menu: { status: 500, body: 'the menu could not be built' } });
  assert.ok(await broken.until(() => broken.$('.failures')));
  assert.equal(broken.$('.menubar'), null);
  assert.match(broken.$('.failures').textContent, /menu\s*The menu could not be built\./);

  // A refused credential is no menu fault: the page says it lost its session.
  const refused = await openPage({ menu: { status: 401, body: 'not authorised' } });
  assert.ok(await refused.until(() => refused.$('.session-lost')));
  assert.match(refused.$('.session-lost').textContent, /Open the address Calvorine printed/);
});
