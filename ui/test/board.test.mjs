// The interface's own behaviour, without a browser or the program: the bundle runs in jsdom
// against a small in-memory stand-in for the commands, and the checks read the rendered page.
//
//   npm test
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appBundle, closeAppPages, openAppPage } from '../test-support/app-page.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- The stand-in for the program's commands ---------------------------------------------------

function backend() {
  const db = { projects: [], tasks: new Map(), labels: [], next: 0, calls: [], streams: [] };
  let clock = 1_000;
  const tick = () => ++clock;
  const makeTask = (title, parentId = null) => {
    db.next++;
    return {
      id: `t${db.next}`, number: db.next, title, description: '', state: 'backlog', priority: 'none', parentId,
      dependsOn: [], blockedBy: [], labels: [], codeRefs: [], comments: [], attachments: [], childCount: 0,
      numberPending: false, attentionReason: null, createdAt: tick(), updatedAt: clock,
    };
  };
  const edit = (taskId, change) => {
    const t = db.tasks.get(taskId);
    if (!t) throw `task not found: ${taskId}`;
    change(t);
    t.updatedAt = tick();
    return t;
  };
  const commands = {
    list_projects: () => db.projects,
    // This computer, not set up as a runner: the Agents page's runner section.
    local_runner_snapshot: () => ({
      configPath: '/home/me/.config/calvorine/self-hosted.json', paired: false, machine: null, claudeSignedIn: false,
      claudeTokenPath: '/home/me/.config/calvorine/claude-token', binary: null, cloudMachine: false, claudeCli: null,
      computerName: 'box', service: { manager: 'systemd', installed: false, loaded: false, pid: null, lastExit: null },
      status: null, live: false, outdated: false, sessions: [], logPath: null,
    }),
    create_project: (a) => {
      if (server.refuseKey) throw server.refuseKey;
      if (!/^[A-Za-z]{2,10}$/.test(a.key.trim())) throw `invalid project key: ${a.key}`;
      const p = { id: `p${db.projects.length + 1}`, name: a.name, key: a.key.trim().toUpperCase(), repoPaths: a.repoPaths, archived: false, isCloud: false };
      db.projects.push(p);
      return p;
    },
    get_project: (a) => {
      const p = db.projects.find((x) => x.id === a.projectId);
      if (!p) throw `project not found: ${a.projectId}`;
      return p;
    },
    list_tasks: () => [...db.tasks.values()].filter((t) => !t.parentId),
    list_labels: () => db.labels,
    create_label: (a) => {
      const l = { id: `l${db.labels.length + 1}`, name: a.name.trim(), color: a.color };
      db.labels.push(l);
      return l;
    },
    create_task: (a) => {
      const t = makeTask(a.title, a.parentId ?? null);
      db.tasks.set(t.id, t);
      return t;
    },
    get_task: (a) => {
      const t = db.tasks.get(a.taskId);
      if (!t) throw `task not found: ${a.taskId}`;
      return t;
    },
    change_state: (a) => {
      if (a.newState === 'done') throw 'this task still has an agent at work — stop it first';
      return edit(a.taskId, (t) => (t.state = a.newState));
    },
    add_label: (a) => edit(a.taskId, (t) => t.labels.push(a.label)),
    add_comment: (a) =>
      edit(a.taskId, (t) => t.comments.push({ id: `c${tick()}`, body: a.body, author: { kind: 'user' }, createdAt: clock })),
    set_description: (a) =>
      edit(a.taskId, (t) => {
        t.description = a.description;
        t.descriptionEdit = { hlc: { wall: clock + 1, counter: 0 }, replicaId: 'r1', authorUserId: null, at: clock + 1 };
      }),
    set_priority: (a) => edit(a.taskId, (t) => (t.priority = a.priority)),
    // Nothing to take back: the task as it is, unchanged.
    undo_edit: (a) => db.tasks.get(a.taskId),
    list_events: () => [],
    task_dependencies: () => ({ dependsOn: [], blocks: [], upstream: [], requestedBy: null }),
    list_subtasks: () => [],
    list_harnesses: () => [
      { id: 'claude', name: 'Claude', installed: true, isDefault: true, modelAliases: [{ id: 'opus', label: 'Opus' }],
        effortLevels: [{ id: 'low', label: 'Low' }, { id: 'high', label: 'High' }] },
      { id: 'pi', name: 'Pi', installed: false, isDefault: false, modelAliases: [], effortLevels: [] },
    ],
    // The program's own catalogue: its models join the aliases, the one both name offered once.
    list_ai_models: (a) => ({
      harness: a.harness, provider: 'anthropic', fetchedAt: 1, error: null,
      models: [{ id: 'opus', displayName: 'Opus' }, { id: 'claude-sonnet-5-6', displayName: 'Claude Sonnet 5.6' }],
    }),
    resolve_circuit_step: (a) => {
      const t = db.tasks.get(a.taskId);
      const sr = t.run.steps.find((x) => x.id === a.stepRunId);
      sr.status = 'succeeded';
      sr.port = a.approved ? 'approved' : 'rejected';
      t.updatedAt += 1;
      return t;
    },
    start_task: () => {
      throw 'this task has no repository to work in — add one to the project first';
    },
    // The program keeps the agents its last exit cut off until they are taken up.
    reconcile_project: () => ({ reconciled: 0, interrupted: db.interrupted ?? [] }),
    resume_task: (a) => {
      db.interrupted = (db.interrupted ?? []).filter((x) => x.taskId !== a.taskId);
      return edit(a.taskId, (t) => (t.state = 'in_progress'));
    },
    search_tasks: (a) =>
      [...db.tasks.values()].filter((t) => t.title.includes(a.query)).map((t) => ({ taskId: t.id, number: t.number, title: t.title, state: t.state, score: 1 })),
  };
  const server = { db, commands, makeTask };
  return server;
}

