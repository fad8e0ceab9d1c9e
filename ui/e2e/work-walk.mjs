// A task's Workspace and Sessions pages and the workspaces left on disk, walked in the real
// program: on a task that never ran (each says so, an outside connection is made and taken away),
// on the agent walk's task while it waits for review (its worktree, commit and drift, a rebase
// answered beside its button, its session's transcript) and after it landed (its workspace
// cleared from the page). Each page is saved at 1440 and 390 px wide and must not run off the
// narrow screen.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeInPage } from './harness.mjs';

const seen = (locator, timeout = 15_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();

async function route(page, hash) {
  await page.evaluate((h) => {
    location.hash = h;
  }, hash);
}

/** Saves `name`-1440.png and `name`-390.png; answers whether the narrow page fits its width. */
export async function shoot(page, out, name) {
  const size = page.viewportSize();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(out, `${name}-1440.png`) });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(out, `${name}-390.png`), fullPage: true });
  const fits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1);
  if (size) await page.setViewportSize(size);
  return fits;
}

/** The pages on a task with no repository and no agent; leaves the page on the task's Workspace. */
export async function quietWorkViews({ page, out, check, projectId, taskId }) {
  const p = encodeURIComponent(projectId);
  const t = encodeURIComponent(taskId);
  const pages = [
    [`#/p/${p}/t/${t}/workspace`, '.git-work-page .workspace-status', 'Nothing of this task is on disk.'],
    [`#/p/${p}/t/${t}/workspace`, '.git-work-page .base-work', 'No branch of this task to compare yet.'],
    [`#/p/${p}/t/${t}/workspace`, '.git-work-page .pull-requests', 'No pull request yet.'],
    [`#/p/${p}/t/${t}/sessions`, '.task-sessions-page .task-cost', 'No agent has worked on this task yet.'],
    [`#/p/${p}/t/${t}/sessions`, '.task-sessions-page .transcripts', 'No agent session has started on this task.'],
    ['#/disk', '.leftover-page', 'No workspace is left on disk.'],
  ];
  for (const [hash, root, words] of pages) {
    await route(page, hash);
    const said = await seen(page.locator(root, { hasText: words }), 10_000);
    check(`${hash.split('/').slice(3).join('/').replace(t, '<task>') || hash} says "${words}"`, said, await text(page.locator('main').first()));
  }

  // Nothing uncommitted and nothing on disk: the acts that would have nothing to act on are off.
  await route(page, `#/p/${p}/t/${t}/workspace`);
  const ws = page.locator('.git-work-page');
  await seen(ws.locator('.workspace-status', { hasText: 'Nothing of this task is on disk.' }));
  const off = await Promise.all(
    ['commit_task_changes', 'discard_task_changes', 'cleanup_task_workspace'].map((c) => ws.locator(`.act[data-command=${c}] .act-row > button`).isDisabled()),
  );
  check('commit, discard and clear are off on a task with nothing on disk', off.every(Boolean), JSON.stringify(off));

  // Checking the base of a task without a repository: the program's answer shows beside the button.
  const freshness = ws.locator('.act[data-command=check_base_freshness]');
  await freshness.locator('button').click();
  const answered = await seen(freshness.locator('.act-result, .refusal'));
  check('checking the base answers beside its button', answered, await text(freshness));
  check('the Workspace page fits 390 px', await shoot(page, out, 'workspace-quiet'));
  // At 390 px the project's and the task's links keep to a row each, not a screenful.
  const size = page.viewportSize();
  await page.setViewportSize({ width: 390, height: 844 });
  const links = await page.evaluate(() =>
    [...document.querySelectorAll('.git-work-page .view-nav, .git-work-page .task-nav')].map((n) => Math.round(n.getBoundingClientRect().height)),
  );
  if (size) await page.setViewportSize(size);
  check("at 390 px the page's links take a row each", links.length === 2 && links.every((h) => h > 0 && h <= 48), JSON.stringify(links));

  // An outside agent: connected from the Sessions page with the command to run, then disconnected.
  await route(page, `#/p/${p}/t/${t}/sessions`);
  const outside = page.locator('.task-sessions-page .outside-agents');
  await outside.locator('.act[data-command=connect_external_session] button').click();
  const line = outside.locator('.connections li');
  const connected = await seen(line.first());
  const command = connected ? await line.first().locator('input[aria-label="Command for claude"]').inputValue() : '';
  check('connecting an outside agent lists the connection with the command to run', connected && command.length > 0, command);
  check('the Sessions page fits 390 px', await shoot(page, out, 'sessions-quiet'));
  if (connected) {
    await line.first().locator('.act[data-command=disconnect_external_session] button').click();
    const gone = await line.first().waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
    check('disconnecting takes the connection off the list', gone);
  }

  await route(page, '#/disk');
  await seen(page.locator('.leftover-page'));
  check('the workspaces on disk fit 390 px', await shoot(page, out, 'disk-quiet'));

  // A workspace folder left behind by a task nobody works on (one in backlog): listed on disk with
  // its size, then cleared from there.
  const left = await invokeInPage(page, 'create_task', { projectId, title: 'Left behind' });
  const status = left.ok ? await invokeInPage(page, 'task_workspace_status', { projectId, taskId: left.value.id }) : left;
  if (status.ok) {
    mkdirSync(status.value.path, { recursive: true });
    writeFileSync(join(status.value.path, 'left-behind.txt'), 'x'.repeat(4096));
  }
  await route(page, '#/');
  await route(page, '#/disk');
  const row = page.locator(`.leftover-page .leftovers li[data-task-id="${left.value?.id}"]`);
  const listed = await seen(row, 30_000);
  check('a workspace left on disk is listed with its task and size', listed && /BRW-\d+ Left behind/.test(await text(row)) && /KB/.test(await text(row)),
    `${JSON.stringify(status.value).slice(0, 200)} ${await text(page.locator('.leftover-page'))}`);
  if (listed) {
    await row.locator('.act[data-command=cleanup_task_workspace] .act-row > button').click();
    await row.locator('.act-confirm button.danger').click();
    const gone = await seen(page.locator('.leftover-page .leftover-none'), 30_000);
    check('clearing it from the list takes it off the list', gone, await text(page.locator('.leftover-page')));
  }

  // By keyboard: from the task's panel "g w" opens its Workspace, "g s" its Sessions.
  await route(page, `#/p/${p}/t/${t}`);
  await page.locator('.task-panel .title-input').waitFor({ timeout: 10_000 });
  // With the panel open at 1440 px the header's Labels and Graph buttons are still there to press.
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForTimeout(150);
  const reachable = await page.evaluate(() =>
    [...document.querySelectorAll('.board-header button')]
      .filter((b) => /Labels|Graph/.test(b.textContent ?? ''))
      .map((b) => {
        const r = b.getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b;
      }),
  );
  check('the open panel leaves the header\'s Labels and Graph buttons uncovered', reachable.length === 2 && reachable.every(Boolean), JSON.stringify(reachable));
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.locator('.task-panel .panel-header .task-number').click();
  await page.keyboard.press('g');
  await page.keyboard.press('w');
  const wKey = await seen(page.locator('.git-work-page'), 10_000);
  await page.keyboard.press('g');
  await page.keyboard.press('s');
  const sKey = await seen(page.locator('.task-sessions-page'), 10_000);
  check('"g w" and "g s" open the task\'s Workspace and Sessions pages', wKey && sKey);
}

