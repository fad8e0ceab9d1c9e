// Browser check of the interface in the real program: the page loads from the embedded assets,
// commands make the round trip through the shell, and, where the task commands exist, a person's
// main path works (create a project and a task, move it). Screenshots go to build/e2e.
//
//   node e2e/run.mjs        (CHROMIUM_PATH, CALVORINE_BIN and E2E_OUT override the defaults)
import { join } from 'node:path';
import { invokeInPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const { chromium, program } = requirements();
const out = outputDir();
let passed = 0;
let failed = 0;
const skipped = [];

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
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') pageErrors.push(m.text());
  });

  // The launch address sets the session cookie and sends the browser on to the main page.
  const response = await page.goto(app.launchUrl, { waitUntil: 'load' });
  check('main page loads', response?.ok() === true, `status ${response?.status()}`);
  const csp = (await response?.headerValue('content-security-policy')) ?? '';
  check('page carries a content policy limited to its own scripts', csp.includes("script-src 'self'"), csp || 'no header');
  await page.waitForSelector('h1', { timeout: 10_000 });
  check('interface renders', (await page.textContent('h1'))?.includes('Projects') === true, await page.textContent('body'));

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
    await page.fill('.create-project input >> nth=0', 'Browser check');
    await page.fill('.create-project input >> nth=1', 'BRW');
    await page.click('.create-project button[type=submit]');
    await page.waitForSelector('.board[data-board-ready]', { timeout: 10_000 });
    check('creating a project opens its board', (await page.textContent('.board-header h1'))?.includes('BRW') === true);

    const title = '<b>not bold</b> & first task';
    await page.fill('.new-task input', title);
    await page.click('.new-task button');
    const card = page.locator('.card', { hasText: 'first task' });
    await card.waitFor({ timeout: 10_000 });
    check('a new task shows on the board with its number', (await card.textContent())?.includes('BRW-1') === true);
    check('titles are shown as text, not markup', (await card.locator('.card-title').textContent()) === title);

    await card.locator('.card-menu-button').click();
    await card.locator('.menu button', { hasText: 'In progress' }).click();
    await page.locator('.column[data-state=in_progress] .card', { hasText: 'first task' }).waitFor({ timeout: 10_000 });
    check('moving a task through its menu puts it in the new column', true);

    await page.locator('.column[data-state=in_progress] .card', { hasText: 'first task' }).click();
    await page.waitForSelector('.task-panel .title-input');
    check('opening a task shows its panel', (await page.inputValue('.task-panel .title-input')) === title);
    await page.screenshot({ path: join(out, 'task.png') });
  }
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