// ---- The page ------------------------------------------------------------------------------------

let bundle;
before(async () => {
  bundle = await appBundle();
});
after(closeAppPages);

function openPage(server, url = 'http://127.0.0.1:4000/index.html?label=main') {
  // The event stream, read by the page with fetch: a body the test writes SSE frames into.
  const { w, stream, pushSplit: push } = openAppPage(bundle, server, url);
  const $ = (s) => w.document.querySelector(s);
  const $$ = (s) => [...w.document.querySelectorAll(s)];
  const type = async (el, v) => {
    el.value = v;
    el.dispatchEvent(new w.Event('input', { bubbles: true }));
    await sleep(5);
  };
  const submit = async (form) => {
    form.dispatchEvent(new w.Event('submit', { bubbles: true, cancelable: true }));
    await sleep(30);
  };
  const click = async (el) => {
    el.dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
    await sleep(30);
  };
  const waitFor = async (selector) => {
    for (let i = 0; i < 100 && !w.document.querySelector(selector); i++) await sleep(10);
    return w.document.querySelector(selector);
  };
  return { w, $, $$, type, submit, click, push, waitFor, stream };
}

async function boardWithProject(server) {
  const page = openPage(server);
  await sleep(30);
  await page.type(page.$$('.create-project input')[0], 'Demo');
  await page.type(page.$$('.create-project input')[1], 'dem');
  await page.submit(page.$('.create-project'));
  await page.waitFor('.board[data-board-ready]');
  return page;
}

// ---- Checks --------------------------------------------------------------------------------------

test('a project is created from the list and its board opens', async () => {
  const server = backend();
  const page = openPage(server);
  await sleep(30);
  assert.match(page.$('main').textContent, /No projects yet/);
  await page.type(page.$$('.create-project input')[0], 'Demo');
  await page.type(page.$$('.create-project input')[1], 'x');
  await page.submit(page.$('.create-project'));
  // The form says the rule next to the key and sends nothing the rule refuses.
  assert.match(page.$('#project-key-error').textContent, /2 to 10 letters/);
  assert.equal(server.db.calls.filter((c) => c.command === 'create_project').length, 0);
  // The program's own refusal lands next to the field too.
  await page.type(page.$$('.create-project input')[1], 'ok');
  server.refuseKey = 'database error: UNIQUE constraint failed: projects.key';
  server.db.projects.push({ id: 'p0', name: 'Made elsewhere', key: 'OK', repoPaths: [], archived: false, isCloud: false });
  await page.submit(page.$('.create-project'));
  assert.match(page.$('#project-key-error').textContent, /already used by the project “Made elsewhere”/);
  server.db.projects.pop();
  delete server.refuseKey;
  await page.type(page.$$('.create-project input')[1], 'dem');
  await page.submit(page.$('.create-project'));
  assert.equal(page.w.location.hash, '#/p/p1');
  assert.ok(await page.waitFor('.board[data-board-ready]'));
  assert.match(page.$('.board-header h1').textContent, /DEM\s+Demo/);
  assert.deepEqual(server.db.calls.filter((c) => c.command === 'create_project').at(-1).args, { name: 'Demo', key: 'dem', repoPaths: [] });
  assert.ok(server.db.calls.every((c) => c.window === 'main'));
});

