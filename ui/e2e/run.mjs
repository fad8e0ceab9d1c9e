// Browser check of the interface in the real program: the page loads from the embedded assets,
// commands make the round trip through the shell, and, where the task commands exist, a person's
// main path works (create a project and a task, move it). Screenshots go to build/e2e.
//
//   node e2e/run.mjs        (CHROMIUM_PATH, CALVORINE_BIN and E2E_OUT override the defaults)
import { join } from 'node:path';
import { invokeInPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';
import { liveChecks } from './live-checks.mjs';
import { quietViews } from './views-walk.mjs';
import { quietWorkViews } from './work-walk.mjs';
import { toolViews } from './tools-walk.mjs';
import { appSettingsViews, lastPlaces } from './settings-walk.mjs';
import { reviewsBurst } from './burst-check.mjs';

/** The first-start page at both widths. */
async function shootProjects(page, out) {
  const size = page.viewportSize();
  for (const width of [1440, 390]) {
    await page.setViewportSize({ width, height: 900 });
    await page.screenshot({ path: join(out, `first-run-${width}.png`), fullPage: true });
  }
  if (size) await page.setViewportSize(size);
}

const { chromium, program } = requirements();
const out = outputDir();
let passed = 0;
let failed = 0;
const skipped = [];

// A tool call an agent waits on the person for shows on the page; answered there, the agent's hook
// call gets the answer. The agent is an outside connection's token posting as a program's hook does.
async function askChecks(page, projectId, taskId) {
  const link = await invokeInPage(page, 'connect_external_session', { projectId, taskId });
  if (!link.ok) return check('an outside connection is made for the asks', false, JSON.stringify(link.value));
  const hook = link.value.url.replace(/\/mcp$/, '') + '/hook';
  const asked = fetch(hook, {
    method: 'POST',
    headers: { Authorization: `Bearer ${link.value.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ hook_event_name: 'PermissionRequest', tool_name: 'Bash', tool_input: { command: 'make clean' }, cwd: '/tmp' }),
  }).then((r) => r.json(), (e) => ({ failed: String(e) }));
  const ask = page.locator('.asks .ask', { hasText: 'Bash: make clean' });
  const shown = await ask.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  const answers = shown ? await ask.locator('.ask-choices button').allTextContents() : [];
  await page.screenshot({ path: join(out, 'ask.png') });
  check('a tool call an agent waits on shows on the page with its answers', shown &&
    answers.join('|') === 'Allow|Allow and remember for this session|Allow as accepted automatically|Deny', answers.join('|'));
  if (shown) {
    // The assessment asks the chosen provider; with no key stored it says so beside itself.
    await ask.locator('.act[data-command=describe_tool_call] button').click();
    const said = await ask.locator('.act[data-command=describe_tool_call] .refusal').textContent({ timeout: 15_000 }).catch(() => '');
    await page.screenshot({ path: join(out, 'ask-assess.png') });
    check('"Assess" beside a waiting tool call says what the model needs', said === 'Anthropic API key not set — add it in Settings.', said);
  }
  if (shown) {
    await ask.locator('button', { hasText: /^Allow$/ }).click();
    const reply = await Promise.race([asked, new Promise((done) => setTimeout(() => done(null), 15_000))]);
    const gone = await ask.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
    check('allowed on the page, the agent\'s hook call is answered allow and the ask goes',
      reply?.hookSpecificOutput?.decision?.behavior === 'allow' && gone, JSON.stringify(reply));
  }
  await invokeInPage(page, 'disconnect_external_session', { token: link.value.token });
}

// Signed out, in a build without an update feed, the Agents page and Settings, each opened twice at
// the desktop's width and at 390 px, send no command the page knows would be refused: the account's
// machines are not asked for, and the update check is asked once at most.
async function knownRefusals(page) {
  const account = await invokeInPage(page, 'get_account');
  const feed = await invokeInPage(page, 'updater_check');
  if (!account.ok || account.value !== null || feed.ok || !/no update feed/.test(String(feed.value))) {
    skipped.push(`refusals known to the page (account ${JSON.stringify(account.value)}, update check ${JSON.stringify(feed.value)})`);
    return;
  }
  const sent = [];
  const watch = (r) => {
    const command = new URL(r.url()).pathname.replace(/^\/ipc\//, '');
    if (['self_hosted_machines', 'updater_check', 'github_viewer_login'].includes(command)) sent.push(`${command} ${r.status()}`);
  };
  // A fresh page, as a person opening the program again: what it learnt before is not carried over.
  await page.reload({ waitUntil: 'load' });
  page.on('response', watch);
  const visits = [['#/agents', '.self-hosted-machines .machines-signed-out'], ['#/settings', '.updates[data-update-feed=no]']];
  let shown = true;
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    for (const [hash, says] of [...visits, ...visits]) {
      await page.evaluate((h) => { location.hash = h; }, hash);
      shown &&= await page.locator(says).first().waitFor({ timeout: 10_000 }).then(() => true, () => false);
    }
  }
  page.off('response', watch);
  await page.setViewportSize({ width: 1400, height: 900 });
  check('signed out and without an update feed, the Agents page and Settings ask for no machines and check for updates once',
    shown && !sent.some((s) => !s.startsWith('updater_check')) && sent.filter((s) => s.startsWith('updater_check')).length <= 1, `${shown} ${JSON.stringify(sent)}`);
}

function check(name, ok, detail = '') {
  if (ok) {
    passed++;
    console.log(`ok - ${name}`);
  } else {
    failed++;
    console.log(`not ok - ${name}${detail ? `: ${detail}` : ''}`);
  }
}

const app = await startProgram(program);
const browser = await openBrowser(chromium);
try {
  // One context, as one browser profile: a second page joins it as a second window would.
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) pageErrors.push(m.text());
  });
  // A refused command answers 422 by design; anything else at or above 400 is a fault (a 404 on
  // /ipc is a command the interface calls that the program does not have).
  page.on('response', (r) => {
    if (r.status() >= 400 && r.status() !== 422 && !r.url().endsWith('/ipc/no_such_command')) pageErrors.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });

  // The launch address hands the page its session and sends the browser on to the main page.
  const response = await page.goto(app.launchUrl, { waitUntil: 'load' });
  check('main page loads', response?.ok() === true, `status ${response?.status()}`);
  const csp = (await response?.headerValue('content-security-policy')) ?? '';
  check('page carries a content policy limited to its own scripts', csp.includes("script-src 'self'"), csp || 'no header');
  await page.waitForSelector('h1', { timeout: 10_000 });
  check('interface renders', (await page.textContent('h1'))?.includes('Projects') === true, await page.textContent('body'));
  check('the session token is not left in the address or its history', !page.url().includes('token='), page.url());

  const ping = await invokeInPage(page, 'get_approve_cross_task_comments');
  check('command round trip answers a value', ping.ok && typeof ping.value === 'boolean', JSON.stringify(ping));
  const missing = await invokeInPage(page, 'no_such_command');
  check(
    'an unknown command answers an error naming it',
    !missing.ok && typeof missing.value === 'string' && missing.value.includes('no_such_command'),
    JSON.stringify(missing),
  );
  await page.screenshot({ path: join(out, 'projects.png') });

  // The main path, once the project and task commands are there.
  const projects = await invokeInPage(page, 'list_projects');
  if (!projects.ok) {
    skipped.push(`project and board flow (list_projects answered ${JSON.stringify(projects.value)})`);
  } else {
    // A first start: the empty list says what a project is and which agent programs are here.
    const firstRun = page.locator('.first-run');
    const told = await firstRun.waitFor({ timeout: 10_000 }).then(() => true, () => false);
    const firstText = told ? ((await firstRun.textContent()) ?? '') : '';
    check('the empty projects page says what a project is and which of claude, codex and pi are installed',
      told && /A project is/.test(firstText) && /claude, codex or pi/.test(firstText) && (await firstRun.locator('.harness-check li').count()) >= 3, firstText);
    // The repository field is checked as it is typed, in the program's words, line by line.
    await page.fill('.create-project textarea', 'relative/repo\n/no/such/folder/here');
    const lines = page.locator('.create-project .repo-checks li');
    const checked = await lines.nth(1).waitFor({ timeout: 10_000 }).then(() => true, () => false);
    const said = checked ? await lines.allTextContents() : [];
    check('the repository field says, as it is typed, that a path must be absolute and that a folder does not exist',
      checked && said.length === 2 && /absolute/i.test(said[0]) && /doesn't exist yet/.test(said[1]) &&
        (await page.locator('.create-project textarea').getAttribute('aria-invalid')) === 'true', said.join(' | '));
    await page.fill('.create-project textarea', '');
    await shootProjects(page, out);

    // The form refuses, next to the field, a key outside the rule and a blank name.
    await page.fill('.create-project input >> nth=0', '   ');
    await page.fill('.create-project input >> nth=1', 'ABCDEFGHIJKL');
    await page.click('.create-project button[type=submit]');
    await page.locator('#project-key-error').waitFor({ timeout: 10_000 });
    check(
      'a key longer than the rule and a blank name are refused next to their fields',
      /2 to 10 letters/.test((await page.textContent('#project-key-error')) ?? '') &&
        /needs a name/.test((await page.textContent('#project-name-error')) ?? '') &&
        (await page.inputValue('.create-project input >> nth=1')) === 'ABCDEFGHIJKL',
    );

    await page.fill('.create-project input >> nth=0', 'Browser check');
    await page.fill('.create-project input >> nth=1', 'BRW');
    await page.click('.create-project button[type=submit]');
    await page.waitForSelector('.board[data-board-ready]', { timeout: 10_000 });
    check('creating a project opens its board', (await page.textContent('.board-header h1'))?.includes('BRW') === true);
    const emptyWords = (await page.textContent('.board-empty').catch(() => '')) ?? '';
    check('the empty board says how to begin', /Add task/.test(emptyWords) && /Start/.test(emptyWords), emptyWords);

    const title = '<b>not bold</b> & first task';
    await page.fill('.new-task input', title);
    await page.click('.new-task button');
    const card = page.locator('.card', { hasText: 'first task' });
    await card.waitFor({ timeout: 10_000 });
    check('a new task shows on the board with its number', (await card.textContent())?.includes('BRW-1') === true);
    check('titles are shown as text, not markup', (await card.locator('.card-title').textContent()) === title);

    await card.locator('.card-menu-button').click();
    await page.locator('.move-menu button', { hasText: 'In progress' }).click();
    await page.locator('.column[data-state=in_progress] .card', { hasText: 'first task' }).waitFor({ timeout: 10_000 });
    check(
      'moving a task through its menu puts it in the new column',
      (await page.locator('.column[data-state=in_progress] .card', { hasText: 'first task' }).count()) === 1 &&
        (await page.locator('.column[data-state=backlog] .card', { hasText: 'first task' }).count()) === 0,
    );

    await page.locator('.column[data-state=in_progress] .card', { hasText: 'first task' }).click();
    await page.waitForSelector('.task-panel .title-input');
    check('opening a task shows its panel', (await page.inputValue('.task-panel .title-input')) === title);
    // In no initiative, there is nothing to take out: only the box to name one.
    const initiative = page.locator('.task-panel .initiative-field');
    const named = initiative.locator('input[list]');
    await named.waitFor({ timeout: 10_000 });
    check('a task in no initiative offers no "Take it out"', (await initiative.locator('button').count()) === 0, await initiative.textContent());
    await named.fill('Walked initiative');
    const putIn = await initiative.locator('button', { hasText: 'Make it and put the task in' }).isEnabled().catch(() => false);
    await named.fill('');
    check('typing a name offers to put the task in', putIn && (await initiative.locator('button').count()) === 0);
    // Put in, the box names its initiative and offers nothing greyed; clearing it offers to take it out.
    await named.fill('Walked initiative');
    await initiative.locator('button', { hasText: 'Make it and put the task in' }).click();
    const inIt = await page
      .waitForFunction(() => {
        const field = document.querySelector('.task-panel .initiative-field');
        return field?.querySelector('input[list]')?.value === 'Walked initiative' && field.querySelectorAll('button').length === 0;
      }, null, { timeout: 10_000 })
      .then(() => true, () => false);
    check('a task already in the initiative its box names is offered no greyed "Put the task in"', inIt, await initiative.textContent());
    await named.fill('');
    const takeOut = initiative.locator('button', { hasText: 'Take it out' });
    check('clearing the box offers to take it out', await takeOut.isEnabled().catch(() => false), await initiative.textContent());
    await takeOut.click();
    await page.waitForFunction(() => document.querySelector('.task-panel .initiative-field')?.querySelectorAll('button').length === 0, null, { timeout: 10_000 }).catch(() => {});

    // Edit the description, add a label and a comment, attach a file.
    const panel = page.locator('.task-panel');
    // The description is drawn as Markdown; its text is edited in a mode of its own, and leaving
    // the field keeps the draft open rather than storing or dropping it.
    await panel.locator('button[aria-label="Edit the description"]').click();
    await panel.locator('textarea[aria-label=Description]').fill('Steps to **reproduce** <img src=x onerror="window.__owned=1"><script>window.__owned=1</script>');
    await panel.locator('textarea[aria-label="New comment"]').click();
    check('leaving the description field keeps its draft open', (await panel.locator('textarea[aria-label=Description]').inputValue()).startsWith('Steps to **reproduce**'));
    await panel.locator('.description button', { hasText: /^Save$/ }).click();
    await panel.locator('.description-text strong', { hasText: 'reproduce' }).waitFor({ timeout: 10_000 });
    check(
      'the description is drawn as sanitised Markdown: emphasis kept, HTML in it shown as text, no image, script or handler',
      (await panel.locator('.description-text img, .description-text script, .description-text [onerror]').count()) === 0 &&
        ((await panel.locator('.description-text').textContent()) ?? '').includes('<script>window.__owned=1</script>') &&
        (await page.evaluate(() => window.__owned)) === undefined,
    );
    await panel.locator('button[aria-label="Edit the description"]').click();
    await panel.locator('textarea[aria-label=Description]').fill('thrown away');
    await panel.locator('textarea[aria-label=Description]').press('Escape');
    check('Escape in the description drops the draft and keeps the panel', (await panel.locator('.description-text strong').count()) === 1 && (await page.locator('.task-panel').count()) === 1);
    await panel.locator('button[aria-label="Edit the description"]').click();
    await panel.locator('textarea[aria-label=Description]').fill('Steps to reproduce');
    await panel.locator('textarea[aria-label=Description]').press('Control+Enter');
    await panel.locator('.description-text', { hasText: 'Steps to reproduce' }).waitFor({ timeout: 10_000 });
    await panel.locator('input[aria-label="Add a label"]').fill('frontend');
    await panel.locator('input[aria-label="Add a label"]').press('Enter');
    await panel.locator('.chip', { hasText: 'frontend' }).waitFor({ timeout: 10_000 });
    await panel.locator('textarea[aria-label="New comment"]').fill('Looks like <i>a race</i>');
    await panel.locator('.comment-form button[type=submit]').click();
    await panel.locator('text=Looks like <i>a race</i>').waitFor({ timeout: 10_000 });
    // A question about the task goes to an agent, whose answer comes back as a comment; where no agent
    // program is installed, the refusal names it beside the button.
    await panel.locator('textarea[aria-label="Question for an agent"]').fill('Why does it race?');
    await panel.locator('.act[data-command=ask_question] button').click();
    const askAnswer = panel.locator('.act[data-command=ask_question] .refusal, .act[data-command=ask_question] .act-result');
    await askAnswer.first().waitFor({ timeout: 10_000 });
    const askSaid = (await askAnswer.first().textContent()) ?? '';
    check('asking an agent about a task answers beside the button', askSaid.startsWith('Asked.') || askSaid.includes('CLI was not found'), askSaid);
    await panel.locator('input[type=file]').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await panel.locator('text=notes.txt').waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(out, 'task.png') });

    // Everything is still there after a reload: it lives in the ledger, not in the page.
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.board[data-board-ready]', { timeout: 10_000 });
    const again = page.locator('.card', { hasText: 'first task' });
    check('after a reload the task keeps its state and label', (await again.count()) === 1 &&
      (await page.locator('.column[data-state=in_progress] .card', { hasText: 'first task' }).count()) === 1 &&
      (await again.textContent())?.includes('frontend') === true);
    await again.click();
    await page.waitForSelector('.task-panel .title-input');
    const reloaded = page.locator('.task-panel');
    check('after a reload the description is there', ((await reloaded.locator('.description-text').textContent()) ?? '').trim() === 'Steps to reproduce');
    check('after a reload the comment is there, as text', (await reloaded.locator('text=Looks like <i>a race</i>').count()) === 1);
    check('after a reload the attachment is there', (await reloaded.locator('text=notes.txt').count()) >= 1);
    await page.screenshot({ path: join(out, 'board.png') });

    // A second task that the first waits on shows in the graph as two nodes joined by one edge.
    await page.fill('.new-task input', 'Second <task>');
    await page.click('.new-task button');
    await page.locator('.card', { hasText: 'Second <task>' }).waitFor({ timeout: 10_000 });
    await reloaded.locator('input[aria-label="Task to wait on"]').fill('BRW-2');
    await reloaded.locator('button', { hasText: 'Wait on' }).click();
    await reloaded.locator('.task-link', { hasText: 'Second <task>' }).waitFor({ timeout: 10_000 });
    await reloaded.locator('button[aria-label=Close]').click();
    await page.click('.board-header .graph-button');
    const graph = page.locator('.graph-panel');
    await graph.locator('.graph-node').nth(1).waitFor({ timeout: 10_000 });
    // A straight edge has no width, which Playwright counts as hidden; being in the page is enough.
    await graph.locator('.graph-edge').first().waitFor({ state: 'attached', timeout: 10_000 });
    const nodeCount = await graph.locator('.graph-node').count();
    const edgeCount = await graph.locator('.graph-edge').count();
    check('the graph shows both tasks and the one link between them', nodeCount === 2 && edgeCount === 1, `${nodeCount} nodes, ${edgeCount} edges`);
    const second = graph.locator('.graph-node', { hasText: 'BRW-2' });
    const first = graph.locator('.graph-node', { hasText: 'BRW-1' });
    check('graph titles are shown as text, not markup', (await second.locator('.graph-title').textContent()) === 'Second <task>');
    const secondBox = await second.boundingBox();
    const firstBox = await first.boundingBox();
    check('a task sits below what it waits on', !!secondBox && !!firstBox && firstBox.y > secondBox.y, JSON.stringify({ firstBox, secondBox }));
    await page.screenshot({ path: join(out, 'graph.png') });
    await second.click();
    await page.waitForSelector('.task-panel .title-input');
    check('clicking a graph node opens that task', (await page.inputValue('.task-panel .title-input')) === 'Second <task>');

    // The pages beside the board, on this project that has no repository and no agent.
    const brw = (await invokeInPage(page, 'list_projects')).value.find((p) => p.key === 'BRW');
    const brwTask = (await invokeInPage(page, 'list_tasks', { projectId: brw.id })).value.find((t) => t.number === 1);
    await quietViews({ page, check, projectId: brw.id, taskId: brwTask.id });
    await quietWorkViews({ page, out, check, projectId: brw.id, taskId: brwTask.id });
    await askChecks(page, brw.id, brwTask.id);
    await toolViews({ page, out, check, projectId: brw.id, taskId: brwTask.id });
    await appSettingsViews({ page, out, check, projectId: brw.id });
    await lastPlaces({ page, out, check, projectId: brw.id, taskId: brwTask.id });
    await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(brw.id)}`);
    await page.waitForSelector('.board[data-board-ready]', { timeout: 10_000 });

    const refusal = await invokeInPage(page, 'change_state', { taskId: 'no-such-task', newState: 'done' });
    check('a refused command answers its error text', !refusal.ok && typeof refusal.value === 'string' && refusal.value.length > 0, JSON.stringify(refusal));

    // A burst of creations in a project of its own, with its Reviews page open.
    const burst = await invokeInPage(page, 'create_project', { name: 'Burst', key: 'BST', repoPaths: [] });
    if (burst.ok) await reviewsBurst({ page, out, check, projectId: burst.value.id });
    else check('a project for the burst is made', false, JSON.stringify(burst.value));
    await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(brw.id)}`);
    await page.waitForSelector('.board[data-board-ready]', { timeout: 10_000 });
  }
  // The application menu: the bar shows the program's own menu, and View → Zoom In goes through
  // the program's menu handler and comes back to this page as its event; Ctrl+0 undoes it.
  const model = await page.evaluate(async () => {
    const token = sessionStorage.getItem('calvorine_token');
    const window = new URLSearchParams(location.search).get('label') ?? 'main';
    return (await fetch('/api/menu', { headers: { 'X-Calvorine-Window': window, ...(token ? { 'X-Calvorine-Token': token } : {}) } })).json();
  });
  const wantTitles = model.filter((e) => e.kind === 'submenu').map((e) => e.label);
  const titles = await page.locator('.menubar > .menubar-entry > .menubar-title').allTextContents();
  await page.locator('.menubar-title', { hasText: /^View$/ }).click();
  await page.screenshot({ path: join(out, 'menu.png') });
  await page.locator('.menubar-popup [data-menu-id="zoom-in"]').click();
  const zoomTo = (z) =>
    page.waitForFunction((z) => document.body.style.zoom === z, z, { timeout: 10_000 }).then(() => true, () => false);
  const zoomed = await zoomTo('1.1');
  await page.keyboard.press('Control+0');
  const reset = zoomed && (await zoomTo('1'));
  check(
    'the menu bar shows the program menu and its Zoom In and Ctrl+0 act on the page',
    titles.length > 0 && JSON.stringify(titles) === JSON.stringify(wantTitles) && zoomed && reset,
    JSON.stringify({ titles, wantTitles, zoomed, reset }),
  );
  // File → New Window and Ctrl+N open a window of the application from the page itself, with a
  // label of its own, at the desktop's width and at 390 px; nothing needs a display for it.
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    for (const how of ['menu', 'keys']) {
      const opened = page.context().waitForEvent('page', { timeout: 15_000 }).catch(() => null);
      if (how === 'menu') {
        await page.locator('.menubar-title', { hasText: /^File$/ }).click();
        await page.locator('.menubar-popup [data-menu-id="new-window"]').click();
      } else {
        await page.locator('body').click({ position: { x: 5, y: 300 } });
        await page.keyboard.press('Control+n');
      }
      const child = await opened;
      let label = null;
      let drew = false;
      if (child) {
        await child.waitForURL((u) => u.searchParams.has('label'), { waitUntil: 'load', timeout: 15_000 }).catch(() => undefined);
        label = new URL(child.url()).searchParams.get('label');
        drew = await child.waitForSelector('.menubar', { timeout: 15_000 }).then(() => true, () => false);
        await child.close();
      }
      check(`${how === 'menu' ? 'File → New Window' : 'Ctrl+N'} at ${width} px opens a window of the application from the page`,
        child !== null && /^main-window-[a-z0-9]+$/.test(label ?? '') && drew, JSON.stringify({ url: child?.url() ?? null, drew }));
    }
  }
  await page.setViewportSize({ width: 1400, height: 900 });
  if (projects.ok) await liveChecks({ browser, page, app, program, check, skipped, out });
  await knownRefusals(page);
  check('no script errors on the page', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('browser check ran to its end', false, String(e?.stack ?? e));
} finally {
  await browser.close();
  await app.stop();
}
for (const s of skipped) console.log(`skipped - ${s}`);
console.log(`${passed} passed, ${failed} failed${skipped.length ? `, ${skipped.length} skipped` : ''}`);
process.exit(failed === 0 ? 0 : 1);
