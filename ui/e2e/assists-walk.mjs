// The AI assists through the page, against the scripted provider on loopback: suggestions on a task
// being written (the judgement service), Explain and Notes on a file the real claude program changed,
// Assess beside a tool call that waits, the follow-up draft of a merged task with open sub-tasks,
// house rules derived from the review's findings, the model picker filled from claude's own
// catalogue, and a refused key shown in the provider's words. Screenshots at 1440 and 390 px.
//
//   node ui/e2e/assists-walk.mjs      (CALVORINE_BIN, CHROMIUM_PATH and E2E_OUT override the defaults)
import { join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { invokeInPage, mustInvoke, outputDir, requirements } from './harness.mjs';
import { checks, closeWalk, openWalk } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;

// The provider answers each assist by its preamble; a revoked key is refused as the provider does.
const REVOKED = 'sk-ant-revoked';
function oneShot(body, headers) {
  const system = String(body.system ?? '');
  if (headers['x-api-key'] === REVOKED) return { status: 401, message: 'invalid x-api-key' };
  if (system.startsWith('You explain code changes')) {
    return { text: 'It adds hello.txt with one greeting line.\n\nNothing else changes.', delayMs: 1500 };
  }
  if (system.startsWith('You annotate a unified diff')) {
    return { text: '{"notes":[{"startLine":1,"endLine":1,"note":"Adds the greeting.","risk":false}]}' };
  }
  if (system.startsWith('You assess developer tool calls')) return { text: '{"rating": 3, "summary": "Deletes the build output."}' };
  if (system.startsWith('You file follow-up tasks')) {
    return { text: '{"title": "Finish the exports", "description": "Picks up the CSV export left open."}' };
  }
  if (system.startsWith('You distill a software project')) {
    return { text: '{"rules":[{"text":"Add a trailing newline to every text file.","paths":["hello.txt"],"evidence":"Two blockers on the same file."}]}' };
  }
  return null;
}
const judge = () => ({ answers: { label_0: { noul: 0.9 }, priority: { choice: 'high', confidence: 0.8 } } });

const seen = (locator, timeout = 20_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();

/** Clicks the act's button and answers what it then shows: its lines, or its refusal. */
async function ask(scope, command, timeout = 30_000) {
  const act = scope.locator(`.act[data-command=${command}]`).first();
  await act.locator('button').first().click();
  const shown = act.locator('.act-result, .refusal').first();
  await shown.waitFor({ timeout }).catch(() => {});
  return text(shown);
}

/** Both widths; `focus`, when given, is scrolled into view first (a panel scrolls on its own). */
async function shoot(page, name, focus = null) {
  const size = page.viewportSize();
  for (const width of [1440, 390]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(150);
    if (focus) await focus.scrollIntoViewIfNeeded().catch(() => {});
    await page.screenshot({ path: join(out, `${name}-${width}.png`), fullPage: true });
  }
  if (size) await page.setViewportSize(size);
}

const route = (page, hash) => page.evaluate((h) => { location.hash = h; }, hash);

const world = await openWalk({ chromium, program, prefix: '.calvorine-assists-', name: 'Assists walk', key: 'AST', oneShot, judge });
const { page, pageErrors } = world;
try {
  const must = (command, args) => mustInvoke(page, command, args);
  const projectId = (await must('list_projects', {})).find((p) => p.key === 'AST').id;
  // The key goes in through the command the settings use; the address comes from ANTHROPIC_BASE_URL.
  await must('set_ai_api_key', { provider: 'anthropic', apiKey: 'sk-ant-e2e' });
  await must('set_revadore_api_key', { apiKey: 'rv-e2e' });
  await must('create_label', { projectId, name: 'bug', color: '#d92d20' });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });

  // Suggestions while a task is written.
  await page.fill('.new-task input', 'Add a greeting');
  const offered = await ask(page.locator('.board-page, body').first(), 'suggest_task_meta');
  check('"Suggest" on a new task shows the labels and priority offered', /Labels: bug \(90%\)/.test(offered) && /Priority: high \(80%\)/.test(offered), offered);
  await shoot(page, 'assists-suggest');
  await page.click('.new-task button[type=submit]');

  // The real claude program does the task, so the review has a file to explain.
  const card = page.locator('.card', { hasText: 'Add a greeting' });
  await card.waitFor({ timeout: 10_000 });
  await card.click();
  const panel = page.locator('.task-panel');
  await panel.locator('.agent-work').waitFor({ timeout: 10_000 });
  // The model picker offers claude's own catalogue (asked of the program, no network).
  await panel.locator('.agent-controls select >> nth=0').selectOption('claude');
  const catalogued = await page
    .waitForFunction(() => [...document.querySelectorAll('.agent-controls datalist option')].some((o) => o.value.startsWith('claude-')), null, { timeout: 60_000 })
    .then(() => true, () => false);
  const offers = await panel.locator('.agent-controls datalist option').evaluateAll((os) => os.map((o) => o.value));
  check('the model picker offers the models claude lists of itself', catalogued, offers.join(', ') || (await text(panel.locator('.model-catalog-error'))));
  // codex and pi are asked the same way, through the command, each program itself, offline.
  for (const harness of ['codex', 'pi']) {
    const listed = await invokeInPage(page, 'list_ai_models', { harness, forceRefresh: true });
    check(`${harness} lists its models through the program itself`,
      listed.ok && listed.value.error === null && listed.value.models.length > 0 && listed.value.fetchedAt > 0,
      JSON.stringify(listed.value).slice(0, 400));
  }
  await panel.locator('.agent-controls button', { hasText: /^Start$/ }).click();
  const waiting = await seen(panel.locator('.run-progress .waiting', { hasText: 'waiting for you' }), 120_000);
  check('the agent\'s work reaches the review', waiting, await text(panel.locator('.run-progress')));
  const taskId = (await must('list_tasks', { projectId })).find((t) => t.title === 'Add a greeting').id;

  await route(page, `#/p/${encodeURIComponent(projectId)}/reviews/${encodeURIComponent(taskId)}`);
  const file = page.locator('.review-task .review-file[data-path="hello.txt"]');
  if (await seen(file, 30_000)) {
    const explaining = ask(file, 'explain_code');
    const spun = await seen(file.locator('.act[data-command=explain_code] button .spinner'), 1_400);
    if (spun) await page.screenshot({ path: join(out, 'assists-waiting.png') });
    check('while the model answers, "Explain" shows a spinner and its waiting words', spun &&
      (await text(file.locator('.act[data-command=explain_code] button'))) === 'Asking the model…');
    const explained = await explaining;
    check('"Explain" on the file shows the model\'s explanation', explained.includes('It adds hello.txt with one greeting line.') && explained.includes('Nothing else changes.'), explained);
    const notes = await ask(file, 'annotate_file_diff');
    check('"Notes" on the file shows the model\'s notes with their lines', notes === 'Line 1: Adds the greeting.', notes);
    await shoot(page, 'assists-review');
  } else {
    check('the review lists the agent\'s file', false, await text(page.locator('.review-task')));
  }

  // Assess beside a tool call an agent waits on.
  const link = await must('connect_external_session', { projectId, taskId });
  const hook = link.url.replace(/\/mcp$/, '') + '/hook';
  const asked = fetch(hook, {
    method: 'POST',
    headers: { Authorization: `Bearer ${link.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ hook_event_name: 'PermissionRequest', tool_name: 'Bash', tool_input: { command: 'make clean' }, cwd: '/tmp' }),
  }).then((r) => r.json(), (e) => ({ failed: String(e) }));
  const waitingAsk = page.locator('.asks .ask', { hasText: 'Bash: make clean' });
  if (await seen(waitingAsk, 15_000)) {
    const assessed = await ask(waitingAsk, 'describe_tool_call');
    check('"Assess" beside a waiting tool call shows the model\'s rating', assessed === 'Safety 3 of 10: Deletes the build output.', assessed);
    await shoot(page, 'assists-assess', waitingAsk);
    await waitingAsk.locator('button', { hasText: /^Allow$/ }).click();
    await Promise.race([asked, new Promise((done) => setTimeout(done, 15_000))]);
  } else {
    check('the waiting tool call shows on the page', false);
  }
  await must('disconnect_external_session', { token: link.token });

  // House rules from the findings the review recorded.
  for (const body of ['hello.txt lacks a trailing newline', 'Again no trailing newline in hello.txt']) {
    await must('add_review_comment', { projectId, taskId, body, file: 'hello.txt', severity: 'blocker', kind: 'change' });
  }
  await route(page, `#/p/${encodeURIComponent(projectId)}/settings`);
  const rules = page.locator('.settings-page .section', { hasText: 'House rules' });
  if (await seen(rules, 15_000)) {
    const derived = await ask(rules, 'derive_house_rules');
    check('"Derive house rules" shows what it read and the new candidate', derived.includes('Read 2 review findings and 0 failing checks.') &&
      derived.includes('Add a trailing newline to every text file. [hello.txt] — Two blockers on the same file.'), derived);
    await shoot(page, 'assists-house-rules');
  } else {
    check('the project settings have a house-rules section', false);
  }

  // The follow-up draft of a merged task whose sub-tasks are not all done.
  const parent = await must('create_task', { projectId, title: 'Export reports' });
  await must('create_task', { projectId, title: 'CSV export', parentId: parent.id });
  await must('change_state', { projectId, taskId: parent.id, newState: 'done' });
  await route(page, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(parent.id)}`);
  const drafting = page.locator('.task-panel .act[data-command=draft_follow_up_task]');
  if (await seen(drafting, 15_000)) {
    const draft = await ask(page.locator('.task-panel'), 'draft_follow_up_task');
    check('"Draft follow-up" shows the model\'s draft', draft.includes('Title: Finish the exports') && draft.includes('Picks up the CSV export left open.'), draft);
    await shoot(page, 'assists-follow-up', drafting);

    // A key the provider refuses: its words beside the control, and the spinner gone.
    await must('set_ai_api_key', { provider: 'anthropic', apiKey: REVOKED });
    const refused = await ask(page.locator('.task-panel'), 'draft_follow_up_task');
    // The draft falls back to its own when the model fails; Explain says the provider's words.
    check('with a refused key the follow-up draft is still offered, written without the model', refused.includes('A plain draft'), refused);
  } else {
    check('a merged task with open sub-tasks offers a follow-up draft', false, await text(page.locator('.task-panel')));
  }
  await route(page, `#/p/${encodeURIComponent(projectId)}/reviews/${encodeURIComponent(taskId)}`);
  if (await seen(file, 30_000)) {
    const said = await ask(file, 'explain_code');
    check('a provider\'s 401 is shown beside "Explain" in the provider\'s words',
      said === 'Anthropic completion failed: HTTP status 401 Unauthorized: invalid x-api-key.', said);
    check('no spinner is left once the provider answered', (await file.locator('.spinner').count()) === 0);
    await shoot(page, 'assists-refused');
  }
  const oneShots = world.model.requests.filter((r) => r.api === 'one-shot');
  check('every assist went to the loopback provider', oneShots.length >= 7, JSON.stringify(oneShots));
  check('no script errors on the page', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  await closeWalk(world, tally.failed);
}
console.log(`# ${tally.failed === 0 ? 'all passed' : `${tally.failed} failed`}`);
process.exit(tally.failed === 0 ? 0 : 1);