test('text from elsewhere is shown as text, never as markup', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  const title = '<img src=x onerror="window.hacked=1"> first';
  await page.type(page.$('.new-task input'), title);
  await page.submit(page.$('.new-task'));
  const card = page.$('.column[data-state=backlog] .card');
  assert.match(card.textContent, /DEM-1/);
  assert.equal(card.querySelector('.card-title').textContent, title);
  assert.equal(page.$$('img').length, 0);

  await page.click(card);
  await page.type(page.$('.comment-form textarea'), '<script>window.hacked=1</script> **hi**');
  await page.submit(page.$('.comment-form'));
  assert.equal(page.$('.comment-body').textContent, '<script>window.hacked=1</script> **hi**');
  assert.equal(page.$$('.comment-body script').length, 0);
  assert.equal(page.w.hacked, undefined);
});

test('a pushed update refetches only that task, once per burst', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  for (const t of ['one', 'two']) {
    await page.type(page.$('.new-task input'), t);
    await page.submit(page.$('.new-task'));
  }
  server.db.tasks.get('t1').title = 'renamed on another machine';
  server.db.tasks.get('t1').updatedAt += 100;
  const before = server.db.calls.length;
  page.push('task://updated', { projectId: 'p1', taskId: 't1' });
  page.push('task://updated', { projectId: 'p1', taskId: 't1' });
  page.push('task://updated', { projectId: 'other', taskId: 't2' });
  await sleep(120);
  assert.deepEqual(
    server.db.calls.slice(before).map((c) => [c.command, c.args.taskId]),
    [['get_task', 't1']],
  );
  assert.ok(page.$$('.card-title').some((e) => e.textContent === 'renamed on another machine'));

  // A task deleted elsewhere leaves the board.
  server.db.tasks.delete('t2');
  page.push('task://updated', { projectId: 'p1', taskId: 't2' });
  await sleep(120);
  assert.equal(page.$$('.card').length, 1);
  assert.equal(page.$('.failures'), null);
});

test('moving a task answers with the new column or the refusal text', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  await page.type(page.$('.new-task input'), 'movable');
  await page.submit(page.$('.new-task'));
  const menuItem = async (name) => {
    await page.click(page.$('.card .card-menu-button'));
    await page.click(page.$$('.move-menu button').find((b) => b.textContent === name));
  };
  await menuItem('In progress');
  assert.ok(page.$('.column[data-state=in_progress] .card'));
  assert.equal(page.$('.column[data-state=backlog] .card'), null);
  assert.deepEqual(server.db.calls.at(-1).args, { projectId: 'p1', taskId: 't1', newState: 'in_progress' });

  await menuItem('Done');
  assert.match(page.$('.failures').textContent, /DEM-1 was not moved to Done: this task still has an agent at work — stop it first/);
  assert.ok(page.$('.column[data-state=in_progress] .card'));

  // In the panel the refusal stands next to the field, which goes back to the stored state.
  await page.click(page.$('.card'));
  const select = page.$('.task-panel .fields select');
  select.value = 'done';
  select.dispatchEvent(new page.w.Event('change', { bubbles: true }));
  await sleep(40);
  assert.match(page.$('.task-panel .field-error').textContent, /stop it first/);
  assert.equal(page.$('.task-panel .fields select').value, 'in_progress');
});

test('labels filter the board; search narrows it to the hits', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  for (const t of ['alpha bug', 'beta feature', 'gamma bug']) {
    await page.type(page.$('.new-task input'), t);
    await page.submit(page.$('.new-task'));
  }
  await page.click(page.$$('.card').find((c) => c.textContent.includes('alpha')));
  await page.type(page.$('.task-panel input[aria-label="Add a label"]'), 'Bug');
  await page.submit(page.$('.task-panel .section .inline-form'));
  assert.deepEqual(server.db.tasks.get('t1').labels, ['Bug']);
  assert.equal(server.db.labels[0].name, 'Bug');
  await sleep(30);

  const select = page.$('select[aria-label="Filter by label"]');
  select.value = 'Bug';
  select.dispatchEvent(new page.w.Event('change', { bubbles: true }));
  await sleep(30);
  assert.deepEqual(page.$$('.card-title').map((e) => e.textContent), ['alpha bug']);
  select.value = '';
  select.dispatchEvent(new page.w.Event('change', { bubbles: true }));
  await sleep(30);

  await page.type(page.$('input[aria-label="Search tasks"]'), 'bug');
  await sleep(350);
  assert.deepEqual(page.$$('.card-title').map((e) => e.textContent).sort(), ['alpha bug', 'gamma bug']);
  assert.equal(server.db.calls.filter((c) => c.command === 'search_tasks').length, 1);
});

