// The browser checks of a board that stays current and careful: two pages see each other's changes,
// a lost edit is caught, undo covers a priority, every popup closes on Escape, the search at 2,000
// tasks, the narrow panel, a restarted program, and that no other local server gets our credential.
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeInPage, openSecondPage, startProgram } from './harness.mjs';

const WAIT = { timeout: 10_000 };

async function must(page, command, args) {
  const r = await invokeInPage(page, command, args);
  if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.value)}`);
  return r.value;
}

/** Resolves true once `fn` holds in the page, false after the timeout. */
function until(page, fn, arg, timeout = 10_000) {
  return page.waitForFunction(fn, arg, { timeout }).then(
    () => true,
    () => false,
  );
}

/** Polls a condition checked from outside the pages (a command's answer), for up to 5 s. */
async function eventually(fn) {
  for (let i = 0; i < 50; i++) {
    if (await fn()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

async function shoot(page, out, name) {
  const size = page.viewportSize();
  for (const width of [1440, 390]) {
    await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
    await page.waitForTimeout(120);
    await page.screenshot({ path: join(out, `${name}-${width}.png`) });
  }
  if (size) await page.setViewportSize(size);
}

export async function liveChecks({ browser, page: a, app, program, check, skipped, out }) {
  const context = a.context();
  await a.setViewportSize({ width: 1440, height: 900 });
  const project = await must(a, 'create_project', { name: 'Live board', key: 'LIV', repoPaths: [] });
  const route = `#/p/${encodeURIComponent(project.id)}`;
  await a.evaluate((r) => (location.hash = r), route);
  await a.waitForSelector('.board[data-board-ready]', WAIT);
  const b = await openSecondPage(context, a, app.baseUrl, route);
  await b.setViewportSize({ width: 1440, height: 900 });
  await b.waitForSelector('.board[data-board-ready]', WAIT);
  const bErrors = [];
  b.on('pageerror', (e) => bErrors.push(String(e)));

  // ---- Live updates: each kind of change made through page A shows in page B -------------------
  const seen = async (name, fn, arg) => check(`live: ${name} shows in the other page`, await until(b, fn, arg));
  const t1 = await must(a, 'create_task', { projectId: project.id, title: 'Live one' });
  await seen('a new task', () => [...document.querySelectorAll('.card-title')].some((e) => e.textContent === 'Live one'));
  await must(a, 'change_state', { projectId: project.id, taskId: t1.id, newState: 'in_progress' });
  await seen('a move', () => !!document.querySelector('.column[data-state=in_progress] .card'));
  await must(a, 'set_title', { projectId: project.id, taskId: t1.id, title: 'Live renamed' });
  await seen('a new title', () => [...document.querySelectorAll('.card-title')].some((e) => e.textContent === 'Live renamed'));
  await must(a, 'create_label', { projectId: project.id, name: 'hotfix', color: '#ef4444' });
  await must(a, 'add_label', { projectId: project.id, taskId: t1.id, label: 'hotfix' });
  await seen('a label', () => [...document.querySelectorAll('.card .chip')].some((e) => e.textContent.includes('hotfix')));
  const child = await must(a, 'create_task', { projectId: project.id, title: 'Live child', parentId: t1.id });
  await seen('a sub-task (the count on its parent\'s card)', () => [...document.querySelectorAll('.card .badge.children')].some((e) => e.textContent === '1 sub-task'));
  const t2 = await must(a, 'create_task', { projectId: project.id, title: 'Live blocker' });
  await must(a, 'add_dependency', { projectId: project.id, taskId: t1.id, dependsOn: t2.id });
  const waitsOk = await until(b, (n) => [...document.querySelectorAll('.card .badge.waits')].some((e) => e.textContent.startsWith('waits on ') && e.textContent.split(/, | /).includes(n)), `LIV-${t2.number}`);
  check('live: a dependency (waits on, on the card) shows in the other page', waitsOk, waitsOk ? '' : `want LIV-${t2.number}; badges: ${JSON.stringify(await b.locator('.card .badge.waits').allTextContents())}`);

  // With the task open in page B, its panel follows comments, attachments, sub-tasks, description.
  await b.evaluate((r) => (location.hash = r), `${route}/t/${encodeURIComponent(t1.id)}`);
  await b.waitForSelector('.task-panel .title-input', WAIT);
  await must(a, 'add_comment', { projectId: project.id, taskId: t1.id, body: 'Comment from A', flag: false });
  await seen('a comment in the open panel', () => !!document.querySelector('.task-panel .comment-body') && [...document.querySelectorAll('.comment-body')].some((e) => e.textContent === 'Comment from A'));
  await must(a, 'attach_file_bytes', { projectId: project.id, taskId: t1.id, filename: 'live.txt', contents: Buffer.from('live').toString('base64') });
  await seen('an attachment in the open panel', () => [...document.querySelectorAll('.task-panel button.link')].some((e) => e.textContent === 'live.txt'));
  await must(a, 'create_task', { projectId: project.id, title: 'Second child', parentId: t1.id });
  await seen('a sub-task in the open panel', () => [...document.querySelectorAll('.task-panel .task-link')].some((e) => e.textContent.includes('Second child')));
  await must(a, 'set_description', { projectId: project.id, taskId: t1.id, description: 'Described by A' });
  await seen('a description in the open panel', () => document.querySelector('.task-panel .description-text')?.textContent.trim() === 'Described by A');
  await must(a, 'rename_project', { projectId: project.id, name: 'Live board renamed' });
  await seen('a renamed project', () => document.querySelector('.board-header h1')?.textContent.includes('Live board renamed'));
  void child;

  // ---- A lost edit: page B edits a description that page A changes meanwhile ---------------------
  await a.evaluate((r) => (location.hash = r), `${route}/t/${encodeURIComponent(t1.id)}`);
  await a.waitForSelector('.task-panel .title-input', WAIT);
  await b.bringToFront();
  const bDesc = b.locator('.task-panel textarea[aria-label=Description]');
  const aDesc = a.locator('.task-panel textarea[aria-label=Description]');
  const editDesc = (page) => page.locator('.task-panel button[aria-label="Edit the description"]').click();
  const saveDesc = (page) => page.locator('.task-panel .description button', { hasText: /^Save$/ }).click();
  await editDesc(b);
  await bDesc.fill('B wrote this');
  await editDesc(a);
  await aDesc.fill('A wrote this');
  await saveDesc(a);
  const conflict = b.locator('.task-panel .conflict');
  const conflictShown = await conflict.waitFor(WAIT).then(() => true, () => false);
  check(
    'a lost edit: the page editing shows the newer text and asks, instead of overwriting it',
    conflictShown && ((await conflict.textContent()) ?? '').includes('A wrote this') && (await bDesc.inputValue()) === 'B wrote this',
    conflictShown ? await conflict.textContent() : 'no conflict shown',
  );
  const stillA = (await must(b, 'get_task', { projectId: project.id, taskId: t1.id })).description;
  check('a lost edit: nothing was overwritten before the person chose', stillA === 'A wrote this', stillA);
  await b.screenshot({ path: join(out, 'lost-edit.png') });
  if (conflictShown) await conflict.locator('button', { hasText: 'Keep my text' }).click();
  const kept = await eventually(async () => (await invokeInPage(b, 'get_task', { projectId: project.id, taskId: t1.id })).value?.description === 'B wrote this');
  check('a lost edit: "Keep my text" stores the draft, and the other page follows', kept && (await until(a, () => document.querySelector('.task-panel .description-text')?.textContent.trim() === 'B wrote this')));
  // The same when the newer edit never arrived as an event: the save itself checks the stamp.
  await editDesc(b);
  await bDesc.fill('B again');
  await must(a, 'set_description', { projectId: project.id, taskId: t1.id, description: 'A again, quietly' });
  await saveDesc(b);
  const second = await conflict.waitFor(WAIT).then(() => true, () => false);
  check('a lost edit: a save that would overwrite a newer text asks first', second && ((await conflict.textContent()) ?? '').includes('A again, quietly'));
  if (second) await conflict.locator('button', { hasText: 'Use the newer text' }).click();
  check('a lost edit: "Use the newer text" shows the stored text', await until(b, () => document.querySelector('.task-panel .description-text')?.textContent.trim() === 'A again, quietly'));

  // ---- Undo and redo of a priority change, and the word when there is nothing to undo ----------
  const prioritySelect = a.locator('.task-panel .fields label', { hasText: 'Priority' }).locator('select');
  await prioritySelect.selectOption('high');
  const priorityIs = (want) => eventually(async () => (await invokeInPage(a, 'get_task', { projectId: project.id, taskId: t1.id })).value?.priority === want);
  const setHigh = await priorityIs('high');
  await a.locator('.task-panel button', { hasText: /^Undo$/ }).click();
  const undone = (await priorityIs('none')) && (await until(a, () => [...document.querySelectorAll('.task-panel .fields select')][1]?.value === 'none'));
  await a.locator('.task-panel button', { hasText: /^Redo$/ }).click();
  const redone = (await priorityIs('high')) && (await until(a, () => [...document.querySelectorAll('.task-panel .fields select')][1]?.value === 'high'));
  check('undo takes a priority change back and redo brings it again', setHigh && undone && redone, JSON.stringify({ setHigh, undone, redone }));
  const fresh = await must(a, 'create_task', { projectId: project.id, title: 'Nothing to undo here' });
  await a.evaluate((r) => (location.hash = r), `${route}/t/${encodeURIComponent(fresh.id)}`);
  await a.waitForFunction((t) => document.querySelector('.task-panel .title-input')?.value === t, 'Nothing to undo here', WAIT);
  await a.locator('.task-panel button', { hasText: /^Undo$/ }).click();
  const note = a.locator('.task-panel .undo-note');
  check('undo with nothing to undo says so', await note.waitFor(WAIT).then(async () => (await note.textContent()) === 'Nothing to undo', () => false));

  // ---- Escape closes every popup; menus also close on a press elsewhere and work by keyboard ----
  // The page in front, as the person's window would be (a page behind gets no animation frames).
  await a.bringToFront();
  await a.keyboard.press('Escape');
  check('Escape closes the task panel', await until(a, () => !document.querySelector('.task-panel')));
  for (let i = 0; i < 3; i++) await must(a, 'create_task', { projectId: project.id, title: `Stacked ${i}` });
  await until(a, () => document.querySelectorAll('.column[data-state=backlog] .card').length >= 4);
  const backlog = a.locator('.column[data-state=backlog] .card');
  await backlog.nth(0).locator('.card-menu-button').click();
  const menu = a.locator('.move-menu');
  await menu.waitFor(WAIT);
  const items = await menu.locator('button').evaluateAll((els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { text: e.textContent, visible: r.top >= 0 && r.bottom <= innerHeight && (hit === e || e.contains(hit)) };
  }));
  check('the Move to menu shows every state, Done and Canceled included, none hidden', items.length === 9 && items.every((i) => i.visible) && items.some((i) => i.text === 'Done') && items.some((i) => i.text === 'Canceled'), JSON.stringify(items));
  check('the Move to menu takes the focus to its first item', await until(a, () => document.activeElement?.getAttribute('role') === 'menuitem'));
  await a.screenshot({ path: join(out, 'move-menu.png') });
  await a.keyboard.press('Escape');
  check('Escape closes the Move to menu and gives the focus back', await until(a, () => !document.querySelector('.move-menu') && document.activeElement?.classList.contains('card-menu-button')));
  await backlog.nth(0).locator('.card-menu-button').click();
  await menu.waitFor(WAIT);
  await a.locator('.board-header h1').click();
  check('a press elsewhere closes the Move to menu', await until(a, () => !document.querySelector('.move-menu')));
  await backlog.nth(0).locator('.card-menu-button').click();
  await menu.waitFor(WAIT);
  await backlog.nth(1).locator('.card-menu-button').click();
  check(
    'with one card\'s menu open, the next card\'s menu opens',
    await until(a, () => document.querySelectorAll('.move-menu').length === 1 && document.querySelectorAll('.column[data-state=backlog] .card .card-menu-button')[1]?.getAttribute('aria-expanded') === 'true'),
  );
  const moving = await backlog.nth(1).getAttribute('data-task-id');
  const focusText = () => a.evaluate(() => document.activeElement?.outerHTML.slice(0, 80) ?? 'none');
  const before = await focusText();
  await a.keyboard.press('ArrowDown');
  const afterDown = await focusText();
  await a.keyboard.press('Enter');
  const movedByKeys = await until(a, (id) => !!document.querySelector(`.column[data-state=planning] .card[data-task-id="${id}"]`), moving);
  check(
    'the Move to menu moves with the arrow keys and chooses with Enter',
    movedByKeys,
    movedByKeys ? '' : JSON.stringify({ before, afterDown, menus: await a.locator('.move-menu').count(), state: (await invokeInPage(a, 'get_task', { projectId: project.id, taskId: moving })).value?.state }),
  );
  await a.click('button:has-text("Labels…")');
  await a.locator('.label-manager').waitFor(WAIT);
  const labelsFocus = await focusText();
  await a.keyboard.press('Escape');
  const labelsClosed = await until(a, () => !document.querySelector('.label-manager'));
  check('Escape closes the label manager', labelsClosed, labelsClosed ? '' : `focus ${labelsFocus}; menus ${await a.locator('.move-menu, .menubar-popup').count()}`);
  if (!labelsClosed) await a.click('button:has-text("Labels…")');
  await a.click('.board-header .graph-button');
  await a.locator('.graph-panel').waitFor(WAIT);
  await a.keyboard.press('Escape');
  check('Escape closes the graph', await until(a, () => !document.querySelector('.graph-panel')));
  const view = a.locator('.menubar-title', { hasText: /^View$/ });
  await view.focus();
  await a.keyboard.press('ArrowDown');
  const firstFocused = await until(a, () => document.activeElement?.getAttribute('data-menu-id') === 'zoom-in');
  await a.keyboard.press('ArrowDown');
  const secondFocused = await until(a, () => document.activeElement?.getAttribute('data-menu-id') === 'zoom-out');
  await a.keyboard.press('Escape');
  const closedBack = await until(a, () => !document.querySelector('.menubar-popup') && document.activeElement?.textContent === 'View');
  check('the application menus open and move with the keyboard, and Escape closes them', firstFocused && secondFocused && closedBack, JSON.stringify({ firstFocused, secondFocused, closedBack }));

  // ---- A new project reaches the other page's project list ---------------------------------------
  await b.evaluate(() => (location.hash = '#/'));
  await b.waitForSelector('.project-list', WAIT);
  await must(a, 'create_project', { name: 'Made in page A', key: 'MPA', repoPaths: [] });
  await seen('a new project', () => [...document.querySelectorAll('.project-name')].some((e) => e.textContent === 'Made in page A'));
  // A key in use is refused next to the field, naming the project that holds it.
  await b.fill('.create-project input >> nth=0', 'Clash');
  await b.fill('.create-project input >> nth=1', 'liv');
  await b.click('.create-project button[type=submit]');
  const clash = b.locator('#project-key-error');
  check('a key in use is refused next to the field, naming its project', await clash.waitFor(WAIT).then(async () => ((await clash.textContent()) ?? '').includes('Live board renamed'), () => false), (await clash.textContent().catch(() => '')) ?? '');
  await shoot(b, out, 'projects');
  await b.close();
  check('no script errors on the second page', bErrors.length === 0, bErrors.join(' | '));

  // ---- 2,000 tasks: search order, snippets, the cap, no match, quick-add, graph, 390 px panel -----
  const big = await must(a, 'create_project', { name: 'Two thousand', key: 'BIG', repoPaths: [] });
  const seededMs = await a.evaluate(
    async ({ projectId, count }) => {
      const token = sessionStorage.getItem('calvorine_token');
      const call = async (command, args) => {
        const res = await fetch('/ipc/' + command, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': 'main', ...(token ? { 'X-Calvorine-Token': token } : {}) },
          body: JSON.stringify(args),
        });
        const value = await res.json();
        if (res.headers.get('X-Calvorine-Outcome') !== 'ok') throw new Error(`${command}: ${JSON.stringify(value)}`);
        return value;
      };
      let next = 0;
      const t0 = performance.now();
      await Promise.all(
        Array.from({ length: 8 }, async () => {
          while (next < count) {
            const i = next++;
            await call('create_task', { projectId, title: `Task ${i}` });
          }
        }),
      );
      return performance.now() - t0;
    },
    { projectId: big.id, count: 2000 },
  );
  console.log(`# seeded 2,000 tasks in ${(seededMs / 1000).toFixed(1)} s`);
  const bigRoute = `#/p/${encodeURIComponent(big.id)}`;
  await a.evaluate((r) => (location.hash = r), bigRoute);
  await a.waitForSelector('.board[data-board-ready] .card', { timeout: 60_000 });
  await shoot(a, out, 'board');
  const search = a.locator('input[aria-label="Search tasks"]');
  await search.fill('Task 1999');
  await a.waitForSelector('.results[data-results-ready]', { timeout: 30_000 });
  const firstHit = await a.locator('.result .card-title').first().textContent();
  const snippets = await a.locator('.result .snippet').count();
  const countText = (await a.locator('.results-count').textContent()) ?? '';
  check('search at 2,000 tasks shows the best match first', firstHit === 'Task 1999', `first: ${firstHit}`);
  check('search results carry their snippets', snippets > 0, `${snippets} snippets`);
  const hitCount = await a.locator('.result').count();
  check('search says when the cap cut the results', hitCount === 200 ? /more tasks match/.test(countText) : !/more tasks match/.test(countText), `${hitCount} hits: ${countText}`);
  await shoot(a, out, 'search');
  // A task added while the search hides it is announced, not lost.
  await a.fill('.new-task input', 'Hidden by the search');
  await a.click('.new-task button');
  const notice = a.locator('.notice');
  check('a task the search hides is announced with a way to show it', await notice.waitFor(WAIT).then(async () => /hides it/.test((await notice.textContent()) ?? ''), () => false));
  await search.fill('zzqxnothingmatches');
  const none = a.locator('.no-match');
  check('a search without hits says that no tasks match', await none.waitFor({ timeout: 30_000 }).then(async () => /No tasks match/.test((await none.textContent()) ?? ''), () => false));
  await notice.locator('button', { hasText: 'Clear the search' }).click().catch(() => {});
  await search.fill('');
  await a.waitForSelector('.board[data-board-ready] .card', WAIT);
  // A task added at the end of a 2,000-card column is brought into view and marked.
  await a.fill('.new-task input', 'Added last');
  await a.click('.new-task button');
  const added = a.locator('.card.marked', { hasText: 'Added last' });
  const inView = await added.waitFor(WAIT).then(async () => {
    const box = await added.boundingBox();
    const col = await a.locator('.column[data-state=backlog] .column-body').boundingBox();
    return !!box && !!col && box.y >= col.y - 1 && box.y + box.height <= col.y + col.height + 1;
  }, () => false);
  check('a quick-added task at the end of a long column is scrolled into view and marked', inView);
  const columns = await a.locator('.column').evaluateAll((els) => els.map((e) => ({ state: e.dataset.state, right: e.getBoundingClientRect().right })));
  check('at 1440 px empty columns collapse, so Done and Canceled are on screen', columns.every((c) => c.right <= 1440), JSON.stringify(columns));
  // The graph shows only the tasks that have links.
  const all = await must(a, 'list_tasks', { projectId: big.id });
  await must(a, 'add_dependency', { projectId: big.id, taskId: all[0].id, dependsOn: all[1].id });
  await a.click('.board-header .graph-button');
  const graph = a.locator('.graph-panel');
  await graph.locator('.graph-node').first().waitFor({ timeout: 30_000 });
  const nodes = await graph.locator('.graph-node').count();
  const svgWidth = await graph.locator('svg.graph').evaluate((e) => e.getBoundingClientRect().width);
  check('at 2,000 tasks the graph draws only the linked tasks, in a width that fits', nodes === 2 && svgWidth < 1440, `${nodes} nodes, ${svgWidth} px`);
  await shoot(a, out, 'graph');
  await a.keyboard.press('Escape');
  // The panel at 390 px: nothing overflows sideways.
  await a.evaluate((r) => (location.hash = r), `${bigRoute}/t/${encodeURIComponent(all[0].id)}`);
  await a.waitForSelector('.task-panel .title-input', WAIT);
  await a.setViewportSize({ width: 390, height: 844 });
  await a.waitForTimeout(200);
  const overflow = await a.evaluate(() => {
    const panel = document.querySelector('.task-panel');
    const wide = [...panel.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > innerWidth + 1).map((e) => e.className || e.tagName);
    return { page: document.documentElement.scrollWidth, panel: panel.scrollWidth, client: panel.clientWidth, wide: wide.slice(0, 5) };
  });
  check('at 390 px the task panel does not overflow sideways', overflow.page <= 390 && overflow.panel <= overflow.client && overflow.wide.length === 0, JSON.stringify(overflow));
  await a.setViewportSize({ width: 1440, height: 900 });
  await shoot(a, out, 'task');
  await a.keyboard.press('Escape');
  await until(a, () => !document.querySelector('.task-panel'));
  await a.evaluate(() => window.scrollTo(0, 0));
  await a.click('.menubar-title:has-text("View")');
  await shoot(a, out, 'menu');
  await a.keyboard.press('Escape');
  await a.click('button:has-text("Labels…")');
  await shoot(a, out, 'labels');
  await a.keyboard.press('Escape');
  // Light and dark follow the system.
  await a.emulateMedia({ colorScheme: 'dark' });
  const darkBg = await a.evaluate(() => getComputedStyle(document.body.parentElement).backgroundColor);
  await a.screenshot({ path: join(out, 'task-dark-1440.png') });
  await a.emulateMedia({ colorScheme: 'light' });
  const lightBg = await a.evaluate(() => getComputedStyle(document.body.parentElement).backgroundColor);
  check('the page follows the system\'s light or dark preference', darkBg !== lightBg, `${lightBg} / ${darkBg}`);

  // ---- Our credential never reaches another local server ------------------------------------------
  const received = [];
  const other = createServer((req, res) => {
    received.push({ url: req.url, cookie: req.headers.cookie ?? '', token: req.headers['x-calvorine-token'] ?? null });
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>other</title><p>another local server</p>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const otherPort = other.address().port;
  const probe = await context.newPage();
  await probe.goto(`http://127.0.0.1:${otherPort}/probe`);
  await probe.evaluate(async (port) => {
    await fetch(`http://127.0.0.1:${port}/fetched`, { credentials: 'include' }).catch(() => {});
  }, otherPort);
  await probe.close();
  await new Promise((r) => other.close(r));
  check(
    'another local server on 127.0.0.1 receives no Calvorine credential (cookie or token header)',
    received.length >= 1 && received.every((r) => !/calvorine_session/.test(r.cookie) && r.token === null),
    JSON.stringify(received),
  );

  // ---- A stopped and restarted program: the old tab says what to do; so does a bookmark --------
  const dataDir = mkdtempSync(join(tmpdir(), 'calvorine-e2e-restart-'));
  try {
    const first = await startProgram(program, { dataDir });
    const oldContext = await browser.newContext();
    const old = await oldContext.newPage();
    await old.goto(first.launchUrl, { waitUntil: 'load' });
    await old.waitForSelector('h1', WAIT);
    // The old tab shows a task on its board when the program stops.
    const kept = await must(old, 'create_project', { name: 'Kept place', key: 'KPT', repoPaths: [] });
    const keptTask = await must(old, 'create_task', { projectId: kept.id, title: 'Where I was' });
    const keptRoute = `#/p/${encodeURIComponent(kept.id)}/t/${encodeURIComponent(keptTask.id)}`;
    await old.evaluate((r) => (location.hash = r), keptRoute);
    await old.waitForSelector('.task-panel .title-input', WAIT);
    await first.stop();
    const second = await startProgram(program, { dataDir });
    try {
      if (second.baseUrl !== first.baseUrl) {
        skipped.push(`restart with an old tab open: the restarted program took another port (${first.baseUrl} then ${second.baseUrl}); the port is remembered by the server change`);
        check('an old tab of a stopped program says the connection is lost', await until(old, () => !!document.querySelector('.offline, .session-lost')));
      } else {
        const lost = await until(old, () => !!document.querySelector('.session-lost'), 15_000);
        check('after a restart the old tab says it lost its session and what to do', lost && /Calvorine window main/.test((await old.textContent('body')) ?? ''));
        const streams = [];
        old.on('request', (r) => r.url().includes('/api/events') && streams.push(r.url()));
        await old.waitForTimeout(3_000);
        check('after a restart the old tab stops reconnecting', streams.length === 0, `${streams.length} stream requests in 3 s`);
        await shoot(old, out, 'session-lost');
        // The person opens the address the new run printed: the old tab takes up its session and
        // is back on its task, and the new tab says where the person's page is.
        const oldErrors = [];
        old.on('pageerror', (e) => oldErrors.push(String(e?.stack ?? e)));
        old.on('console', (m) => m.type() === 'error' && oldErrors.push(m.text()));
        const fresh = await oldContext.newPage();
        await fresh.goto(second.launchUrl, { waitUntil: 'load' });
        const back = await until(old, () => !document.querySelector('.session-lost') && !!document.querySelector('.board[data-board-ready]') && !!document.querySelector('.task-panel .title-input'), 15_000);
        check(
          'after a restart the old tab takes up the session the launch address opened and stays on its task',
          back && (await old.evaluate(() => location.hash)) === keptRoute && (await old.inputValue('.task-panel .title-input')) === 'Where I was',
          (await old.evaluate(() => `${location.hash} ${document.body.innerText.replace(/\s+/g, ' ').slice(0, 200)}`)) + oldErrors.join(' | '),
        );
        const answers = await invokeInPage(old, 'get_task', { projectId: kept.id, taskId: keptTask.id });
        check('the old tab\'s commands are answered again', answers.ok && answers.value?.title === 'Where I was', JSON.stringify(answers).slice(0, 200));
        const told = await until(fresh, () => !!document.querySelector('.session-taken'));
        check('the tab the launch address opened says another tab took up the session', told && /another tab/.test((await fresh.textContent('.session-taken')) ?? ''));
        await shoot(fresh, out, 'session-taken');
        await fresh.locator('.session-taken a').click();
        check('"Show that page here" opens the old tab\'s task in the new one', await until(fresh, (r) => location.hash === r && !!document.querySelector('.task-panel .title-input'), keptRoute));
      }
      const bookmark = await (await browser.newContext()).newPage();
      await bookmark.goto(`${second.baseUrl}/index.html?label=main`, { waitUntil: 'load' });
      check(
        'a bookmarked address says the page has no session and what to do',
        await until(bookmark, () => /lost its session with Calvorine/.test(document.body?.textContent ?? '')),
        ((await bookmark.textContent('body').catch(() => '')) ?? '').slice(0, 200),
      );
      await bookmark.context().close();
    } finally {
      await oldContext.close();
      await second.stop();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
}
