// The Actions page through the real program on a small real repository: reached with "g" then "A",
// an action declared with a parameter from the page's form and run with a value typed at launch,
// its log live and read back as the program keeps it; a long one stopped; a worktree action cut
// from a chosen branch; an interactive one answered in its terminal; and two asks of a chat agent
// (a scripted claude that calls `run_action`) shown with their exact commands, where they would run
// and the variables they would set, one approved and run, one denied. Screenshots at 1440 and
// 390 px in build/e2e.
//
//   node ui/e2e/actions-walk.mjs      (CALVORINE_BIN, CHROMIUM_PATH and E2E_OUT override the defaults)
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mustInvoke, openAppPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';
import { checks } from './walk-world.mjs';

const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;

const seen = (locator, timeout = 15_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();

// ---- a small real repository: main with a readme, feature one commit ahead ----
const top = mkdtempSync(join(tmpdir(), 'calvorine-actions-'));
const repo = join(top, 'greeter');
mkdirSync(repo);
const git = (...args) => execFileSync('git', ['-C', repo, '-c', 'user.name=Walk', '-c', 'user.email=walk@example.invalid', ...args], { encoding: 'utf8' }).trim();
git('init', '-q', '-b', 'main');
writeFileSync(join(repo, 'README.md'), '# Greeter\n');
git('add', '.');
git('commit', '-qm', 'The first readme');
git('checkout', '-qb', 'feature');
writeFileSync(join(repo, 'README.md'), '# Greeter\n\nNow with a feature.\n');
git('commit', '-qam', 'Describe the feature');
git('checkout', '-q', 'main');

// ---- the chat's scripted agent: it asks twice to run "Greet", then says so ----
const bin = join(top, 'bin');
mkdirSync(bin, { recursive: true });
mkdirSync(join(top, 'home'), { recursive: true });
writeFileSync(
  join(bin, 'claude'),
  `#!${process.execPath}
const fs = require('node:fs');
const argv = process.argv.slice(2);
if (argv.includes('--version')) { process.stdout.write('2.1.0 (Claude Code)\\n'); process.exit(0); }
const at = argv.indexOf('--mcp-config');
const raw = at >= 0 ? argv[at + 1] : '';
const config = JSON.parse(raw.trim().startsWith('{') ? raw : fs.readFileSync(raw, 'utf8'));
const url = config.mcpServers.calvorine.url;
const call = async (name, args) => {
  const r = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer ' + process.env.CALVORINE_TASK_TOKEN },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }),
  });
  const answer = await r.json();
  if (answer.error) throw new Error(answer.error.message);
  return answer.result.content.map((c) => c.text).join('');
};
(async () => {
  const first = await call('run_action', { name: 'Greet', params: { who: 'agent' } });
  const second = await call('run_action', { name: 'Greet', params: { who: 'nobody' } });
  const text = 'Asked twice. ' + first.split('.')[0] + '. ' + second.split('.')[0] + '.';
  process.stdout.write(JSON.stringify({ type: 'result', result: text }) + '\\n');
})().catch((e) => {
  process.stdout.write(JSON.stringify({ type: 'result', is_error: true, result: String(e) }) + '\\n');
});
`,
);
chmodSync(join(bin, 'claude'), 0o755);
const agentEnv = { ...process.env, HOME: join(top, 'home'), SHELL: '/bin/sh', PATH: `${bin}:${process.env.PATH}` };

const app = await startProgram(program, { env: agentEnv });
const browser = await openBrowser(chromium);
const pageErrors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, pageErrors);
  await page.waitForSelector('h1', { timeout: 15_000 });
  const must = (command, args) => mustInvoke(page, command, args);
  const shoot = async (name) => {
    for (const width of [1440, 390]) {
      await page.setViewportSize({ width, height: 900 });
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(out, `${name}-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1440, height: 900 });
  };
  const project = await must('create_project', { name: 'Actions walk', key: 'ACT', repoPaths: [repo] });
  const projectId = project.id;
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}`);
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });

  // ---- reached by keyboard from the board ----
  await page.locator('body').click();
  await page.keyboard.press('g');
  await page.keyboard.press('Shift+A');
  const view = page.locator('.actions-page');
  // By the name alone: a text search would also find "Greet" in the repository's name, "greeter".
  const item = (name) => view.locator('.action-item', { has: page.locator('.action-name', { hasText: new RegExp(`^${name}$`) }) });
  check('"g" then "A" opens the Actions page', await seen(view.locator('h1', { hasText: 'Actions' })), page.url());
  check('a project without actions says so', await seen(view.locator('text=This project declares no actions yet.')));

  // ---- declared from the page's form, with a parameter ----
  await view.locator('button.new-action').click();
  const editor = view.locator('form.action-editor');
  await editor.locator('input[aria-label=Name]').fill('Greet');
  await editor.locator('input[aria-label=Description]').fill('Says hello from the checkout');
  await editor.locator('textarea[aria-label=Command]').fill("printf 'hello %s\\n' '{{who}}'; git log -1 --format=%s");
  await editor.locator('button', { hasText: 'Add a parameter' }).click();
  await editor.locator('input[aria-label="Parameter name"]').fill('who');
  await editor.locator('input[aria-label="Parameter label"]').fill('Whom to greet');
  await editor.locator('input[aria-label="Parameter default"]').fill('world');
  await editor.locator('textarea[aria-label=Environment]').fill('GREETING_STYLE=plain');
  await editor.locator('button[type=submit]').click();
  const greet = item('Greet');
  check('the declared action is listed with its command and where it runs', await seen(greet) &&
    (await text(greet.locator('.action-command'))) === "printf 'hello %s\\n' '{{who}}'; git log -1 --format=%s" &&
    (await text(greet)).includes("in greeter, in the repository's own checkout") && (await seen(greet.locator('.launch-info', { hasText: 'The checkout is on main.' }))), await text(greet));
  const stored = (await must('list_project_actions', { projectId })).find((a) => a.name === 'Greet');
  check('the program stores it with its parameter', stored?.repo === repo && stored.parameters?.[0]?.name === 'who' &&
    stored.parameters[0].default === 'world' && stored.parameters[0].label === 'Whom to greet', JSON.stringify(stored));

  // ---- run with a value typed at launch; the log shows what it printed ----
  await greet.locator('button', { hasText: 'Run…' }).click();
  const whom = greet.locator('input[aria-label="Whom to greet"]');
  check('the launch form starts from the default', (await whom.inputValue()) === 'world');
  await whom.fill('walker');
  await greet.locator('.act[data-command=run_project_action] .act-row > button').click();
  const runView = view.locator('.action-run-view');
  const log = runView.locator('pre.action-log');
  check('the run is shown as it goes and its log holds its output', await seen(runView.locator('.run-outcome', { hasText: 'succeeded' }), 20_000) &&
    (await text(log)) === 'hello walker\nThe first readme', await text(runView));
  const runs = await must('list_action_runs', { projectId, actionId: stored.id, limit: 5 });
  const fileLog = await must('read_action_run_log', { runId: runs[0].id });
  check('the page shows the very log the program kept', fileLog.trim() === (await text(log)) && runs[0].command === "printf 'hello %s\\n' 'walker'; git log -1 --format=%s" &&
    runs[0].requestedBy === 'user' && runs[0].branch === 'main', JSON.stringify(runs[0]));
  check('the action shows its last run', (await text(greet)).includes('Last run: succeeded'), await text(greet));
  await shoot('actions-run');

  // ---- a long run, declared elsewhere, appears; stopped from the page ----
  await must('upsert_project_action', { projectId, action: { id: '', name: 'Wait', repo, command: 'echo waiting; sleep 60; echo never' } });
  const wait = item('Wait');
  check('an action declared through the commands appears without a reload', await seen(wait));
  await wait.locator('.act[data-command=run_project_action] .act-row > button').click();
  check('its output streams in while it runs', await seen(runView.locator('pre.action-log', { hasText: 'waiting' })) &&
    (await text(runView.locator('.run-outcome'))) === 'running', await text(runView));
  await runView.locator('.act[data-command=stop_action_run] .act-row > button').click();
  check('the stop shows at once, before the run has ended', await seen(runView.locator('.run-outcome', { hasText: /^(stopping|was stopped)$/ }), 1_000),
    await text(runView.locator('.run-outcome')));
  check('Stop ends it and the run reads as stopped', await seen(runView.locator('.run-outcome', { hasText: 'was stopped' }), 15_000) &&
    !(await text(runView.locator('pre.action-log'))).includes('never'), await text(runView));

  // ---- a worktree action cut from a chosen branch ----
  await must('upsert_project_action', { projectId, action: { id: '', name: 'Branch subject', repo, mode: 'worktree', command: 'git log -1 --format=%s; pwd' } });
  const branchy = item('Branch subject');
  await seen(branchy);
  await branchy.locator('button', { hasText: 'Run…' }).click();
  const pick = branchy.locator('select[aria-label=Branch]');
  await pick.locator('option[value=feature]').waitFor({ state: 'attached', timeout: 10_000 }).catch(() => {});
  check('the branch list offers the repository\'s branches', (await pick.locator('option').allTextContents()).join('|') === 'main (the default)|feature',
    (await pick.locator('option').allTextContents()).join('|'));
  await pick.selectOption('feature');
  await branchy.locator('.act[data-command=run_project_action] .act-row > button').click();
  check('a worktree run is cut from the chosen branch, away from the checkout',
    await seen(runView.locator('.run-outcome', { hasText: 'succeeded' }), 20_000) && (await text(runView.locator('pre.action-log'))).startsWith('Describe the feature\n') &&
      (await text(runView.locator('pre.action-log'))).includes('action-worktrees') && git('rev-parse', '--abbrev-ref', 'HEAD') === 'main', await text(runView));

  // ---- a task's More page offers the worktree action alone, said to run in the task's worktree ----
  const task = await must('create_task', { projectId, title: 'Greet from a task' });
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(task.id)}/more`);
  const taskActions = page.locator('.task-actions');
  const inTask = taskActions.locator('.task-action', { has: page.locator('.action-name', { hasText: /^Branch subject$/ }) });
  check('a task offers only the actions that run in its worktree', (await seen(inTask)) && (await taskActions.locator('.task-action').count()) === 1,
    await text(taskActions));
  check('before the task has a worktree, the action says the task must start first',
    await seen(inTask.locator('.launch-info', { hasText: 'This task has no worktree here yet: start the task first.' })), await text(inTask));
  await inTask.locator('.act[data-command=run_task_action] .act-row > button').click();
  const noWorktree = inTask.locator('.act[data-command=run_task_action] .refusal');
  check('running it anyway is refused beside the button, as a sentence',
    (await seen(noWorktree)) && /^"Branch subject" runs in a worktree, and this task has none for greeter — start the task first\.$/.test(await text(noWorktree)), await text(inTask));
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/actions`);
  await seen(branchy);

  // ---- an interactive run answered in its terminal ----
  await must('upsert_project_action', { projectId, action: { id: '', name: 'Ask name', repo, interactive: true, command: 'printf "Name? "; read name; echo "hi $name"' } });
  const asker = item('Ask name');
  await seen(asker);
  await asker.locator('.act[data-command=run_project_action] .act-row > button').click();
  const terminal = runView.locator('[data-testid=action-terminal]');
  const shownTerminal = await seen(terminal);
  // The terminal draws nothing while it is out of sight, as a person scrolled away would see.
  await terminal.scrollIntoViewIfNeeded().catch(() => {});
  check('an interactive run gets a terminal', shownTerminal && (await seen(terminal.locator('.xterm-rows', { hasText: 'Name?' }))), await text(terminal));
  await terminal.click();
  await page.keyboard.type('Ada');
  await page.keyboard.press('Enter');
  check('what is typed reaches the command, and its log shows the answer', await seen(runView.locator('.run-outcome', { hasText: 'succeeded' }), 15_000) &&
    (await text(runView.locator('pre.action-log'))).includes('hi Ada'), await text(runView));

  // ---- a chat agent's asks, shown with their exact commands; one approved, one denied ----
  await must('global_chat_message', { projectId, sessionId: null, message: 'Greet the agent, please', viewContext: null });
  const asks = view.locator('.action-asks .action-ask');
  await asks.nth(1).waitFor({ timeout: 30_000 }).catch(() => {});
  check('both asks wait on the page', (await asks.count()) === 2, await text(view.locator('.action-asks')));
  const first = asks.filter({ hasText: "'agent'" });
  check('an ask shows the exact command it would run', (await text(first.locator('.ask-command'))) === "printf 'hello %s\\n' 'agent'; git log -1 --format=%s" &&
    (await text(first.locator('.ask-params'))) === 'who = agent', await text(first));
  check('an ask shows where it would run and every variable it would set', (await text(first.locator('.ask-where'))) === `in ${repo}, in the repository's own checkout` &&
    (await text(first.locator('.ask-env'))) === 'GREETING_STYLE=plain', await text(first));
  await shoot('actions-asks');
  await first.locator('.act[data-command=resolve_action_request]', { hasText: 'Approve' }).locator('.act-row > button').click();
  check('approving runs it, as asked by the agent', await seen(runView.locator('pre.action-log', { hasText: 'hello agent' }), 20_000) &&
    (await text(runView)).includes('asked by an agent'), await text(runView));
  const second = asks.filter({ hasText: "'nobody'" });
  await second.locator('.act[data-command=resolve_action_request]', { hasText: 'Deny' }).locator('.act-row > button').click();
  const gone = await view.locator('.action-asks').waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
  check('a denied ask leaves the page, and nothing is left pending', gone && (await must('pending_action_requests', { projectId })).length === 0,
    await text(view.locator('.action-asks')));
  const agentRuns = (await must('list_action_runs', { projectId, actionId: stored.id, limit: 5 })).filter((r) => r.requestedBy === 'agent');
  check('only the approved ask ran', agentRuns.length === 1 && agentRuns[0].command.includes("'agent'"), JSON.stringify(agentRuns));

  // ---- an edit, and a refusal in the program's words beside the form ----
  await wait.locator('button', { hasText: 'Edit' }).click();
  await editor.locator('input[aria-label=Name]').fill('greet');
  await editor.locator('button[type=submit]').click();
  // The program's words, written as the page's own sentences are.
  const named = editor.locator('.refusal');
  check('a second action of the same name is refused beside the form, as a sentence', (await seen(named)) &&
    (await text(named)) === 'An action named "greet" already exists in this project.', await text(editor));
  await editor.locator('button', { hasText: 'Cancel' }).click();
  await shoot('actions-page');
  check('the page raised no errors', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
}
await browser.close();
await app.stop();
if (tally.failed === 0) rmSync(top, { recursive: true, force: true });
else console.log(`# kept ${top} for a look\n${app.log().slice(-3000)}`);
console.log(`${tally.failed === 0 ? 'ok' : 'FAILED'}: actions walk, ${tally.failed} failed`);
process.exit(tally.failed === 0 ? 0 : 1);