test('a column of thousands renders only the cards in view', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  for (let i = 0; i < 3000; i++) {
    const t = server.makeTask(`bulk ${i}`);
    server.db.tasks.set(t.id, t);
  }
  page.w.location.hash = '#/';
  await sleep(30);
  page.w.location.hash = '#/p/p1';
  await sleep(200);
  assert.equal(page.$('.column[data-state=backlog] .count').textContent, '3000');
  assert.ok(page.$$('.card').length < 100, `${page.$$('.card').length} cards in the page`);
  const spacer = page.$('.column[data-state=backlog] .column-spacer');
  assert.equal(spacer.style.height, `${3000 * 100}px`);
});

test('the launch token moves from the address into this tab and onto every request', async () => {
  const server = backend();
  const page = openPage(server, 'http://127.0.0.1:4000/index.html?label=main#token=00ff3a');
  await sleep(40);
  assert.equal(page.w.location.hash, '');
  assert.equal(page.w.location.href, 'http://127.0.0.1:4000/index.html?label=main');
  assert.equal(page.w.sessionStorage.getItem('calvorine_token'), '00ff3a');
  assert.ok(server.db.calls.length > 0);
  assert.ok(server.db.calls.every((c) => c.token === '00ff3a'), JSON.stringify(server.db.calls.map((c) => c.token)));
  assert.ok(server.db.streams.length >= 1);
  assert.ok(server.db.streams.every((s) => s.headers['X-Calvorine-Token'] === '00ff3a'));
  // A route in the fragment survives the hand-over.
  const routed = openPage(server, 'http://127.0.0.1:4000/index.html?label=main#/p/p9&token=77');
  await sleep(20);
  assert.equal(routed.w.location.hash, '#/p/p9');
});

test('a refused session says what to do and stops reconnecting', async () => {
  const server = backend();
  const page = openPage(server);
  assert.ok(await page.waitFor('.project-list, main p.muted:not(:empty)'));
  await sleep(30);
  assert.match(page.$('main').textContent, /No projects yet/);
  server.refuse = true;
  // The program restarted: the stream ends, and the reconnect is refused.
  page.stream.controller.close();
  await sleep(600);
  const lost = page.$('.session-lost');
  assert.ok(lost, page.w.document.body.textContent);
  assert.match(lost.textContent, /lost its session with Calvorine/);
  assert.match(lost.textContent, /Calvorine window main: http:\/\//);
  const tries = server.db.streams.length;
  await sleep(1200);
  assert.equal(server.db.streams.length, tries, 'no reconnect after a refusal');
});

test('an edit stored elsewhere while the description is edited is shown and the person chooses', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  await page.type(page.$('.new-task input'), 'shared');
  await page.submit(page.$('.new-task'));
  await page.click(page.$('.card'));
  await page.click(page.$('.task-panel button[aria-label="Edit the description"]'));
  const area = page.$('.task-panel textarea[aria-label=Description]');
  await page.type(area, 'mine');
  // Another page stores its text; this page hears of it while still editing.
  server.commands.set_description({ taskId: 't1', description: 'theirs' });
  page.push('task://updated', { projectId: 'p1', taskId: 't1' });
  assert.ok(await page.waitFor('.task-panel .conflict'));
  assert.match(page.$('.task-panel .conflict').textContent, /theirs/);
  assert.equal(page.$('.task-panel textarea[aria-label=Description]').value, 'mine');
  // Neither leaving the field nor Save overwrites the newer text while the choice is open.
  area.dispatchEvent(new page.w.FocusEvent('blur'));
  await page.click([...page.$$('.description button')].find((b) => b.textContent === 'Save'));
  await sleep(40);
  assert.equal(server.db.tasks.get('t1').description, 'theirs');
  await page.click([...page.$$('.conflict button')].find((b) => b.textContent === 'Keep my text'));
  await sleep(40);
  assert.equal(server.db.tasks.get('t1').description, 'mine');
  assert.equal(page.$('.task-panel .conflict'), null);
});

test('the description is drawn as Markdown, its HTML as text; Cancel keeps the stored text', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  await page.type(page.$('.new-task input'), 'described');
  await page.submit(page.$('.new-task'));
  await page.click(page.$('.card'));
  assert.equal(page.$('.task-panel .description-empty')?.textContent, 'No description');
  const edit = async (text) => {
    await page.click(page.$('.task-panel button[aria-label="Edit the description"]'));
    await page.type(page.$('.task-panel textarea[aria-label=Description]'), text);
  };
  const button = (label) => [...page.$$('.description button')].find((b) => b.textContent === label);
  await edit('**bold** and `code` <b onclick="x()">raw</b>\n\n- one\n- two');
  await page.click(button('Save'));
  assert.ok(await page.waitFor('.task-panel .description-text strong'));
  const drawn = page.$('.task-panel .description-text');
  assert.equal(drawn.querySelector('strong').textContent, 'bold');
  assert.equal(drawn.querySelector('code').textContent, 'code');
  assert.equal(drawn.querySelectorAll('li').length, 2);
  assert.equal(drawn.querySelector('b, [onclick]'), null);
  assert.match(drawn.textContent, /<b onclick="x\(\)">raw<\/b>/);
  assert.equal(page.$('.task-panel textarea[aria-label=Description]'), null, 'saving ends the edit mode');

  await edit('dropped');
  await page.click(button('Cancel'));
  await sleep(20);
  assert.match(server.db.tasks.get('t1').description, /^\*\*bold\*\*/);
  assert.equal(page.$('.task-panel .description-text strong')?.textContent, 'bold');
});

