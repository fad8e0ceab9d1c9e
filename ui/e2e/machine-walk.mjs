// What a project's Settings and a task's pages say of this computer, walked in the real program on
// the quiet project: the replica id, the two switches for every project, the shared repositories'
// matching, the folder picker, a shell in a repository with the feed in its terminal, the files
// found by their path; on the task, its shell refused without a worktree, its declared checks, and
// a wait on an upstream task stopped from the More page.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeInPage } from './harness.mjs';
import { act, clickAndAwait } from './tools-walk.mjs';

const seen = (locator, timeout = 10_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.first().textContent().catch(() => '')) ?? '').trim();

async function value(page, command, args) {
  const r = await invokeInPage(page, command, args);
  return r.ok ? r.value : { refused: r.value };
}

async function press(scope, command, label) {
  const a = act(scope, command, label);
  await clickAndAwait(a);
  const said = a.locator('.act-result, .refusal');
  // Read only when shown: reading what is not there waits for it.
  return { refused: (await a.locator('.refusal').count()) > 0, said: (await said.count()) > 0 ? await text(said) : '' };
}

/** Presses an act whose answer shows elsewhere than beside it (a list, a pane). */
const click = (scope, command, label) => act(scope, command, label).locator('.act-row > button').click();

async function untilText(locator, pattern, timeout = 10_000) {
  const end = Date.now() + timeout;
  let last = '';
  while (Date.now() < end) {
    last = await text(locator);
    if (pattern.test(last)) return last;
    await locator.page().waitForTimeout(100);
  }
  return last;
}

