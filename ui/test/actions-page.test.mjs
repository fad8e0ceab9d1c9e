// The Actions page in jsdom against a small stand-in for the program's commands and events: a run
// launched with its parameters and branch, its log followed from the output events and read again
// once it ends, a run stopped, an agent's ask shown with its exact command and answered, and an
// action declared from the form with the program's refusal shown beside it.
//
//   npm test
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appBundle, closeAppPages, openAppPage } from '../test-support/app-page.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const REPO = '/src/greeter';
const act = (over) => ({
  id: 'a1', name: 'Greet', description: '', repo: REPO, command: "printf 'hello %s' '{{who}}'", mode: 'checkout', interactive: false,
  parameters: [{ name: 'who', label: 'Whom', default: 'world' }], confirm: false, env: [], timeoutSecs: null, position: 0, createdAt: 1, updatedAt: 1, ...over,
});
const runOf = (action, over) => ({
  id: 'r1', actionId: action.id, actionName: action.name, repo: REPO, mode: action.mode, command: action.command, commit: 'abc', branch: 'main', dirty: false,
  requestedBy: 'user', taskId: null, startedAt: 5_000, finishedAt: null, exitCode: null, timedOut: false, stopped: false, outputTail: '', ...over,
});

function backend() {
  const db = {
    actions: [act({}), act({ id: 'a2', name: 'Preview', mode: 'worktree', parameters: [], command: 'make preview' })],
    runs: [],
    asks: [],
    logs: {},
    calls: [],
    next: 0,
  };
  const commands = {
    list_projects: () => [{ id: 'p1', name: 'Greeter', key: 'GRT', repoPaths: [REPO], archived: false, isCloud: false }],
    get_project: () => ({ id: 'p1', name: 'Greeter', key: 'GRT', repoPaths: [REPO], archived: false, isCloud: false }),
    list_project_actions: () => db.actions,
    list_action_runs: () => db.runs,
    pending_action_requests: () => db.asks,
    action_launch_info: (a) =>
      db.actions.find((x) => x.id === a.actionId)?.mode === 'worktree'
        ? { dirty: false, running: null, branch: 'main', branches: ['main', 'dev'] }
        : { dirty: true, running: null, branch: 'main', branches: [] },
    run_project_action: (a) => {
      const action = db.actions.find((x) => x.id === a.actionId);
      const run = runOf(action, { id: `r${++db.next}`, branch: a.branch ?? 'main', startedAt: 5_000 + db.next });
      db.runs.unshift(run);
      return run;
    },
    read_action_run_log: (a) => db.logs[a.runId] ?? '',
    stop_action_run: () => true,
    resolve_action_request: (a) => {
      if (!a.approved) return null;
      const run = runOf(db.actions[0], { id: `r${++db.next}`, requestedBy: 'agent', command: "printf 'hello %s' 'agent'" });
      db.runs.unshift(run);
      return run;
    },
    upsert_project_action: (a) => {
      if (db.actions.some((x) => x.id !== a.action.id && x.name.toLowerCase() === a.action.name.trim().toLowerCase())) {
        throw `an action named "${a.action.name.trim()}" already exists in this project`;
      }
      const stored = { ...a.action, id: a.action.id || `a${db.actions.length + 1}`, position: db.actions.length };
      db.actions.push(stored);
      return stored;
    },
  };
  return { db, commands };
}

let bundle;
before(async () => {
  bundle = await appBundle();
});
after(closeAppPages);