test('undo with nothing to undo says so; Escape closes the menu over the panel first', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  for (const t of ['one', 'two']) {
    await page.type(page.$('.new-task input'), t);
    await page.submit(page.$('.new-task'));
  }
  await page.click(page.$('.card'));
  await page.click([...page.$$('.task-panel button')].find((b) => b.textContent === 'Undo'));
  assert.equal(page.$('.task-panel .undo-note')?.textContent, 'Nothing to undo');

  await page.click(page.$$('.card .card-menu-button')[1]);
  assert.ok(page.$('.move-menu'));
  const esc = () => page.w.dispatchEvent(new page.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  esc();
  await sleep(30);
  assert.equal(page.$('.move-menu'), null);
  assert.ok(page.$('.task-panel'), 'the panel stays while a menu above it closes');
  esc();
  await sleep(30);
  assert.equal(page.$('.task-panel'), null);
});

test('search shows the hits in their ranked order with snippets, says when the cap cut them, and when none match', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  for (let i = 0; i < 3; i++) {
    const t = server.makeTask(`item ${i}`);
    t.priority = i === 2 ? 'none' : 'urgent';
    server.db.tasks.set(t.id, t);
  }
  // The search ranks the low-priority task first; the board's own order must not win.
  server.commands.search_tasks = (a) => {
    const ranked = ['t3', 't1', 't2'].map((id) => {
      const t = server.db.tasks.get(id);
      return { taskId: id, number: t.number, title: t.title, state: t.state, score: 1, snippet: `…${t.title}…`,
        matches: [{ field: 'title', spans: [{ text: 'item', hit: true }, { text: ` ${t.number - 1}`, hit: false }] }] };
    });
    return a.query === 'none' ? [] : a.query === 'many' ? Array.from({ length: a.limit }, (_, i) => ({ ...ranked[i % 3], taskId: `x${i}` })) : ranked;
  };
  await page.type(page.$('input[aria-label="Search tasks"]'), 'item');
  assert.ok(await page.waitFor('.results[data-results-ready]'));
  assert.deepEqual(page.$$('.result .card-title').map((e) => e.textContent), ['item 2', 'item 0', 'item 1']);
  assert.equal(page.$('.result .snippet mark').textContent, 'item');
  assert.match(page.$('.results-count').textContent, /3 tasks match/);
  const asked = server.db.calls.filter((c) => c.command === 'search_tasks').at(-1).args;
  await page.type(page.$('input[aria-label="Search tasks"]'), 'many');
  await sleep(350);
  assert.equal(page.$$('.result').length, asked.limit - 1);
  assert.match(page.$('.results-count').textContent, /more tasks match/);
  await page.type(page.$('input[aria-label="Search tasks"]'), 'none');
  await sleep(350);
  assert.match(page.$('.no-match').textContent, /No tasks match “none”/);
});

test('the search says whether it matches by meaning as the program reports its vector leg', async () => {
  for (const [line, byMeaning, words] of [
    ['vector search: off — no model installed', 'false', /^Matched by words only \(vector search: off — no model installed\)$/],
    ['vector search: static-256 from /models/m', 'true', /^Matched by words and by meaning \(vector search: static-256 from \/models\/m\)$/],
  ]) {
    const server = backend();
    server.commands.search_vector_status = () => line;
    const page = await boardWithProject(server);
    const t = server.makeTask('find me');
    server.db.tasks.set(t.id, t);
    await page.type(page.$('input[aria-label="Search tasks"]'), 'find');
    assert.ok(await page.waitFor('.results[data-results-ready] .search-legs'));
    assert.equal(page.$('.search-legs').dataset.byMeaning, byMeaning);
    assert.match(page.$('.search-legs').textContent, words);
    // Asked once, not with every search typed.
    await page.type(page.$('input[aria-label="Search tasks"]'), 'find me');
    await sleep(350);
    assert.equal(server.db.calls.filter((c) => c.command === 'search_vector_status').length, 1);
  }
});