/** The agent walk's task while it waits for review: what is on disk, drift, history, a rebase. */
export async function busyWorkViews({ page, out, check, projectId, taskId }) {
  const p = encodeURIComponent(projectId);
  const t = encodeURIComponent(taskId);
  const commits = await invokeInPage(page, 'list_commits', { projectId, taskId });
  const commitSubject = commits.ok ? commits.value[0]?.commits?.[0]?.subject ?? '' : '';
  await route(page, `#/p/${p}/t/${t}/workspace`);
  const ws = page.locator('.git-work-page');
  const onDisk = await seen(ws.locator('.ws-path code').first());
  const repoLine = await text(ws.locator('.ws-repos li').first());
  check('the Workspace page shows the task\'s worktree and its commit not yet in the base',
    onDisk && /worktree on disk/.test(repoLine) && /1 commit not in main/.test(repoLine), repoLine);
  const drift = await text(ws.locator('.drift li').first());
  check('the drift says the branch has one commit of its own', /1 commit of its own/.test(drift), drift);
  const history = commitSubject !== '' && (await seen(ws.locator('.history-commits li', { hasText: commitSubject })));
  check('the history lists the agent\'s commit', history, await text(ws.locator('.history')));
  check('the task holds work not yet in its base', /not yet in its base/.test(await text(ws.locator('.has-work'))));

  // A plain rebase onto a base that has not moved: answered beside the button, in the program's words.
  const rebase = ws.locator('.act[data-command=rebase_task]');
  await rebase.locator('button').click();
  const answered = await seen(rebase.locator('.act-result, .refusal'), 30_000);
  const said = await text(rebase.locator('.act-result, .refusal'));
  check('a rebase answers beside its button: already on its base, or why not', answered && (/already on its base/.test(said) || (await rebase.locator('.refusal').count()) === 1), said);
  check('the busy Workspace page fits 390 px', await shoot(page, out, 'workspace'));

  await route(page, `#/p/${p}/t/${t}/sessions`);
  const sessions = page.locator('.task-sessions-page');
  const listed = await seen(sessions.locator('.session-list li').first());
  check('the Sessions page lists the agent\'s session with its program', listed && /claude/.test(await text(sessions.locator('.session-list li').first())),
    await text(sessions.locator('.transcripts')));
  if (listed) {
    await sessions.locator('.session-list li .act[data-command=transcript_slice] button').first().click();
    const read = await seen(sessions.locator('.transcript li, .session-list .act-result, .session-list .refusal').first(), 30_000);
    check('reading the session\'s transcript shows it, or says why not, beside the button', read, await text(sessions.locator('.transcripts')));
  }
  const cost = await text(sessions.locator('.task-cost'));
  // A session ran: the cost says what it cost, or that its program told none, never that no agent worked.
  check('beside a session that ran, the cost says what it cost or that none was told', listed && /\$\d|told no cost/.test(cost) && !/No agent has worked/.test(cost), cost);
  check('the busy Sessions page fits 390 px', await shoot(page, out, 'sessions'));
}