export async function machineViews({ page, check, projectId, taskId }) {
  const p = encodeURIComponent(projectId);
  await page.evaluate((h) => (location.hash = h), `#/p/${p}/settings`);
  const settings = page.locator('.settings-page');
  const here = settings.locator('section.this-computer');
  await seen(here);

  // ---- This computer ---------------------------------------------------------------------------
  const replica = await value(page, 'local_replica_id', { projectId });
  const replicaLine = await untilText(here.locator('.replica-id'), /as \S/);
  check('Settings: the id this computer writes the history under is shown', typeof replica === 'string' && replicaLine === `This computer writes to the project's history as ${replica}.`, replicaLine);
  for (const [command, getter, now, on, off, onLine] of [
    ['set_primary_replica', 'get_primary_replica', 'primary-replica', 'Carry out every request', 'Only for workspaces here', /every start request/],
    ['set_read_only_sandbox', 'get_read_only_sandbox', 'read-only-sandbox', 'Keep agents out', 'Only mark them', /kept from writing/],
  ]) {
    await press(here, command, on);
    const stored = await value(page, getter);
    const line = await untilText(here.locator(`[data-setting=${now}]`), onLine);
    await press(here, command, off);
    check(`Settings: "${on}" stores the switch and the page says so; "${off}" turns it off`, stored === true && onLine.test(line) && (await value(page, getter)) === false, line);
  }
  const matched = await press(here, 'project_repo_expectations');
  check('Settings: matching the shared repositories of a project not shared says there is nothing to match', /^Nothing to match/.test(matched.said), matched.said);

  // ---- The folder picker beside the repositories to add ----------------------------------------
  const repos = settings.locator('section', { has: page.locator('h2', { hasText: 'Repositories' }) }).first();
  await repos.locator('button.folder-browse').first().click();
  const picker = repos.locator('.folder-picker');
  const home = await untilText(picker.locator('.folder-now'), /^\//);
  const picked = join(home, 'walk-picked');
  mkdirSync(picked, { recursive: true });
  await picker.locator('button', { hasText: 'Cancel' }).click();
  await repos.locator('button.folder-browse').first().click();
  await picker.locator('.folder-list button', { hasText: 'walk-picked/' }).click();
  const inside = await untilText(picker.locator('.folder-now'), /walk-picked$/);
  await picker.locator('button', { hasText: 'Up' }).click();
  const upAgain = await untilText(picker.locator('.folder-now'), new RegExp(`^${home.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`));
  await picker.locator('.folder-list button', { hasText: 'walk-picked/' }).click();
  await untilText(picker.locator('.folder-now'), /walk-picked$/);
  await picker.locator('button', { hasText: 'Use this folder' }).click();
  const field = settings.locator('textarea[aria-label="Repositories to add"]');
  const typed = await field.inputValue();
  check('Settings: the folder picker walks into a folder and up again, and puts the chosen absolute path in the field',
    inside === picked && upAgain === home && typed === picked && (await picker.count()) === 0, `${inside} | ${upAgain} | ${typed}`);
  await field.fill('');
  rmSync(picked, { recursive: true, force: true });

  // ---- A shell in a repository, and its files ---------------------------------------------------
  const dir = mkdtempSync(join(tmpdir(), 'calvorine-walk-shell-'));
  const git = (...args) => execFileSync('git', ['-C', dir, ...args], { stdio: 'pipe' });
  try {
    git('init', '--quiet', '--initial-branch=main');
    mkdirSync(join(dir, 'docs'));
    writeFileSync(join(dir, 'docs', 'Guide.md'), 'walk\n');
    git('add', '.');
    git('-c', 'user.name=Walk', '-c', 'user.email=walk@example.com', 'commit', '--quiet', '-m', 'first');
    await value(page, 'add_project_repos', { projectId, repoPaths: [dir] });
    await page.reload();
    const shells = settings.locator('section.repo-shells');
    await seen(shells);
    await click(shells, 'open_repo_shell');
    const pane = shells.locator('.work-shell');
    const where = await untilText(pane.locator('.act-row > span'), /A shell in/);
    const opened = { refused: (await act(shells, 'open_repo_shell').locator('.refusal').count()) > 0, said: await text(act(shells, 'open_repo_shell')) };
    const listed = await value(page, 'list_shells');
    const mine = Array.isArray(listed) ? listed.filter((s) => s.label.startsWith('Repository shell · ')) : [];
    // The terminal's code loads apart from the page's: keys typed before it is drawn go nowhere.
    await pane.locator('[data-testid=work-shell] .xterm-helper-textarea').waitFor({ state: 'attached', timeout: 15_000 }).catch(() => {});
    await pane.locator('[data-testid=work-shell]').click();
    await page.keyboard.type('echo walk-$((6*7))');
    await page.keyboard.press('Enter');
    const fed = await seen(pane.locator('.xterm-rows', { hasText: 'walk-42' }), 15_000);
    check('Settings: a shell opens in the repository inside the page, is listed, and its terminal shows what it ran',
      !opened.refused && where === `A shell in ${dir}` && mine.length === 1 && mine[0].cwd === dir && fed, `${opened.said} | ${where} | ${JSON.stringify(listed)}`);
    await pane.locator('.act-row > button', { hasText: 'Close' }).click();
    const closed = await pane.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
    const left = await value(page, 'list_shells');
    check('Settings: Close ends the shell and takes it off the list', closed && Array.isArray(left) && !left.some((s) => s.cwd === dir), JSON.stringify(left));

    await click(shells, 'list_repo_paths');
    await shells.locator('input[aria-label="Find a file"]').fill('guide');
    const folder = dir.split('/').pop();
    const file = await untilText(shells.locator('.repo-file-list li'), /Guide/);
    check('Settings: a repository\u2019s file is found by a part of its path, in any case', file === `${folder}/docs/Guide.md`, file);
  } finally {
    const open = await value(page, 'list_shells');
    for (const s of Array.isArray(open) ? open : []) if (s.cwd === dir) await value(page, 'close_shell', { shellId: s.id });
    await value(page, 'remove_project_repo', { projectId, repoPath: dir });
    rmSync(dir, { recursive: true, force: true });
  }

  // ---- The task's Workspace page: its shell and its checks --------------------------------------
  await page.evaluate((h) => (location.hash = h), `#/p/${p}/t/${encodeURIComponent(taskId)}/workspace`);
  const ws = page.locator('.git-work-page');
  await seen(ws.locator('.task-checks'));
  const noChecks = await untilText(ws.locator('.task-checks'), /declares no checks/);
  const shell = await press(ws.locator('.task-shell'), 'open_task_shell');
  check('Workspace: without declared checks the page says so, and a task never started refuses its shell beside the button',
    /The project declares no checks/.test(noChecks) && shell.refused && /no workspace yet/.test(shell.said), `${noChecks} | ${shell.said}`);

  // ---- An upstream wait, stopped from the More page ---------------------------------------------
  const up = await value(page, 'create_project', { name: 'Walk upstream', key: 'WUP', repoPaths: [] });
  const upTask = await value(page, 'create_task', { projectId: up.id, title: 'Shared schema' });
  await value(page, 'add_upstream_project', { projectId, upstreamProjectId: up.id });
  const waiting = await value(page, 'add_upstream_dependency', { projectId, taskId, upstreamTask: `WUP-${upTask.number}` });
  await page.evaluate((h) => (location.hash = h), `#/p/${p}/t/${encodeURIComponent(taskId)}/more`);
  const more = page.locator('.more-page');
  const row = more.locator('.upstream-waits li', { hasText: 'Shared schema' });
  const shown = await untilText(row, /WUP-/);
  await click(row, 'remove_upstream_dependency');
  const none = await untilText(more.locator('.upstream-waits'), /no upstream task/);
  const after = await value(page, 'get_task', { projectId, taskId });
  check('More: an upstream wait is listed by its name and project, and "Stop waiting" ends it',
    (waiting.upstreamDependsOn ?? []).length === 1 && shown.startsWith(`WUP-${upTask.number} Shared schema (in Walk upstream)`) &&
      none === 'It waits on no upstream task.' && (after.upstreamDependsOn ?? []).length === 0,
    `${shown} | ${none}`);
  const ups = await value(page, 'list_upstream_projects', { projectId });
  for (const u of Array.isArray(ups) ? ups : []) await value(page, 'remove_upstream_project', { projectId, upstreamScopeKey: u.upstreamScopeKey ?? u.scopeKey ?? u.projectId });
  await value(page, 'archive_project', { projectId: up.id });
}