test('j and k move between tasks; Start refuses in words; a Case is Markdown without live markup', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  for (const t of ['first', 'second']) {
    await page.type(page.$('.new-task input'), t);
    await page.submit(page.$('.new-task'));
  }
  await page.click(page.$$('.card').find((c) => /first/.test(c.textContent)));
  await sleep(30);
  const shown = () => page.$('.task-panel .task-number')?.textContent ?? '';
  // Waits (a loaded machine is slow) until the panel shows `name`, or gives up after two seconds.
  const until = async (name) => {
    for (let i = 0; i < 100 && !shown().includes(name); i++) await sleep(20);
    return shown();
  };
  const key = (k, target = page.w.document.body) =>
    target.dispatchEvent(new page.w.KeyboardEvent('keydown', { key: k, bubbles: true }));
  assert.match(await until('DEM-1'), /DEM-1/);
  key('j');
  assert.match(await until('DEM-2'), /DEM-2/);
  key('k');
  assert.match(await until('DEM-1'), /DEM-1/);
  // Typing a "j" into a field is typing, not moving.
  key('j', page.$('.comment-form textarea'));
  await sleep(100);
  assert.match(shown(), /DEM-1/);

  // The installed programs are offered; one that is not installed cannot be chosen.
  const options = page.$$('.agent-controls select[aria-label="Agent program"] option');
  assert.deepEqual(options.map((o) => [o.value, o.disabled]), [['', false], ['claude', false], ['pi', true]]);
  // The default program's effort levels and model aliases are offered with it.
  assert.deepEqual(page.$$('.agent-controls select[aria-label="Effort"] option').map((o) => o.value), ['', 'low', 'high']);
  assert.deepEqual(page.$$('.agent-controls datalist option').map((o) => o.value), ['opus', 'claude-sonnet-5-6']);
  await page.click(page.$('.agent-controls button.primary'));
  await sleep(30);
  assert.match(page.$('.agent-controls .refusal').textContent, /no repository to work in/);

  // A Case filed by an agent: Markdown is rendered, markup that could run is not.
  server.db.tasks.get('t1').state = 'in_review';
  server.db.tasks.get('t1').caseRevisions = [
    { id: 'c1', number: 1, need: 'A **greeting** file', approach: '<img src=x onerror="window.hacked=1"><script>window.hacked=2</script>wrote it',
      implications: '', superseded: false, submittedAt: 5 },
  ];
  server.db.tasks.get('t1').updatedAt += 100;
  page.push('task://updated', { projectId: 'p1', taskId: 't1' });
  await sleep(150);
  const filed = page.$('.review .case');
  assert.ok(filed, 'the case is shown');
  assert.equal(filed.querySelector('strong')?.textContent, 'greeting');
  assert.equal(filed.querySelectorAll('script, img').length, 0);
  assert.match(filed.textContent, /wrote it/);
  assert.equal(page.w.hacked, undefined);

  // The run's question to the person: shown as waiting, answered with the step run's id.
  const t1 = server.db.tasks.get('t1');
  t1.run = {
    runId: 'r1', circuitId: 'builtin:default', circuitName: 'Standard', status: 'running', reason: null, startedAt: 1, finishedAt: null,
    ready: [],
    steps: [
      { id: 'sr1', stepId: 'implement', attempt: 1, status: 'succeeded', port: 'changes', output: null, startedAt: 1, finishedAt: 2 },
      { id: 'sr2', stepId: 'approve', attempt: 1, status: 'running', port: null, output: null, startedAt: 3, finishedAt: null },
    ],
    circuit: { id: 'builtin:default', name: 'Standard', steps: [
      { id: 'implement', name: 'Coding agent', kind: { kind: 'agent_session' } },
      { id: 'approve', name: 'Approve the diff', kind: { kind: 'wait_for_user', title: 'Merge this work?' } },
    ] },
  };
  t1.updatedAt += 100;
  page.push('task://updated', { projectId: 'p1', taskId: 't1' });
  for (let i = 0; i < 100 && !page.$('.decision'); i++) await sleep(20);
  assert.match(page.$('.run-progress').textContent, /waiting for you/);
  assert.match(page.$('.decision').textContent, /Merge this work\?/);
  await page.click(page.$$('.decision button').find((b) => b.textContent === 'Approve'));
  for (let i = 0; i < 100 && page.$('.decision'); i++) await sleep(20);
  const asked = server.db.calls.filter((c) => c.command === 'resolve_circuit_step').at(-1);
  // The approval carries how the branch lands: a merge commit unless chosen otherwise beside it.
  assert.deepEqual(asked.args, { projectId: 'p1', taskId: 't1', stepRunId: 'sr2', approved: true, mergeStrategy: 'merge_commit' });
  assert.equal(page.$('.decision'), null);
});