/** A task nobody works on: its workspace, if still on disk, is cleared from its Workspace page. */
export async function clearedWorkspace({ page, out, check, projectId, taskId }) {
  const p = encodeURIComponent(projectId);
  const t = encodeURIComponent(taskId);
  await route(page, `#/p/${p}/t/${t}/workspace`);
  const ws = page.locator('.git-work-page');
  await seen(ws.locator('.workspace-status .ws-path'));
  const clear = ws.locator('.act[data-command=cleanup_task_workspace]');
  if (await clear.locator('.act-row > button').isDisabled()) {
    check('a landed task whose workspace is gone says nothing is on disk', /Nothing of this task is on disk/.test(await text(ws.locator('.workspace-status'))));
    return;
  }
  // An agent that was just stopped takes a moment to end; until then the workspace is in use.
  let blocked = 'not read';
  for (let i = 0; i < 60 && blocked; i++) {
    const s = await invokeInPage(page, 'task_workspace_status', { projectId, taskId });
    blocked = s.ok ? s.value.blocked : JSON.stringify(s.value);
    if (blocked) await page.waitForTimeout(500);
  }
  check('the stopped task\'s workspace is no longer in use', !blocked, blocked ?? '');
  await route(page, '#/disk');
  await seen(page.locator('.leftover-page .leftovers, .leftover-page .leftover-none'), 30_000);
  check('the workspaces on disk fit 390 px', await shoot(page, out, 'disk'));

  await route(page, `#/p/${p}/t/${t}/workspace`);
  await clear.locator('.act-row > button').click();
  // Clearing asks first; "No" leaves everything as it was.
  await clear.locator('.act-confirm button', { hasText: 'No' }).click();
  check('clearing asks first and "No" does nothing', (await clear.locator('.act-result').count()) === 0 && (await seen(ws.locator('.ws-path code').first(), 5_000)));
  await clear.locator('.act-row > button').click();
  await clear.locator('.act-confirm button.danger').click();
  const freed = await seen(clear.locator('.act-result', { hasText: 'freed' }), 30_000);
  const gone = await seen(ws.locator('.workspace-status', { hasText: 'Nothing of this task is on disk.' }), 15_000);
  check('clearing the workspace says what it freed and the page shows nothing left on disk', freed && gone, await text(ws.locator('.workspace-status')));
}

