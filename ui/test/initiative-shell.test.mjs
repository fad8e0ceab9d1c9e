// An initiative's in-app shell in jsdom against a small stand-in for the program's commands and
// events: opened through its command with the initiative's name as its label, its terminal fed by the
// output events of its own id alone, typing sent to it, and Close (or leaving the page) closing it.
//
//   npm test
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appBundle, closeAppPages, openAppPage } from '../test-support/app-page.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const INITIATIVE = { id: 'i1', name: 'Faster sums', successCriteria: [], state: 'active', landAsItGoes: false, verdicts: [] };
const WORKSPACE = '/data/workspaces/p1-i1';

function backend() {
  const db = { calls: [], open: null };
  const commands = {
    list_projects: () => [{ id: 'p1', name: 'Sums', key: 'SUM', repoPaths: ['/src/sums'], archived: false, isCloud: false }],
    get_project: () => ({ id: 'p1', name: 'Sums', key: 'SUM', repoPaths: ['/src/sums'], archived: false, isCloud: false }),
    list_initiatives: () => [INITIATIVE],
    list_tasks: () => [],
    initiative_history: () => [],
    open_initiative_shell: (a) => {
      db.open = { id: 'sh-1', cwd: WORKSPACE, label: a.label };
      return db.open;
    },
    shell_scrollback: () => 'earlier$ ',
    shell_input: () => null,
    shell_resize: () => null,
    close_shell: () => null,
  };
  return { db, commands };
}

let bundle;
before(async () => {
  bundle = await appBundle();
});
after(closeAppPages);

function openPage(server, hash = '#/p/p1/initiatives/i1') {
  const { w, push } = openAppPage(bundle, server, `http://127.0.0.1:4000/index.html?label=main${hash}`, (w) => {
    // What the terminal needs of a browser that jsdom leaves out: it draws with the DOM, not a canvas.
    // A channel on the page's own timers, which end with the page (Node's ports would keep the test alive).
    w.MessageChannel = class {
      constructor() {
        const port = () => ({ onmessage: null, close() {} });
        this.port1 = port();
        this.port2 = port();
        this.port1.postMessage = (data) => w.setTimeout(() => this.port2.onmessage?.({ data }), 0);
        this.port2.postMessage = (data) => w.setTimeout(() => this.port1.onmessage?.({ data }), 0);
      }
    };
    w.HTMLCanvasElement.prototype.getContext = () => null;
    w.matchMedia ??= () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} });
  });
  const $ = (s) => w.document.querySelector(s);
  const click = async (el) => {
    el.dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
    await sleep(40);
  };
  const waitFor = async (find) => {
    for (let i = 0; i < 200 && !find(); i++) await sleep(10);
    return find();
  };
  const button = (scope, label) => [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  return { w, $, click, waitFor, push, button };
}

const callsOf = (server, command) => server.db.calls.filter((c) => c.command === command);
// What the terminal draws, row by row.
const drawn = (page) => page.$('[data-testid=initiative-shell] .xterm-rows')?.textContent ?? '';

async function opened(server) {
  const page = openPage(server);
  const open = await page.waitFor(() => page.$('.act[data-command=open_initiative_shell] button'));
  assert.ok(open, "the initiative's branch section offers the shell");
  await page.click(open);
  assert.deepEqual(callsOf(server, 'open_initiative_shell').map((c) => c.args), [
    { projectId: 'p1', initiativeId: 'i1', label: 'Faster sums', rows: 24, cols: 80 },
  ]);
  assert.ok(await page.waitFor(() => page.$('[data-testid=initiative-shell] .xterm-rows')), 'a live terminal is shown');
  return page;
}

test("the shell opens in the initiative's workspace and shows its own output alone", async () => {
  const server = backend();
  const page = await opened(server);
  assert.match(page.$('.initiative-shell').textContent, new RegExp(`A shell in ${WORKSPACE}`));
  assert.deepEqual(callsOf(server, 'shell_scrollback').map((c) => c.args), [{ shellId: 'sh-1' }], 'what it wrote so far is read once');
  assert.ok(await page.waitFor(() => drawn(page).includes('earlier$')), drawn(page));

  page.push('shell://output', { shellId: 'sh-2', data: 'STRAY-OUTPUT' });
  page.push('shell://output', { shellId: 'sh-1', data: 'own-output\r\n' });
  assert.ok(await page.waitFor(() => drawn(page).includes('own-output')), drawn(page));
  await sleep(50);
  assert.doesNotMatch(drawn(page), /STRAY-OUTPUT/, "another shell's output never lands here");

  page.push('shell://exit', { shellId: 'sh-2', reason: 'exited' });
  await sleep(50);
  assert.doesNotMatch(page.$('.initiative-shell').textContent, /The shell ended/, "another shell's end is not this one's");
  page.push('shell://exit', { shellId: 'sh-1', reason: 'exited' });
  assert.match((await page.waitFor(() => page.$('.initiative-shell [role=status]')))?.textContent ?? '', /The shell ended: exited/);
});

test('typing goes to the shell, and Close closes it and offers a new one', async () => {
  const server = backend();
  const page = await opened(server);
  const typing = page.$('[data-testid=initiative-shell] textarea');
  assert.ok(typing, 'the terminal takes keys');
  typing.dispatchEvent(new page.w.InputEvent('input', { data: 'ls', inputType: 'insertText', bubbles: true }));
  assert.deepEqual((await page.waitFor(() => callsOf(server, 'shell_input').at(-1)))?.args, { shellId: 'sh-1', data: 'ls' });
  assert.ok(callsOf(server, 'shell_resize').every((c) => c.args.shellId === 'sh-1'));

  assert.equal(callsOf(server, 'close_shell').length, 0);
  await page.click(page.button(page.$('.initiative-shell'), 'Close'));
  // The shell is closed as its terminal goes, once the page has drawn the change: waited for.
  await page.waitFor(() => callsOf(server, 'close_shell').length > 0);
  assert.deepEqual(callsOf(server, 'close_shell').map((c) => c.args), [{ shellId: 'sh-1' }]);
  assert.equal(page.$('.initiative-shell'), null, 'the terminal goes');
  assert.ok(page.$('.act[data-command=open_initiative_shell] button'), 'and a new shell can be opened');
});

test('leaving the page closes the shell it showed', async () => {
  const server = backend();
  const page = await opened(server);
  page.w.location.hash = '#/p/p1/initiatives';
  assert.deepEqual((await page.waitFor(() => (callsOf(server, 'close_shell').length ? callsOf(server, 'close_shell') : null)))?.map((c) => c.args), [
    { shellId: 'sh-1' },
  ]);
});