test('agents the last exit cut off are offered for a resume, and each goes once taken up', async () => {
  const server = backend();
  const cut = [server.makeTask('parked at review'), server.makeTask('plain session')];
  for (const t of cut) server.db.tasks.set(t.id, t);
  server.db.interrupted = [
    { taskId: cut[0].id, number: cut[0].number, title: cut[0].title, harness: 'claude', state: 'in_progress',
      parkedStep: 'Implement', circuitName: 'Default', lastActiveAt: 9, parentId: null },
    { taskId: cut[1].id, number: cut[1].number, title: cut[1].title, harness: 'codex', state: 'needs_attention',
      parkedStep: null, circuitName: null, lastActiveAt: 5, parentId: null },
  ];
  const page = await boardWithProject(server);
  const notice = await page.waitFor('.interrupted-agents');
  assert.ok(notice, 'the notice of interrupted agents is shown');
  assert.ok(server.db.calls.some((c) => c.command === 'reconcile_project' && c.args.projectId === 'p1'));
  const rows = () => page.$$('.interrupted-agents li');
  assert.deepEqual(rows().map((r) => r.textContent.replace(/\s+/g, ' ').trim()), [
    'DEM-1 parked at review waits at the step “Implement” of Default Resume',
    'DEM-2 plain session its codex session ended Resume',
  ]);
  await page.click(rows()[0].querySelector('button'));
  assert.deepEqual(server.db.calls.at(-1), { ...server.db.calls.at(-1), command: 'resume_task', args: { projectId: 'p1', taskId: cut[0].id } });
  assert.deepEqual(rows().map((r) => r.dataset.taskId), [cut[1].id]);
  assert.equal(page.$('.failures'), null);
});

test('the Agents page stops one sub-agent or one background job of a row, and shows a refusal in the program\'s words', async () => {
  const server = backend();
  const row = {
    kind: 'session', subject: 't9', projectId: 'p1', reviewKind: null, harness: 'claude', startedAt: 1, turn: null,
    waiting: false, lastSignalAt: 1, tool: null, toolInFlight: false, costUsd: 0,
    subAgents: [
      { agentId: 'a1', agentType: 'general', description: 'Read the tests', endedAt: null, stopReason: null },
      { agentId: 'a2', agentType: 'general', description: 'Done already', endedAt: 5, stopReason: null },
    ],
    background: [
      { id: 'w1', kind: 'shell', description: 'Watch the build', command: 'make watch', stoppable: true },
      { id: 'w2', kind: 'wakeup', description: 'Wake at noon', stoppable: false },
    ],
  };
  server.commands.agents_snapshot = () => ({ now: 2, quietAfterMs: 60_000, rows: [row], ended: [] });
  server.commands.agents_stop_sub_agent = () => null;
  server.commands.agents_stop_background = () => {
    throw 'Its process is not running any more.';
  };
  const page = openPage(server, 'http://127.0.0.1:4000/index.html?label=main#/agents');
  await page.waitFor('.agents .agent-parts');
  const stops = (selector) => page.$$(`${selector} button`).map((b) => b.closest('li').dataset);
  // Only what still runs and has a process of its own can be stopped.
  assert.deepEqual(stops('.sub-agent').map((d) => d.agentId), ['a1']);
  assert.deepEqual(stops('.background-work').map((d) => d.workId), ['w1']);
  await page.click(page.$('.sub-agent[data-agent-id="a1"] button'));
  assert.deepEqual(server.db.calls.filter((c) => c.command === 'agents_stop_sub_agent').map((c) => c.args),
    [{ kind: 'session', subject: 't9', agentId: 'a1' }]);
  assert.equal(page.$('.agents-page .refusal'), null);
  await page.click(page.$('.background-work[data-work-id="w1"] button'));
  assert.deepEqual(server.db.calls.filter((c) => c.command === 'agents_stop_background').map((c) => c.args),
    [{ kind: 'session', subject: 't9', workId: 'w1' }]);
  assert.equal(page.$('.agents-page .refusal')?.textContent, 'Its process is not running any more.');
  // The row's own agent is left at work.
  assert.equal(server.db.calls.some((c) => c.command === 'stop_session'), false);
});

