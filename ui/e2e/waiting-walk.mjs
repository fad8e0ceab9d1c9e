// Browser walk of an agent that waits for the person, with the real claude program: the scripted
// model server fails the task's every request, claude prints the error and waits for a message,
// and the card, the task panel and the Agents page say that the agent waits and why. Screenshots
// go to build/e2e. Runs inside a network namespace of loopback only when the machine allows it.
//
//   node ui/e2e/waiting-walk.mjs    (CHROMIUM_PATH, CALVORINE_BIN and E2E_OUT override the defaults)
import { join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { mustInvoke, outputDir, requirements } from './harness.mjs';
import { checks, closeWalk, openWalk } from './walk-world.mjs';

// A machine named as a container may be (63 characters, no place to break): the Agents page names it.
isolate({ hostname: '9f3c2a7b4e5d6c1a8b9f0e2d3c4b5a6f7e8d9c0b1a2b3c4d5e6f7a8b9c0d1e2' });
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;
const world = await openWalk({ chromium, program, prefix: '.calvorine-wait-', name: 'Waiting walk', key: 'WAI', scenario: 'server-error' });
const { page, pageErrors } = world;
try {
  const must = (command, args) => mustInvoke(page, command, args);
  const projectId = (await must('list_projects', {})).find((p) => p.key === 'WAI').id;
  const task = await must('create_task', { projectId, title: 'Add a greeting' });
  await must('set_description', { projectId, taskId: task.id, description: 'calvorine-scenario:server-error Add a greeting file.' });
  await must('set_task_harness', { projectId, taskId: task.id, harness: 'claude' });
  await must('start_task', { projectId, taskId: task.id, plan: false });

  const badge = page.locator('.card', { hasText: 'Add a greeting' }).locator('.badge.agent-waits');
  const carded = await badge.waitFor({ timeout: 90_000 }).then(() => true, () => false);
  check('the card says its agent waits for the person', carded && (await badge.textContent()) === 'waits for you',
    (await page.locator('.card', { hasText: 'Add a greeting' }).textContent().catch(() => '')) ?? '');
  check('the card\'s badge tells why', /model server failed.*API Error: 500/.test((await badge.getAttribute('title').catch(() => '')) ?? ''),
    (await badge.getAttribute('title').catch(() => '')) ?? '');
  await page.locator('.card', { hasText: 'Add a greeting' }).screenshot({ path: join(out, 'agent-waiting-card.png') });

  await page.locator('.card', { hasText: 'Add a greeting' }).click();
  const panel = page.locator('.task-panel');
  const waits = panel.locator('.agent-waits');
  const shown = await waits.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  const text = shown ? ((await waits.textContent()) ?? '') : '';
  check('the task panel says the model server failed and shows the error as claude printed it',
    /The model server failed; the agent waits/.test(text) && /API Error: 500/.test(text) && /try again/.test(text), text);
  await page.screenshot({ path: join(out, 'agent-waiting-panel.png') });

  await page.evaluate(() => { location.hash = '#/agents'; });
  // The page polls its snapshot every two seconds; a loaded machine may take a few polls.
  const row = page.locator('.agents-page tr.waiting');
  const wanted = /waiting for you: .*model server failed.*API Error: 500/;
  let rowText = '';
  for (let i = 0; i < 90 && !wanted.test(rowText); i++) {
    if (i > 0) await page.waitForTimeout(500);
    rowText = (await row.first().textContent({ timeout: 500 }).catch(() => '')) ?? '';
  }
  const everyRow = rowText ? '' : ((await page.locator('.agents-page').textContent().catch(() => '')) ?? '').slice(0, 400);
  check('the Agents page shows the agent waiting for you, and why', wanted.test(rowText), rowText || everyRow);
  await page.screenshot({ path: join(out, 'agent-waiting-agents.png') });

  // A second task's agent, busy in its turn, stopped from the Agents page: the card and the panel
  // say the session stopped and offer Resume and Cancel; Resume says the session was resumed.
  const busy = await must('create_task', { projectId, title: 'Stop this agent' });
  await must('set_description', { projectId, taskId: busy.id, description: 'calvorine-scenario:busy Add a greeting file.' });
  await must('set_task_harness', { projectId, taskId: busy.id, harness: 'claude' });
  await must('start_task', { projectId, taskId: busy.id, plan: false });
  const sleeping = () => world.model.requests.some((r) => r.answer?.input?.command === 'sleep 40');
  for (let i = 0; i < 180 && !sleeping(); i++) await page.waitForTimeout(500);
  check('the second agent is at work', sleeping());
  const busyRow = page.locator('.agents-page tr', { hasText: 'Stop this agent' });
  const listed = await busyRow.first().waitFor({ timeout: 30_000 }).then(() => true, () => false);
  check('the Agents page lists the busy agent', listed);
  // On a phone the table stays inside the page with the row's Stop in reach.
  const wide = page.viewportSize();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(150);
  const narrow = await page.evaluate(() => {
    const stop = [...document.querySelectorAll('.agents-page table.agents button')].find((b) => b.textContent.trim() === 'Stop');
    const r = stop?.getBoundingClientRect();
    // What is wider than its own box, deepest first, so that a failure names it.
    const wider = (e) => e.scrollWidth > e.clientWidth + 1;
    const out = [...document.querySelectorAll('body *')]
      .filter((e) => wider(e) && ![...e.children].some(wider))
      .slice(0, 4)
      .map((e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} ${Math.round(e.getBoundingClientRect().right)}: ${(e.textContent ?? '').trim().slice(0, 60)}`);
    return { page: document.documentElement.scrollWidth, table: document.querySelector('.agents-page table.agents')?.getBoundingClientRect().width ?? 0, stopRight: r ? r.right : null, out };
  });
  check('at 390 px the Agents table fits the page and its Stop is on screen', narrow.page <= 391 && narrow.table <= 390 && narrow.stopRight !== null && narrow.stopRight <= 390,
    JSON.stringify(narrow));
  if (wide) await page.setViewportSize(wide);
  await busyRow.first().locator('button', { hasText: 'Stop' }).first().click();
  const stoppedSession = async () => (await must('get_task', { projectId, taskId: busy.id })).session;
  let after = await stoppedSession();
  for (let i = 0; i < 60 && after?.running; i++) {
    await page.waitForTimeout(500);
    after = await stoppedSession();
  }
  check('Stop from the Agents page ends the session', after?.running === false && after?.standby === false, JSON.stringify(after ?? null));
  // The stop is done once it is on the task's record.
  const recorded = async () => (await must('list_events', { projectId, taskId: busy.id })).some((e) => e.payload?.type === 'session_paused');
  for (let i = 0; i < 60 && !(await recorded()); i++) await page.waitForTimeout(500);
  check('the stop is recorded on the task', await recorded());
  await page.evaluate((id) => { location.hash = `#/p/${encodeURIComponent(id)}`; }, projectId);
  const stoppedCard = page.locator('.card', { hasText: 'Stop this agent' });
  const stoppedBadge = stoppedCard.locator('.badge.agent-stopped');
  check('the card says the agent stopped', await stoppedBadge.waitFor({ timeout: 15_000 }).then(() => true, () => false),
    (await stoppedCard.textContent().catch(() => '')) ?? '');
  await stoppedCard.screenshot({ path: join(out, 'agent-stopped-card.png') });
  await stoppedCard.click();
  const note = panel.locator('.session-note.stopped');
  const noted = await note.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  // The time comes with the task's events, which the panel reads just after the task.
  const stoppedWhen = /session stopped at .+\./;
  let noteText = noted ? ((await note.textContent()) ?? '') : '';
  for (let i = 0; i < 40 && noted && !stoppedWhen.test(noteText); i++) {
    await page.waitForTimeout(250);
    noteText = (await note.textContent()) ?? '';
  }
  check('the task panel says when the session stopped', stoppedWhen.test(noteText),
    noteText || ((await panel.textContent().catch(() => '')) ?? '').slice(0, 400));
  const controls = panel.locator('.agent-controls');
  const resume = controls.locator('button', { hasText: /^Resume$/ });
  const cancel = controls.locator('button', { hasText: /^Cancel$/ });
  check('the task panel offers Resume and Cancel', (await resume.count()) === 1 && (await cancel.count()) === 1,
    ((await controls.textContent().catch(() => '')) ?? '').slice(0, 300));
  await page.screenshot({ path: join(out, 'agent-stopped-panel.png') });
  await resume.click();
  const resumedNote = panel.locator('.session-note.resumed');
  const resumedShown = await resumedNote.waitFor({ timeout: 30_000 }).then(() => true, () => false);
  check('after Resume the task panel says the session was resumed', resumedShown && /Session resumed/.test((await resumedNote.textContent()) ?? ''),
    ((await panel.locator('.agent-work').textContent().catch(() => '')) ?? '').slice(0, 400));
  await page.screenshot({ path: join(out, 'agent-resumed-panel.png') });
  // The first task's run, its agent still waiting: its budget spend is told beside its button, and
  // Cancel the run asks first, then ends the run in the program and on the page.
  await page.locator('.card', { hasText: 'Add a greeting' }).click();
  const controlsOfRun = panel.locator('.run-controls');
  await controlsOfRun.waitFor({ timeout: 15_000 }).catch(() => {});
  const budgetAct = controlsOfRun.locator('.act[data-command=circuit_budget_spend]');
  await budgetAct.locator('.act-row > button').click();
  const budgetSaid = await budgetAct.locator('.act-result, .refusal').first().waitFor({ timeout: 15_000 }).then(() => true, () => false);
  check('the run\'s budget spend is told beside its button in the page\'s words', budgetSaid && /no budget|spent/.test((await budgetAct.textContent()) ?? ''),
    (await budgetAct.textContent().catch(() => '')) ?? '');
  const cancelAct = controlsOfRun.locator('.act[data-command=cancel_circuit_run]');
  await cancelAct.locator('.act-row > button').click();
  await cancelAct.locator('.act-confirm button', { hasText: 'Yes' }).click();
  let cancelled = (await must('get_task', { projectId, taskId: task.id })).run;
  for (let i = 0; i < 60 && cancelled?.status === 'running'; i++) {
    await page.waitForTimeout(500);
    cancelled = (await must('get_task', { projectId, taskId: task.id })).run;
  }
  const runLine = panel.locator('.run-progress .run-word');
  let word = '';
  for (let i = 0; i < 40 && (word === '' || word === 'running' || word === 'waiting for you'); i++) {
    if (i > 0) await page.waitForTimeout(250);
    word = (await runLine.textContent().catch(() => '')) ?? '';
  }
  check('Cancel the run asks first, then the run has ended in the program and the page says so', cancelled && cancelled.status !== 'running' && word !== '' && word !== 'running',
    `${JSON.stringify(cancelled && { status: cancelled.status, reason: cancelled.reason })} / ${word} / ${(await cancelAct.textContent().catch(() => '')) ?? ''}`);
  check('no script errors on the page', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  await closeWalk(world, tally.failed);
}
console.log(tally.failed ? `${tally.failed} failed` : 'the waiting walk passed');
process.exit(tally.failed ? 1 : 0);
