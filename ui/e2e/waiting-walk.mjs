// Browser walk of an agent that waits for the person, with the real claude program: the scripted
// model server fails the task's every request, claude prints the error and waits for a message,
// and the card, the task panel and the Agents page say that the agent waits and why. Screenshots
// go to build/e2e. Runs inside a network namespace of loopback only when the machine allows it.
//
//   node ui/e2e/waiting-walk.mjs    (CHROMIUM_PATH, CALVORINE_BIN and E2E_OUT override the defaults)
import { join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { invokeInPage, outputDir, requirements } from './harness.mjs';
import { checks, closeWalk, openWalk } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;
const world = await openWalk({ chromium, program, prefix: '.calvorine-wait-', name: 'Waiting walk', key: 'WAI', scenario: 'server-error' });
const { page, pageErrors } = world;
try {
  const must = async (command, args) => {
    const r = await invokeInPage(page, command, args);
    if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.value)}`);
    return r.value;
  };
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
  check('no script errors on the page', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  await closeWalk(world, tally.failed);
}
console.log(tally.failed ? `${tally.failed} failed` : 'the waiting walk passed');
process.exit(tally.failed ? 1 : 0);