/** The review on one page while the run asks "Merge this work?": Case, numbered diff, verdicts. */
export async function reviewOnOnePage({ page, out, check, projectId, taskId, file, line }) {
  await route(page, `#/p/${encodeURIComponent(projectId)}/reviews/${encodeURIComponent(taskId)}`);
  const review = page.locator('.review-task');
  const hasCase = await seen(review.locator('.review-case'));
  check('the review shows the Case with its evidence, or says it gives none',
    hasCase && (await review.locator('.review-case .case-evidence li, .review-case .case-evidence-none').count()) > 0, await text(review.locator('.review-case')));
  const entry = review.locator(`.review-changes .review-file[data-path="${file}"]`);
  const listed = await seen(entry, 30_000);
  const added = entry.locator('td.code.line-add', { hasText: line });
  const numbered = listed && (await seen(added)) && (await entry.locator('tr.row-add td.ln').nth(1).textContent()) === '1';
  check('the changes are on the review page, the added line numbered 1', numbered, await text(entry));
  // An evidence pointer into the changed file is a link that brings its line into view.
  const pointer = review.locator('.review-case .case-evidence .evidence-link', { hasText: file }).first();
  if ((await pointer.count()) > 0) {
    await pointer.click();
    const landed = await seen(entry.locator('tr.evidence-target[data-new-line], .evidence-target'), 5_000);
    check('an evidence pointer opens its line in the changes', landed && (await entry.getAttribute('open')) !== null, await text(pointer));
  }
  await review.locator('.diff-controls input[type=radio]').nth(1).check();
  const split = await seen(entry.locator('.diff-view.diff-split td.code.line-add', { hasText: line }));
  check('side by side shows the same line on the right', split);
  check('the review page fits 390 px', await shoot(page, out, 'review-one-page'));
  await review.locator('.diff-controls input[type=radio]').nth(0).check();

  // Viewed: the file folds away and stays marked after a reload.
  await entry.locator('.viewed-mark input').check();
  const folded = await seen(review.locator(`.review-file.viewed[data-path="${file}"]`));
  await page.reload({ waitUntil: 'load' });
  const kept = await seen(page.locator(`.review-task .review-file.viewed[data-path="${file}"]`), 30_000);
  check('a file marked viewed folds away and is still viewed after a reload', folded && kept);
  await page.locator(`.review-task .review-file[data-path="${file}"] .viewed-mark input`).uncheck();

  const verdicts = page.locator('.review-task .verdicts');
  const approve = await seen(verdicts.locator('.approve-here button.primary', { hasText: 'Approve' }));
  const strategy = (await verdicts.locator('.approve-here select.merge-strategy option').allTextContents()).join('|');
  const sayings = await verdicts.locator('.send-back li .muted').count();
  check('Approve and how the work lands are on the review page, and each way back says what it does',
    approve && strategy === 'with a merge commit|fast-forward only' && sayings === 3 && (await verdicts.locator('.approve-here .muted').count()) === 2,
    await text(verdicts));
}