test('the Agents page names each task agent by key, title and project, and its Stop ends the session', async () => {
  const server = backend();
  server.db.projects.push({ id: 'p1', name: 'Greeter', key: 'GRT', repoPaths: [], archived: false, isCloud: false });
  const t = server.makeTask('Say <b>hello</b>');
  server.db.tasks.set(t.id, t);
  const row = {
    kind: 'session', subject: t.id, projectId: 'p1', reviewKind: null, harness: 'claude', startedAt: 1, turn: null,
    waiting: false, lastSignalAt: 1, tool: null, toolInFlight: false, costUsd: 0, subAgents: [], background: [],
  };
  const chat = { ...row, kind: 'chat', subject: 'chat-1' };
  server.commands.agents_snapshot = () => ({ now: 2, quietAfterMs: 60_000, rows: [row, chat], ended: [] });
  server.commands.agents_stop_session = () => null;
  const page = openPage(server, 'http://127.0.0.1:4000/index.html?label=main#/agents');
  await page.waitFor('.agents .work-title');
  const names = page.$$('.agents tbody tr .work-name').map((e) => e.textContent);
  assert.deepEqual(names, ['GRT-1 Say <b>hello</b> · Greeter', 'Chat · Greeter']);
  assert.equal(page.$$('.agents .work-title b').length, 0, 'a title is text, not markup');
  // The task is read once however often the snapshot is polled.
  assert.equal(server.db.calls.filter((c) => c.command === 'get_task').length, 1);
  await page.click(page.$$('.agents tbody tr')[0].querySelector('td:last-child button'));
  assert.deepEqual(server.db.calls.filter((c) => c.command === 'agents_stop_session').map((c) => c.args), [{ projectId: 'p1', taskId: t.id }]);
  assert.equal(server.db.calls.some((c) => c.command === 'stop_session'), false);
});

test('"?" lists the keys, "n" and "/" reach the new task and the search, a moved card keeps the focus, and Undo says what it undid', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  for (const t of ['first', 'second']) {
    await page.type(page.$('.new-task input'), t);
    await page.submit(page.$('.new-task'));
  }
  page.w.document.activeElement?.blur();
  const key = (k, target = page.w.document.body) => target.dispatchEvent(new page.w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  // A loaded machine is slow: wait for what should come, up to two seconds.
  const until = async (ok) => {
    for (let i = 0; i < 100 && !ok(); i++) await sleep(20);
    return ok();
  };
  key('?');
  await until(() => page.$('.key-help'));
  const sheet = page.$('.key-help');
  assert.ok(sheet, 'the key sheet opens');
  const listed = page.$$('.key-help kbd').map((k) => k.textContent);
  for (const k of ['?', 'n', '/', 'j / k', 'g then b', 'g then w', 'g then s', 'g then d', 'Alt+S']) assert.ok(listed.includes(k), `the sheet lists ${k}`);
  assert.ok(await until(() => page.w.document.activeElement === sheet), 'the focus is on the sheet');
  key('?', sheet);
  assert.ok(await until(() => page.$('.key-help') === null), '"?" again closes it');

  // "n" and "/" are the board's own keys.
  key('n');
  assert.equal(page.w.document.activeElement, page.$('.new-task input'));
  key('/');
  assert.equal(page.w.document.activeElement, page.$('.board-header input.search'));
  // Typing "n" in the search is typing.
  key('n', page.$('.board-header input.search'));
  assert.equal(page.w.document.activeElement, page.$('.board-header input.search'));

  // A move from the card's menu, by keyboard: the card is drawn anew in its column and keeps the focus.
  const first = page.$$('.card').find((c) => /first/.test(c.textContent));
  first.querySelector('.card-menu-button').focus();
  await page.click(first.querySelector('.card-menu-button'));
  await page.click(page.$$('.move-menu button').find((b) => b.textContent === 'In progress'));
  assert.ok(await until(() => page.$('.column[data-state=in_progress] .card')));
  const moved = page.$('.column[data-state=in_progress] .card');
  assert.ok(await until(() => page.w.document.activeElement === moved), 'the focus is on the moved card, not the page');

  // Undo that takes a title back says so.
  server.commands.undo_edit = (a) => {
    const t = server.db.tasks.get(a.taskId);
    t.title = 'first again';
    t.updatedAt += 10;
    return t;
  };
  await page.click(moved);
  await page.waitFor('.task-panel .title-input');
  await page.click([...page.$$('.task-panel button')].find((b) => b.textContent === 'Undo'));
  assert.ok(await until(() => page.$('.task-panel .undo-note')?.textContent === 'Undid the title'), page.$('.task-panel .undo-note')?.textContent);
});

test('a move menu closes when the window is resized, rather than staying where its button was', async () => {
  const server = backend();
  const page = await boardWithProject(server);
  await page.type(page.$('.new-task input'), 'one');
  await page.submit(page.$('.new-task'));
  await page.click(page.$('.card .card-menu-button'));
  assert.ok(page.$('.move-menu'));
  page.w.dispatchEvent(new page.w.Event('resize'));
  for (let i = 0; i < 50 && page.$('.move-menu'); i++) await sleep(20);
  assert.equal(page.$('.move-menu'), null);
});