function openPage(server, hash = '#/p/p1/actions') {
  const { w, push } = openAppPage(bundle, server, `http://127.0.0.1:4000/index.html?label=main${hash}`);
  const $ = (s) => w.document.querySelector(s);
  const $$ = (s) => [...w.document.querySelectorAll(s)];
  const input = async (el, v) => {
    el.value = v;
    el.dispatchEvent(new w.Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    await sleep(5);
  };
  const click = async (el) => {
    el.dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
    await sleep(40);
  };
  const waitFor = async (find) => {
    for (let i = 0; i < 100 && !find(); i++) await sleep(10);
    return find();
  };
  const item = (name) => $$('.action-item').find((li) => li.querySelector('.action-name')?.textContent === name);
  const button = (scope, label) => [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  return { w, $, $$, input, click, waitFor, push, item, button };
}

const callsOf = (server, command) => server.db.calls.filter((c) => c.command === command);

test('a run goes out with its parameters, and its log follows the output until the run ends', async () => {
  const server = backend();
  const page = openPage(server);
  const greet = await page.waitFor(() => page.item('Greet'));
  assert.ok(greet, 'the declared action is listed');
  assert.match((await page.waitFor(() => greet.querySelector('.launch-info')))?.textContent ?? '', /^The checkout is on main\. It has uncommitted changes\.$/);
  await page.click(page.button(greet, 'Run…'));
  await page.input(greet.querySelector('input[aria-label=Whom]'), 'walker');
  await page.click(greet.querySelector('.act[data-command=run_project_action] .act-row > button'));
  assert.deepEqual(callsOf(server, 'run_project_action').at(-1).args, { projectId: 'p1', actionId: 'a1', params: { who: 'walker' }, branch: null });

  const run = server.db.runs[0];
  page.push('actions://progress', { projectId: 'p1', phase: 'started', run });
  page.push('actions://output', { projectId: 'p1', runId: run.id, chunk: 'hello ' });
  // Output of another project's run with the same id never lands here.
  page.push('actions://output', { projectId: 'p2', runId: run.id, chunk: 'STRAY' });
  page.push('actions://output', { projectId: 'p1', runId: run.id, chunk: '\u001b[32mwalker\u001b[0m\r\n' });
  const log = await page.waitFor(() => (page.$('.action-log')?.textContent.includes('walker') ? page.$('.action-log') : null));
  assert.equal(log?.textContent, 'hello walker\n', 'escapes dropped, nothing from elsewhere');
  assert.equal(page.$('.action-run-view .run-outcome').textContent, 'running');
  assert.ok(page.$('.action-run-view .act[data-command=stop_action_run]'), 'a running run can be stopped');
  assert.equal(callsOf(server, 'read_action_run_log').length, 0, 'a run seen from its start needs no read');

  // Once it has ended, the file has every byte, and the log on show is read from it.
  server.db.logs[run.id] = 'hello walker\nfrom the file\n';
  const done = { ...run, finishedAt: 9_000, exitCode: 0 };
  server.db.runs[0] = done;
  page.push('actions://progress', { projectId: 'p1', phase: 'finished', run: done });
  await page.waitFor(() => page.$('.action-log')?.textContent.includes('from the file'));
  assert.equal(page.$('.action-run-view .run-outcome').textContent, 'succeeded');
  assert.deepEqual(callsOf(server, 'read_action_run_log').map((c) => c.args), [{ runId: run.id }]);
  assert.equal(page.$('.action-run-view .act[data-command=stop_action_run]'), null, 'an ended run has no Stop');
  assert.match(page.item('Greet').textContent, /Last run: succeeded/);
});

test('a worktree run goes out with the chosen branch, and a running run is stopped by its id', async () => {
  const server = backend();
  const page = openPage(server);
  const preview = await page.waitFor(() => page.item('Preview'));
  await page.click(page.button(preview, 'Run…'));
  const pick = await page.waitFor(() => (preview.querySelectorAll('select[aria-label=Branch] option').length === 2 ? preview.querySelector('select[aria-label=Branch]') : null));
  assert.deepEqual([...pick.options].map((o) => o.textContent), ['main (the default)', 'dev']);
  await page.input(pick, 'dev');
  await page.click(preview.querySelector('.act[data-command=run_project_action] .act-row > button'));
  const sent = callsOf(server, 'run_project_action').at(-1).args;
  assert.deepEqual([sent.params, sent.branch], [{}, 'dev']);
  await page.waitFor(() => page.$('.action-run-view'));
  await page.click(page.$('.action-run-view .act[data-command=stop_action_run] .act-row > button'));
  assert.deepEqual(callsOf(server, 'stop_action_run').map((c) => c.args), [{ runId: server.db.runs[0].id }]);
  // The stop shows at once, though the run's record still says it runs.
  assert.equal(page.$('.action-run-view .run-outcome').textContent, 'stopping');
});

test("an agent's ask shows the exact command, and answering it runs it or lets it go", async () => {
  const server = backend();
  const page = openPage(server);
  await page.waitFor(() => page.item('Greet'));
  assert.equal(page.$('.action-asks'), null, 'no asks, no section');
  const ask = (id, who, kind = 'pending') => ({
    id, projectId: 'p1', actionId: 'a1', actionName: 'Greet', command: `printf 'hello %s' '${who}'; rm -rf "$HOME/<b>x</b>"`,
    params: { who }, branch: null, createdAt: id === 'q1' ? 10 : 20, status: { kind },
    env: who === 'agent' ? [{ name: 'PATH', value: '/tmp/agent-bin:$PATH' }, { name: 'MODE', value: '<i>fast</i>' }] : [], mode: 'checkout', repo: '/src/greeter',
  });
  page.push('actions://request', { projectId: 'p1', request: ask('q2', 'nobody') });
  page.push('actions://request', { projectId: 'p1', request: ask('q1', 'agent') });
  page.push('actions://request', { projectId: 'p2', request: ask('q3', 'elsewhere') });
  const asks = await page.waitFor(() => (page.$$('.action-ask').length === 2 ? page.$$('.action-ask') : null));
  assert.ok(asks, 'two asks of this project are shown');
  assert.equal(asks[0].querySelector('.ask-command').textContent, `printf 'hello %s' 'agent'; rm -rf "$HOME/<b>x</b>"`, 'oldest first, the command as text');
  assert.equal(asks[0].querySelectorAll('b').length, 0);
  assert.equal(asks[0].querySelector('.ask-params').textContent, 'who = agent');
  assert.equal(asks[0].querySelector('.ask-where').textContent, "in /src/greeter, in the repository's own checkout", 'where it would run');
  assert.equal(asks[0].querySelector('.ask-env').textContent, 'PATH=/tmp/agent-bin:$PATH\nMODE=<i>fast</i>', 'every variable it would set, as text');
  assert.equal(asks[0].querySelectorAll('i').length, 0);
  assert.equal(asks[1].querySelector('.ask-env').textContent, 'with no variables of its own');

  await page.click(asks[0].querySelector('.act[data-command=resolve_action_request] .act-row > button'));
  assert.deepEqual(callsOf(server, 'resolve_action_request').at(-1).args, { requestId: 'q1', approved: true });
  assert.match((await page.waitFor(() => page.$('.action-run-view')))?.textContent ?? '', /asked by an agent/, 'the approved run is put on show');
  page.push('actions://request', { projectId: 'p1', request: { ...ask('q1', 'agent'), status: { kind: 'launched', runId: 'r1' } } });
  await page.waitFor(() => page.$$('.action-ask').length === 1);
  const left = page.$$('.action-ask');
  assert.equal(left.length, 1, 'a launched ask leaves the list');
  const deny = [...left[0].querySelectorAll('.act[data-command=resolve_action_request]')].find((a) => a.textContent.includes('Deny'));
  await page.click(deny.querySelector('.act-row > button'));
  assert.deepEqual(callsOf(server, 'resolve_action_request').at(-1).args, { requestId: 'q2', approved: false });
});

test('an action is declared from the form, and a refusal is shown beside it', async () => {
  const server = backend();
  const page = openPage(server);
  await page.waitFor(() => page.item('Greet'));
  await page.click(page.$('button.new-action'));
  const form = page.$('form.action-editor');
  await page.input(form.querySelector('input[aria-label=Name]'), 'greet');
  await page.input(form.querySelector('textarea[aria-label=Command]'), 'make {{target}}');
  assert.match(form.textContent, /No parameter is declared for \{\{target\}\}/);
  await page.click(page.button(form, 'Add a parameter'));
  await page.input(form.querySelector('input[aria-label="Parameter name"]'), 'target');
  await page.input(form.querySelector('textarea[aria-label=Environment]'), 'CI=1\nBROKEN');
  assert.ok(page.button(form, 'Save action').disabled, 'a malformed environment line keeps it from being sent');
  await page.input(form.querySelector('textarea[aria-label=Environment]'), 'CI=1');
  form.dispatchEvent(new page.w.Event('submit', { bubbles: true, cancelable: true }));
  await sleep(40);
  // The program's words, as the page writes its own sentences.
  assert.equal(form.querySelector('.refusal').textContent, 'An action named "greet" already exists in this project.');
  const sent = callsOf(server, 'upsert_project_action').at(-1).args;
  assert.equal(sent.projectId, 'p1');
  assert.deepEqual([sent.action.id, sent.action.repo, sent.action.parameters, sent.action.env], ['', REPO, [{ name: 'target' }], [{ name: 'CI', value: '1' }]]);

  await page.input(form.querySelector('input[aria-label=Name]'), 'Build');
  form.dispatchEvent(new page.w.Event('submit', { bubbles: true, cancelable: true }));
  await sleep(40);
  assert.equal(page.$('form.action-editor'), null, 'a saved action closes the form');
  assert.ok(await page.waitFor(() => page.item('Build')), 'and is listed');
});

test("a task's More page runs a worktree action in the task's worktree and shows its last run here", async () => {
  const server = backend();
  const task = {
    id: 't1', number: 4, title: 'Polish the greeting', description: '', state: 'in_progress', priority: 'none', parentId: null, dependsOn: [], blockedBy: [],
    labels: [], codeRefs: [], comments: [], attachments: [], childCount: 0, numberPending: false, attentionReason: null, createdAt: 1, updatedAt: 1,
  };
  server.db.actions.push(act({ id: 'a3', name: 'Lint', mode: 'worktree', parameters: [{ name: 'dir', label: 'Folder', default: 'src', required: true }], command: 'lint {{dir}}' }));
  Object.assign(server.commands, {
    get_task: () => task,
    task_actions: () => server.db.actions.filter((a) => a.mode === 'worktree'),
    list_task_action_runs: () => server.db.runs.filter((r) => r.taskId === 't1'),
    run_task_action: (a) => {
      if (a.actionId === 'a2') throw 'the task has no worktree in /src/greeter yet \u2014 start it first';
      const action = server.db.actions.find((x) => x.id === a.actionId);
      const run = runOf(action, { id: `r${++server.db.next}`, taskId: a.taskId, branch: 'grt-4' });
      server.db.runs.unshift(run);
      return run;
    },
  });
  const page = openPage(server, `#${'/p/p1/t/t1/more'}`);
  const listed = await page.waitFor(() => (page.$$('.task-action').length === 2 ? page.$$('.task-action') : null));
  assert.deepEqual(listed.map((li) => li.querySelector('.action-name').textContent), ['Preview', 'Lint'], 'only the worktree actions');
  const lint = listed[1];
  assert.equal(lint.querySelector('input[aria-label=Folder]').value, 'src');
  await page.input(lint.querySelector('input[aria-label=Folder]'), 'lib');
  await page.click(lint.querySelector('.act[data-command=run_task_action] .act-row > button'));
  assert.deepEqual(callsOf(server, 'run_task_action').at(-1).args, { projectId: 'p1', taskId: 't1', actionId: 'a3', params: { dir: 'lib' } });
  assert.match((await page.waitFor(() => lint.querySelector('.task-action-run .run-outcome')))?.textContent ?? '', /running/i);

  // The run ends elsewhere: its end reaches this page and shows what it wrote.
  const run = server.db.runs[0];
  page.push('actions://progress', { projectId: 'p1', phase: 'finished', run: { ...run, finishedAt: 9_000, exitCode: 0, outputTail: 'linted 3 files\n' } });
  assert.equal((await page.waitFor(() => lint.querySelector('.task-action-run pre.action-log')))?.textContent, 'linted 3 files\n');
  assert.doesNotMatch(lint.querySelector('.run-outcome').textContent, /running/i);

  // A refusal stands beside the action it came from, in the program's words.
  const preview = listed[0];
  await page.click(preview.querySelector('.act[data-command=run_task_action] .act-row > button'));
  assert.match((await page.waitFor(() => preview.querySelector('.act[data-command=run_task_action] .refusal')))?.textContent ?? '', /has no worktree in \/src\/greeter yet/);
  assert.equal(preview.querySelector('.task-action-run'), null);
});
