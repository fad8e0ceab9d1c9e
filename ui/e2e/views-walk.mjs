// The project's and the task's own pages, opened on the agent walk's real data: the review queue
// and the review of the task the agent finished, its commits and one commit, its plan and
// hand-offs, a helper session, the trigger board, the chat and a free agent, and the terminal in a
// window of its own. Each step asserts on what the page shows and saves build/e2e/<view>.png.
import { join } from 'node:path';
import { invokeInPage, mustInvoke } from './harness.mjs';

const seen = (locator, timeout = 15_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();

async function route(page, hash) {
  await page.evaluate((h) => {
    location.hash = h;
  }, hash);
}

/** The pages around a task that waits for review; leaves the page on the task's board again. */
export async function reviewViews({ page, out, check, model, projectId, taskId, title }) {
  // On a phone the board's header leaves most of the height to the cards.
  const wide = page.viewportSize();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(150);
  const header = await page.locator('.board-header').evaluate((h) => h.getBoundingClientRect().height);
  check('at 390 px the board\'s header takes less than a third of the height', header > 0 && header < 844 / 3, `${header} px`);
  if (wide) await page.setViewportSize(wide);
  // By keyboard from the board: "g" then "r" is the review queue.
  await page.locator('.board-header h1').click();
  await page.keyboard.press('g');
  await page.keyboard.press('r');
  const entry = page.locator(`.review-queue li[data-task-id="${taskId}"]`);
  const queued = await seen(entry);
  const line = queued ? await text(entry) : '';
  check('"g r" opens the review queue, which lists the task in review with its commit and file',
    queued && line.includes(title) && line.includes('in review') && /1 commit\b/.test(line) && /1 file touched/.test(line), line);
  await page.screenshot({ path: join(out, 'reviews.png') });

  await entry.locator('a').click();
  const review = page.locator('.review-task');
  const opened = await seen(review.locator('.review-case'));
  check('the review shows the Case with its Markdown drawn, not as marks',
    opened && (await text(review.locator('.review-case strong').first())) === 'greeting' &&
      !(await text(review.locator('.review-case'))).includes('**'));
  check('a task nobody reviews yet says so: no review run, no review agent',
    (await review.locator('.review-run-none').count()) === 1 && (await seen(review.locator('.review-agents-none'))));

  // A finding, then its status: both come back from the ledger.
  await review.locator('textarea[aria-label="New finding"]').fill('Say <b>hello</b> in the README too');
  await review.locator('select[aria-label=Severity]').selectOption('nit');
  await review.locator('.finding-form button[type=submit]').click();
  const finding = review.locator('.findings li', { hasText: 'Say <b>hello</b> in the README too' });
  const added = await seen(finding);
  check('a new finding is listed with its severity, its text as text', added &&
    (await text(finding.locator('.finding-severity'))) === 'nit' && (await finding.locator('b').count()) === 0);
  if (added) {
    await finding.locator('select[aria-label="Finding status"]').selectOption('dismissed');
    const dismissed = await seen(review.locator('.findings li.finding-dismissed', { hasText: 'README too' }));
    await page.reload({ waitUntil: 'load' });
    const kept = await seen(page.locator('.review-task .findings li.finding-dismissed', { hasText: 'README too' }));
    check('dismissing a finding shows at once and is still so after a reload', dismissed && kept);
  }
  const errors = page.locator('.review-task .refusal');
  check('no refusal while reviewing', (await errors.count()) === 0, await text(errors.first()));

  // The task's tours and probe checks: none recorded by this walk, and each list says so.
  check('the review lists no tour and no probe check on a task nobody toured',
    (await seen(review.locator('.tours-probes .tours-none'))) && (await review.locator('.tours-probes .probes-none').count()) === 1,
    await text(review.locator('.tours-probes')));

  // A Review session on the task, its program chosen: started, listed with its terminal, stopped.
  await page.locator('.review-task .start-review-session select[aria-label="Agent program"]').selectOption('claude');
  await page.locator('.review-task .start-review-session button', { hasText: 'Start a Review session' }).click();
  const reader = page.locator('.review-task .review-agents .side-agents li');
  const reading = await seen(reader.first(), 30_000);
  check('a started Review session is listed with its program, and the task counts it',
    reading && /claude/i.test(await text(reader.first())) && /1 Review session/.test(await text(page.locator('.review-task .review-agents'))),
    await text(page.locator('.review-task .review-agents')));
  if (reading) {
    const drew = await page
      .waitForFunction(() => (document.querySelector('.review-agents [data-testid=side-terminal] .xterm-rows')?.textContent ?? '').trim().length > 10, null, { timeout: 45_000 })
      .then(() => true, () => false);
    check('the Review session\'s terminal shows its output', drew);
    await page.screenshot({ path: join(out, 'review-session.png') });
    // A map question without a question: the page shows the program's own refusal.
    const id = await reader.first().getAttribute('data-session-id');
    const blank = { ask_map: { about: 'the greeting', context: '', question: '' } };
    const direct = await invokeInPage(page, 'review_session_action', { id, action: blank });
    await reader.first().locator('select[aria-label=Action]').selectOption('ask_map');
    await reader.first().locator('input[aria-label=About]').fill('the greeting');
    await reader.first().locator('button', { hasText: 'Run' }).click();
    const refusal = page.locator('.review-task .review-agents .refusal');
    const refused = await seen(refusal);
    check('a map question left blank is refused, and the page shows the program\'s words',
      !direct.ok && typeof direct.value === 'string' && direct.value.length > 0 && refused && (await text(refusal)).toLowerCase().replace(/\.$/, '') === direct.value.toLowerCase().replace(/\.$/, ''),
      `${JSON.stringify(direct.value)} / ${await text(refusal)}`);
    await reader.first().locator('button', { hasText: 'Stop' }).click();
    check('a stopped Review session leaves the task', await seen(page.locator('.review-task .review-agents-none'), 30_000),
      await text(page.locator('.review-task .review-agents')));
  }

  // Signing off the whole; then nothing has changed since.
  await page.locator('.review-task button', { hasText: 'Sign off' }).click();
  const signed = await seen(page.locator('.review-task .sign-offs li'));
  const since = await seen(page.locator('.review-task .since-review .since-none'));
  check('signing off lists the sign-off, and nothing has changed since it',
    signed && (await page.locator('.review-task .sign-offs li').count()) === 1 && since,
    (await text(page.locator('.review-task .refusal').first())) || (await text(page.locator('.review-task .since-review'))));
  await page.screenshot({ path: join(out, 'review-task.png'), fullPage: true });

  if (model) await cancelledReviewRun({ page, out, check, model, projectId, taskId });

  // A review run on the built-in panel, its reviewer the real program on the scripted model: it
  // shows on the task as the program keeps it, and ends on the reviewer's verdict.
  await page.locator('.review-task .review-run-start input[aria-label=Instructions]').fill('calvorine-scenario:review');
  await page.locator('.review-task .review-run-start button[type=submit]').click();
  const progress = page.locator('.review-task .run-progress');
  const runShown = await seen(progress, 30_000);
  const kept = await invokeInPage(page, 'get_task', { projectId, taskId });
  const run = kept.ok ? kept.value.reviewRun : null;
  check('a started review run appears on the task with the circuit and state the program holds',
    runShown && run != null && (await text(progress.locator('p').first())).startsWith(`${run.circuitName || run.circuitId} — `) &&
      (await review.locator('.review-run-none').count()) === 0,
    (await text(page.locator('.review-task .refusal').first())) || JSON.stringify(run).slice(0, 300));
  let ended = null;
  for (let i = 0; i < 120 && !ended; i++) {
    const now = await invokeInPage(page, 'get_task', { projectId, taskId });
    if (now.ok && now.value.reviewRun && now.value.reviewRun.status !== 'running') ended = now.value.reviewRun;
    else await page.waitForTimeout(500);
  }
  const offeredAgain = await seen(page.locator('.review-task .review-run-start button[type=submit]'), 30_000);
  check('the reviewer\'s verdict ends the review run on success, and the start is offered again',
    ended != null && ended.status === 'completed' && offeredAgain,
    JSON.stringify(ended ? { status: ended.status, reason: ended.reason } : 'still running'));
  await page.screenshot({ path: join(out, 'review-run.png'), fullPage: true });

  // The task's commits, then the agent's commit read whole.
  await page.locator('.review-task a', { hasText: 'Commits' }).click();
  const commit = page.locator('.commit-list .commits li', { hasText: 'Add hello' });
  const listed = await seen(commit);
  check('the task\'s commits list the agent\'s commit by its subject and author', listed && (await text(commit)).includes('Agent'),
    await text(page.locator('.commit-list')));
  await page.screenshot({ path: join(out, 'commits.png') });
  if (listed) {
    await commit.locator('a').click();
    const file = page.locator('.commit-detail .file-diff[data-path="hello.txt"]');
    const shown = await seen(file);
    check('one commit shows its message and its file\'s added line', shown &&
      (await text(page.locator('.commit-detail .commit-message'))).includes('Add hello') &&
      (await text(file.locator('.line-add').first())).includes('hello from the agent') &&
      (await text(file.locator('h3'))).includes('added, +1'),
      (await text(page.locator('.commit-detail'))).slice(0, 300));
    await page.screenshot({ path: join(out, 'commit.png') });
  }

  // The plan page: this agent planned nothing and nobody handed it findings; deciding is not offered.
  await page.locator('.task-nav a', { hasText: 'Plan' }).click();
  const none = await seen(page.locator('.plan-page .plan-none'));
  check('the plan page says there is no plan and no hand-off, and offers no decision', none &&
    (await page.locator('.plan-page .plan-on-view').count()) === 0 &&
    (await text(page.locator('.plan-page .handoffs'))).includes('No findings have been handed'));
  await page.screenshot({ path: join(out, 'plan.png') });

  // A helper session in the task's worktree: started, watched, stopped.
  await page.locator('.task-nav a', { hasText: 'Helpers' }).click();
  await page.locator('.helpers-page textarea').waitFor({ timeout: 10_000 });
  check('the helpers page starts empty', await seen(page.locator('.helpers-page', { hasText: 'No helper is at work on this task.' })));
  await page.fill('.helpers-page textarea', 'calvorine-scenario:no-work Look around the worktree.');
  await page.click('.start-helper button[type=submit]');
  const helper = page.locator('.helpers-page .side-agents li', { hasText: 'Helper 1' });
  const started = await seen(helper, 30_000);
  check('a started helper is listed with its program and instruction', started && /claude/i.test(await text(helper)) &&
    (await text(helper)).includes('Look around the worktree.'), await text(page.locator('.helpers-page')));
  if (started) {
    const drew = await page
      .waitForFunction(() => (document.querySelector('[data-testid=side-terminal] .xterm-rows')?.textContent ?? '').trim().length > 10, null, { timeout: 45_000 })
      .then(() => true, () => false);
    check('the helper\'s terminal shows its output', drew);
    await page.screenshot({ path: join(out, 'helpers.png') });
    await helper.locator('button', { hasText: 'Stop' }).click();
    check('a stopped helper leaves the list', await seen(page.locator('.helpers-page', { hasText: 'No helper is at work on this task.' }), 30_000));
  }
  await route(page, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(taskId)}`);
  await page.locator('.task-panel .agent-work').waitFor({ timeout: 15_000 });
}

const within = (promise, ms) => Promise.race([promise.then(() => true), new Promise((r) => setTimeout(() => r(false), ms))]);

/** The fleet's live reviewers (headless review runs, keyed by their run) of one project. */
async function reviewers(page, projectId) {
  const r = await invokeInPage(page, 'agents_snapshot', {});
  if (!r.ok) throw new Error(`agents_snapshot failed: ${JSON.stringify(r.value)}`);
  return r.value.rows.filter((row) => row.kind === 'review' && (row.projectId ?? projectId) === projectId);
}

/**
 * A review run whose reviewer is still at work (the model holds its verdict back) cancelled from
 * the review page: the run ends as stopped by the user as the program keeps it, the reviewer's
 * program stops and leaves the fleet, and the start is offered again.
 */
async function cancelledReviewRun({ page, out, check, model, projectId, taskId }) {
  const task = async () => {
    const r = await invokeInPage(page, 'get_task', { projectId, taskId });
    if (!r.ok) throw new Error(`get_task failed: ${JSON.stringify(r.value)}`);
    return r.value;
  };
  await page.locator('.review-task .review-run-start input[aria-label=Instructions]').fill('calvorine-scenario:review-hold');
  await page.locator('.review-task .review-run-start button[type=submit]').click();
  const asked = await within(model.holds.whenWaiting('reviewer'), 90_000);
  const cancel = page.locator('.review-task button', { hasText: 'Cancel the review run' });
  const offered = await seen(cancel, 30_000);
  const atWork = asked ? await reviewers(page, projectId) : [];
  check('a review run whose reviewer waits on the model runs, offers its cancel and has its reviewer in the fleet',
    asked && offered && (await task()).reviewRun?.status === 'running' && atWork.length >= 1,
    `${asked} ${offered} ${JSON.stringify(atWork)} ${await text(page.locator('.review-task .refusal').first())}`);
  await page.screenshot({ path: join(out, 'review-run-running.png'), fullPage: true });
  if (!offered) return;

  await cancel.click();
  let ended = null;
  for (let i = 0; i < 60 && !ended; i++) {
    const now = (await task()).reviewRun;
    if (now && now.status !== 'running') ended = now;
    else await page.waitForTimeout(500);
  }
  // A stopped review run is recorded as ended without success, with the person's reason.
  check('the cancelled review run ends in the program as stopped by the user',
    ended?.status === 'failed' && ended.reason === 'stopped by the user',
    JSON.stringify(ended ? { status: ended.status, reason: ended.reason } : 'still running'));
  const progress = page.locator('.review-task .run-progress');
  const shown = await seen(progress.locator('p', { hasText: '— failed: stopped by the user' }));
  const again = await seen(page.locator('.review-task .review-run-start button[type=submit]'));
  const states = await progress.locator('.step-state').allTextContents();
  check('the page shows the run stopped by the user with no step still running, no longer offers its cancel, and offers the start again',
    shown && again && (await cancel.count()) === 0 && states.length > 0 && !states.includes('running'),
    `${await text(progress)} ${states.join(',')}`);
  let gone = false;
  for (let i = 0; i < 60 && !gone; i++) {
    gone = model.holds.waiting('reviewer') === 0 && (await reviewers(page, projectId)).length === 0;
    if (!gone) await page.waitForTimeout(500);
  }
  check('the reviewer\'s program stopped: it dropped its request to the model unanswered and left the fleet',
    gone && model.holds.dropped('reviewer') >= 1,
    `waiting ${model.holds.waiting('reviewer')}, dropped ${model.holds.dropped('reviewer')}, ${JSON.stringify(await reviewers(page, projectId))}`);
  await page.screenshot({ path: join(out, 'review-run-canceled.png'), fullPage: true });
}

/** The project pages once the task is done: triggers, the chat and a free agent. */
export async function projectViews({ page, out, check, projectId, taskId }) {
  const must = (command, args) => mustInvoke(page, command, args);
  // A trigger on a schedule that starts the finished task again; the page is never told to fire it.
  const rule = 'every day at 9am';
  const preview = await must('preview_trigger_schedule', { rule, timeZone: 'UTC', count: 1 });
  check('the schedule rule the trigger uses reads', !preview.error && preview.next.length === 1, JSON.stringify(preview));
  const saved = await must('save_trigger', {
    trigger: { id: 'morning-rerun', projectId, name: 'Morning rerun', source: { kind: 'schedule', rule, timeZone: 'UTC' }, target: { kind: 'start_task', taskId } },
  });
  await route(page, `#/p/${encodeURIComponent(projectId)}/triggers`);
  const row = page.locator(`.trigger-board tr[data-trigger-id="${saved.id}"]`);
  const shown = await seen(row);
  const rowText = shown ? await text(row) : '';
  check('the trigger board lists the trigger with its schedule and its next fire',
    shown && rowText.includes('Morning rerun') && rowText.includes(`on the schedule "${rule}" (UTC)`) && /next /.test(await text(row.locator('.next-fire'))),
    rowText || (await text(page.locator('.triggers-page'))));
  if (shown) {
    await row.locator('button', { hasText: 'Skip next fire' }).click();
    const skipped = await seen(row.locator('.next-fire', { hasText: 'skipped' }));
    check('skipping the next fire says so, and the button now restores it', skipped && (await row.locator('button', { hasText: 'Restore next fire' }).count()) === 1);
    await page.locator('.pause-switch input').check();
    const paused = await seen(row.locator('.next-fire', { hasText: 'all triggers are paused' }));
    check('pausing all triggers shows on the trigger\'s next fire, and the program holds it', paused && (await must('get_triggers_paused', {})) === true);
    await page.screenshot({ path: join(out, 'triggers.png') });
    await page.locator('.pause-switch input').uncheck();
    await seen(row.locator('.next-fire', { hasText: 'skipped' }));
    check('resuming is held by the program', (await must('get_triggers_paused', {})) === false);
  }

  // A trigger made in the board's form: the program's findings while it is incomplete, its refusal
  // of a save without a name in its own words, the schedule's preview, then the saved trigger listed.
  await page.locator('.triggers-page button.new-trigger').click();
  const form = page.locator('.trigger-editor');
  await form.waitFor({ timeout: 10_000 });
  await form.locator('input[aria-label="Rule"]').fill('every weekday at 7am');
  await form.locator('input[aria-label="Time zone"]').fill('Europe/Oslo');
  await form.locator('select[aria-label="Task"]').selectOption(taskId);
  const unnamed = await must('validate_trigger', {
    trigger: { id: 'probe', projectId, name: '', source: { kind: 'schedule', rule: 'every weekday at 7am', timeZone: 'Europe/Oslo' }, target: { kind: 'start_task', taskId } },
  });
  const nameIssue = unnamed.find((i) => i.field === 'name');
  const issueShown = nameIssue ? await seen(form.locator('.field-issues li[data-field="name"]', { hasText: nameIssue.message })) : false;
  await form.locator('button[type=submit]').click();
  const saveRefusal = await seen(form.locator('.save-refusal'));
  check('an unnamed trigger shows the program\'s finding on its name, and saving it shows the program\'s refusal',
    Boolean(nameIssue?.blocking) && issueShown && saveRefusal && (await text(form.locator('.save-refusal'))) === nameIssue.message,
    `${JSON.stringify(unnamed)} / ${await text(form)}`);
  const program = await must('preview_trigger_schedule', { rule: 'every weekday at 7am', timeZone: 'Europe/Oslo', count: 5 });
  const firstFire = form.locator('.schedule-preview .preview-fires li').first();
  check('the form previews the schedule\'s next fires as the program counts them',
    !program.error && program.next.length === 5 && (await seen(firstFire)) &&
      (await form.locator('.schedule-preview .preview-fires li').count()) === 5 && (await text(firstFire)) === program.next[0].label,
    `${JSON.stringify(program.next[0])} / ${await text(form.locator('.schedule-preview'))}`);
  await page.screenshot({ path: join(out, 'trigger-editor.png'), fullPage: true });
  await form.locator('input[aria-label="Name"]').fill('Weekday check');
  await form.locator('.field-issues li[data-field="name"]').waitFor({ state: 'detached', timeout: 10_000 }).catch(() => {});
  await form.locator('button[type=submit]').click();
  const made = page.locator('.trigger-board tr', { hasText: 'Weekday check' });
  const listed = await seen(made);
  const stored = (await must('list_triggers', { projectId })).find((t) => t.name === 'Weekday check');
  check('the saved trigger is listed with its schedule and its next fire, and the program stores what the form said',
    listed && (await page.locator('.trigger-editor').count()) === 0 && stored?.source.timeZone === 'Europe/Oslo' && stored?.target.taskId === taskId &&
      (await text(made)).includes('on the schedule "every weekday at 7am" (Europe/Oslo)') && /^next /.test(await text(made.locator('.next-fire'))),
    (await text(page.locator('.triggers-page'))).slice(0, 500));
  await page.screenshot({ path: join(out, 'trigger-form.png'), fullPage: true });
  if (listed && stored) {
    await made.locator('button', { hasText: 'Edit' }).click();
    await form.locator('input[aria-label="Name"]').fill('Weekday check, edited');
    await form.locator('button[type=submit]').click();
    const renamed = await seen(page.locator('.trigger-board tr', { hasText: 'Weekday check, edited' }));
    check('editing the trigger keeps its id and stores the new name',
      renamed && (await must('list_triggers', { projectId })).some((t) => t.id === stored.id && t.name === 'Weekday check, edited'));
    await page.locator(`.trigger-board tr[data-trigger-id="${stored.id}"] button`, { hasText: 'Edit' }).click();
    await form.locator('button', { hasText: 'Delete trigger' }).click();
    const gone = await page.locator(`.trigger-board tr[data-trigger-id="${stored.id}"]`).waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
    check('deleting the trigger takes it off the board and out of the program',
      gone && !(await must('list_triggers', { projectId })).some((t) => t.id === stored.id));
  }

  // The chat: the person's message, then the agent's reply as it is stored.
  await route(page, `#/p/${encodeURIComponent(projectId)}/chat`);
  await page.locator('.chat-form textarea').waitFor({ timeout: 10_000 });
  await page.fill('.chat-form textarea', 'calvorine-scenario:no-work What is left to do?');
  await page.click('.chat-form button[type=submit]');
  const mine = await seen(page.locator('.chat-messages .chat-user', { hasText: 'What is left to do?' }));
  const reply = await seen(page.locator('.chat-messages .chat-assistant:not(.chat-live)', { hasText: 'nothing to do' }), 60_000);
  check('the chat shows the message sent and the agent\'s reply', mine && reply,
    (await text(page.locator('.chat-page'))).slice(0, 400));
  check('the chat is listed among the project\'s chats', (await page.locator('.chat-sessions li').count()) >= 1);
  await page.screenshot({ path: join(out, 'chat.png') });

  // A free agent on the project's repositories: started, watched, stopped.
  await page.keyboard.press('g');
  await page.keyboard.press('f');
  await page.locator('.start-free-agent textarea').waitFor({ timeout: 10_000 });
  check('"g f" opens the free agents, none at work yet', await seen(page.locator('.free-agents-page', { hasText: 'No free agent is at work in this project.' })));
  await page.fill('.start-free-agent textarea', 'calvorine-scenario:no-work Tell me about this repository.');
  await page.click('.start-free-agent button[type=submit]');
  const agent = page.locator('.free-agents-page .side-agents li');
  const started = await seen(agent.first(), 30_000);
  check('a started free agent is listed with its program and folder', started && /claude/i.test(await text(agent.first())),
    await text(page.locator('.free-agents-page')));
  if (started) {
    const drew = await page
      .waitForFunction(() => (document.querySelector('[data-testid=side-terminal] .xterm-rows')?.textContent ?? '').trim().length > 10, null, { timeout: 45_000 })
      .then(() => true, () => false);
    check('the free agent\'s terminal shows its output', drew);
    await page.screenshot({ path: join(out, 'free-agents.png') });
    await agent.first().locator('button', { hasText: 'Stop' }).click();
    check('a stopped free agent leaves the list', await seen(page.locator('.free-agents-page', { hasText: 'No free agent is at work in this project.' }), 30_000));
  }
}

/** The terminal of a task whose agent works, in a window of its own from the task's navigation. */
export async function popOutTerminal({ page, out, check, projectId, taskId }) {
  await route(page, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(taskId)}`);
  const link = page.locator('.task-panel .task-nav a', { hasText: 'Terminal' });
  await link.waitFor({ timeout: 15_000 });
  const [popup] = await Promise.all([page.context().waitForEvent('page', { timeout: 15_000 }), link.click()]);
  // The window opens blank within the click and is given its address once the shell knows its label.
  await popup.waitForURL((u) => u.searchParams.has('label'), { waitUntil: 'load', timeout: 15_000 }).catch(() => undefined);
  check('the terminal\'s window has a label of its own', new URL(popup.url()).searchParams.get('label') === `main-terminal-${taskId}`, popup.url());
  const drew = await popup
    .waitForFunction(() => (document.querySelector('.popout-terminal [data-testid=agent-terminal] .xterm-rows')?.textContent ?? '').trim().length > 20, null, { timeout: 30_000 })
    .then(() => true, () => false);
  check('the terminal opens in its own window with the agent\'s output and no board', drew &&
    (await popup.locator('.board').count()) === 0 && (await popup.locator('.menubar').count()) === 0);
  // The window asks for the task as it opens, and the terminal's replay can draw before the answer.
  const named = await popup
    .waitForFunction(() => (document.querySelector('.popout-header')?.textContent ?? '').includes('Busy work') &&
      document.querySelector('.popout-header .session-state')?.textContent?.trim() === 'running', null, { timeout: 30_000 })
    .then(() => true, () => false);
  check('the window names the task and says its session runs', named, await text(popup.locator('.popout-header')));
  await popup.screenshot({ path: join(out, 'terminal-popout.png') });
  await popup.close();
}

/**
 * Every page on a project without agents or repositories: each reaches the program with commands
 * it has (the browser check counts any other answer as a fault) and says what it has not.
 */
export async function quietViews({ page, check, projectId, taskId }) {
  const p = encodeURIComponent(projectId);
  const t = encodeURIComponent(taskId);
  const pages = [
    [`#/p/${p}/reviews`, '.reviews-page', 'No task is waiting for review.'],
    [`#/p/${p}/reviews/${t}`, '.reviews-page .review-queue', 'No other task is waiting for review.'],
    [`#/p/${p}/reviews/${t}`, '.review-task', 'The agent has filed no Case.'],
    [`#/p/${p}/reviews/${t}`, '.review-task .tours-probes', 'No tour has been recorded on this task.'],
    [`#/p/${p}/reviews/${t}`, '.review-task .tours-probes', 'No probe has been checked on this task.'],
    [`#/p/${p}/chat`, '.chat-page', 'No chat yet.'],
    [`#/p/${p}/chat`, '.chat-page .chat-who', 'You chat with an agent of this whole project'],
    [`#/p/${p}/triggers`, '.triggers-page', 'This project has no triggers.'],
    [`#/p/${p}/free-agents`, '.free-agents-page', 'No free agent is at work in this project.'],
    [`#/p/${p}/t/${t}/commits`, '.commits-page', 'The task has no branch in any repository.'],
    [`#/p/${p}/t/${t}/plan`, '.plan-page', 'The agent has proposed no plan for this task.'],
    [`#/p/${p}/t/${t}/helpers`, '.helpers-page', 'No helper is at work on this task.'],
  ];
  for (const [hash, root, words] of pages) {
    await route(page, hash);
    const said = await seen(page.locator(root, { hasText: words }), 10_000);
    check(`${hash.split('/').slice(3).join('/').replace(t, '<task>')} says "${words}"`, said, await text(page.locator('main').first()));
  }
}
