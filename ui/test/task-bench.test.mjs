// A task's Workspace page in jsdom against a small stand-in for the program: its shell opened with
// the task's label, listed and shown again after the page comes back, moved to the person's own
// terminal and closed; its declared checks run all or by choice, their outcomes in the page's words,
// and stopped.
//
//   npm test
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appBundle, closeAppPages, openAppPage } from '../test-support/app-page.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const WORKTREE = '/data/workspaces/t1/app';
const LABEL = 'Task shell · t1';

function backend({ checks = [] } = {}) {
  const db = { calls: [], shells: [], release: null };
  const commands = {
    list_projects: () => [{ id: 'p1', name: 'Sums', key: 'SUM', repoPaths: ['/src/app'], archived: false, isCloud: false }],
    get_project: () => ({ id: 'p1', name: 'Sums', key: 'SUM', repoPaths: ['/src/app'], archived: false, isCloud: false }),
    get_task: () => ({ id: 't1', number: 1, title: 'Sum faster', state: 'in_progress' }),
    list_tasks: () => [],
    list_shells: () => db.shells,
    open_task_shell: (a) => {
      const s = { id: `sh-${db.shells.length + 1}`, cwd: WORKTREE, label: a.label };
      db.shells.push(s);
      return s;
    },
    close_shell: (a) => {
      db.shells = db.shells.filter((s) => s.id !== a.shellId);
      return null;
    },
    popout_shell: () => WORKTREE,
    shell_scrollback: () => '',
    shell_input: () => null,
    shell_resize: () => null,
    list_declared_checks: () => checks,
    run_task_checks: (a) =>
      (a.names ?? checks.map((c) => c.name)).map((name) => ({
        name, repo: 'app', command: 'x', exitCode: name === 'lint' ? 1 : 0, timedOut: false, stopped: false,
        durationMs: 2000, outputTail: '', commit: 'abcdef0123', dirty: false,
      })),
    stop_task_checks: () => false,
  };
  return { db, commands };
}

let bundle;
before(async () => {
  bundle = await appBundle();
});
after(closeAppPages);

function openPage(server) {
  const { w, push } = openAppPage(bundle, server, 'http://127.0.0.1:4000/index.html?label=main#/p/p1/t/t1/workspace', (w) => {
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
  return { w, $, click, waitFor, button, push };
}

const callsOf = (server, command) => server.db.calls.filter((c) => c.command === command);

test('the shell opens in the worktree under the task\u2019s label, outlives the page, and is shown again from the list', async () => {
  const server = backend();
  let page = openPage(server);
  const open = await page.waitFor(() => page.$('.task-shell .act[data-command=open_task_shell] button'));
  await page.click(open);
  assert.deepEqual(callsOf(server, 'open_task_shell').map((c) => c.args), [{ projectId: 'p1', taskId: 't1', label: LABEL, rows: 24, cols: 80 }]);
  assert.ok(await page.waitFor(() => page.$('.task-shell [data-testid=work-shell]')), 'its terminal is shown');
  assert.match(page.$('.task-shell .work-shell').textContent, new RegExp(`A shell in ${WORKTREE}`));

  await page.click(page.$('.task-shell .act[data-command=popout_shell] button'));
  assert.deepEqual(callsOf(server, 'popout_shell').map((c) => c.args), [{ projectId: 'p1', shellId: 'sh-1' }]);
  assert.equal(page.$('.task-shell .act[data-command=popout_shell] .act-result')?.textContent, `Opened ${WORKTREE} in your terminal application.`);

  // Another task's shell is not this task's.
  server.db.shells.push({ id: 'sh-9', cwd: '/data/workspaces/t2/app', label: 'Task shell · t2' });
  page.w.close();
  page = openPage(server);
  const show = await page.waitFor(() => page.button(page.$('.task-shell') ?? page.w.document.body, 'Show'));
  assert.equal(callsOf(server, 'close_shell').length, 0, 'leaving the page keeps the shell');
  assert.ok(show, 'the open shell is offered again');
  assert.equal(page.$('.task-shell .open-shells').querySelectorAll('li').length, 1, 'only this task\u2019s shells are listed');
  await page.click(show);
  assert.ok(await page.waitFor(() => page.$('.task-shell .work-shell[data-shell-id=sh-1]')));

  // A shell that ends is no longer listed, but its terminal stays on show to say so.
  server.db.shells = server.db.shells.filter((s) => s.id !== 'sh-1');
  page.push('shell://exit', { shellId: 'sh-1', reason: 'exited' });
  assert.match((await page.waitFor(() => page.$('.task-shell .work-shell [role=status]')))?.textContent ?? '', /The shell ended/);
  assert.ok(await page.waitFor(() => page.$('.task-shell .open-shells') === null), 'the list no longer offers it');
  assert.ok(page.$('.task-shell .work-shell[data-shell-id=sh-1]'), 'the ended shell stays shown');

  await page.click(page.button(page.$('.task-shell .work-shell'), 'Close'));
  assert.deepEqual(callsOf(server, 'close_shell').map((c) => c.args), [{ shellId: 'sh-1' }]);
  assert.ok(await page.waitFor(() => page.$('.task-shell .work-shell') === null && page.$('.task-shell .open-shells') === null), 'the pane and its entry go');
});

test('a refused shell says why beside its button', async () => {
  const server = backend();
  server.commands.open_task_shell = () => {
    throw new Error('this task has no workspace yet — Start it first to create its worktree');
  };
  const page = openPage(server);
  await page.click(await page.waitFor(() => page.$('.task-shell .act[data-command=open_task_shell] button')));
  assert.match((await page.waitFor(() => page.$('.task-shell .refusal')))?.textContent ?? '', /no workspace yet/);
  assert.equal(page.$('.task-shell .work-shell'), null);
});

test('the declared checks run all, or only the chosen ones, and say how each went; Stop says whether any ran', async () => {
  const checks = [
    { repo: 'app', name: 'tests', command: 'make test' },
    { repo: 'app', name: 'lint', command: 'make lint' },
  ];
  const server = backend({ checks });
  const page = openPage(server);
  const run = await page.waitFor(() => page.$('.task-checks .act[data-command=run_task_checks] button'));
  assert.equal(run.textContent.trim(), 'Run every check');
  await page.click(run);
  assert.deepEqual(callsOf(server, 'run_task_checks').at(-1).args, { projectId: 'p1', taskId: 't1', names: null });
  const said = () => [...page.$('.task-checks .act[data-command=run_task_checks]').querySelectorAll('.act-result li')].map((l) => l.textContent);
  assert.deepEqual(await page.waitFor(() => (said().length ? said() : null)), [
    '1 of 2 did not pass.',
    'tests in app passed in 2.0 s on abcdef01.',
    'lint in app failed (exit code 1) after 2.0 s on abcdef01.',
  ]);

  const boxes = page.$('.task-checks').querySelectorAll('input[type=checkbox]');
  await page.click(boxes[1]);
  assert.equal(run.textContent.trim(), 'Run this check');
  await page.click(run);
  assert.deepEqual(callsOf(server, 'run_task_checks').at(-1).args, { projectId: 'p1', taskId: 't1', names: ['lint'] });

  await page.click(page.$('.task-checks .act[data-command=stop_task_checks] button'));
  assert.deepEqual(callsOf(server, 'stop_task_checks').map((c) => c.args), [{ taskId: 't1' }]);
  assert.equal(page.$('.task-checks .act[data-command=stop_task_checks] .act-result')?.textContent, 'No check of this task was running.');
});

test('a project without declared checks says so and offers no run', async () => {
  const page = openPage(backend());
  assert.match((await page.waitFor(() => page.$('.task-checks p.muted')))?.textContent ?? '', /declares no checks/);
  assert.equal(page.$('.task-checks .act[data-command=run_task_checks]'), null);
});
