// Browser walk of the agent path with the real claude program against the scripted model provider:
// create the project on a git repository and a task in the page, Start, watch the agent's output in
// the task's terminal, see the step wait for the person, open the changes, approve, and see the task
// done with the work on the base branch. Screenshots of each view go to build/e2e. Runs inside a
// network namespace of loopback only when the machine allows it.
//
//   node ui/e2e/agent-walk.mjs      (CHROMIUM_PATH, CALVORINE_BIN and E2E_OUT override the defaults)
import fs from 'node:fs';
import { join } from 'node:path';
import { SCRIPT_OF, git, isolate } from '../../e2e/agent_env.mjs';
import { invokeInPage, mustInvoke, outputDir, requirements, startProgram } from './harness.mjs';
import { popOutTerminal, projectViews, reviewViews } from './views-walk.mjs';
import { captureInPage, columnsPastTheEdge, headlessRows, pageRows, recorded } from './terminal-capture.mjs';
import { busyWorkViews, clearedWorkspace, reviewOnOnePage } from './work-walk.mjs';
import { checks, closeWalk, openWalk } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;
// What a program that cannot reach its service prints as it gives up at start.
const UNREACHABLE = 'cannot reach the model service: connect ECONNREFUSED 127.0.0.1:9';

/**
 * An agent program that fails at start after printing why: pi under an agent configuration whose
 * NODE_OPTIONS has node load a file that prints the line and exits 1 before pi does anything. The
 * task's run shows the line beside its failure note, not only the exit status.
 */
async function failedStart({ page, check, top, projectId }) {
  const preload = join(top, 'unreachable.cjs');
  fs.writeFileSync(preload, `console.log(${JSON.stringify(UNREACHABLE)});\nprocess.exit(1);\n`);
  const must = mustInvoke;
  await must(page, 'save_agent_config', {
    config: { name: 'Walk unreachable', harness: 'pi', home: null, env: [{ name: 'NODE_OPTIONS', value: `--require=${preload}` }] },
  });
  const task = await must(page, 'create_task', { projectId, title: 'Cannot start' });
  await must(page, 'set_task_harness', { projectId, taskId: task.id, harness: 'pi' });
  await must(page, 'set_task_agent_config', { projectId, taskId: task.id, config: 'Walk unreachable' });
  await must(page, 'start_task', { projectId, taskId: task.id, plan: false });
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(task.id)}`);
  const note = page.locator('.task-panel .run-progress .step-reason', { hasText: 'exited with status 1' }).first();
  const failed = await note.waitFor({ timeout: 60_000 }).then(() => true, () => false);
  const said = failed ? ((await note.textContent()) ?? '') : '';
  check('an agent program that fails at start shows its failure note', failed,
    (await page.locator('.task-panel').textContent().catch(() => '')) ?? '');
  check('beside the failure note, the page shows the line the program printed last', said.includes(UNREACHABLE), said);
  // Put back to do by hand, the task is no longer where the run's last state step put it: that step says where it went since.
  const moved = await invokeInPage(page, 'change_state', { projectId, taskId: task.id, newState: 'todo' });
  const since = page.locator('.task-panel .run-progress .step', { hasText: 'then on to To do' }).first();
  const told = moved.ok && (await since.waitFor({ timeout: 15_000 }).then(() => true, () => false));
  check("moved on by hand, the run's last state step says where the task went since", told,
    `${JSON.stringify(moved.value).slice(0, 200)} | ${(await page.locator('.task-panel .run-progress').textContent().catch(() => '')) ?? ''}`);
  // Its session ran and told no usage: the cost says so, not that no agent worked here.
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(task.id)}/sessions`);
  const sessions = page.locator('.task-sessions-page');
  const listed = await sessions.locator('.session-list li').first().waitFor({ timeout: 15_000 }).then(() => true, () => false);
  const cost = listed ? ((await sessions.locator('.task-cost').textContent().catch(() => '')) ?? '') : '';
  check('beside a session that told no usage, the cost says none was told, not that no agent worked', listed && /told no cost/.test(cost) && !/No agent has worked/.test(cost),
    `${cost} | ${(await sessions.locator('.transcripts').textContent().catch(() => '')) ?? ''}`);
}

/**
 * The pinned claude's own failed start: under an agent configuration with a home of its own, claude
 * begins as on a new computer and first checks that it reaches its service, which only loopback
 * cannot give. What it drew last (its words set apart by cursor moves, then a reset of the
 * character set) reads beside the failure note as the person saw it on the terminal. Only inside
 * the walk's own network namespace: elsewhere that check would leave this machine.
 */
async function claudeFailedStart({ page, check, top, projectId }) {
  if (process.env.CALVORINE_E2E_ISOLATED !== 'namespace') {
    console.log('# note: not network-isolated, so claude\'s failed start is not walked');
    return;
  }
  const home = join(top, 'claude-new-computer');
  fs.mkdirSync(home, { recursive: true });
  const must = mustInvoke;
  await must(page, 'save_agent_config', { config: { name: 'Walk new computer', harness: 'claude', home, env: [] } });
  const task = await must(page, 'create_task', { projectId, title: 'Cannot reach the service' });
  await must(page, 'set_task_harness', { projectId, taskId: task.id, harness: 'claude' });
  await must(page, 'set_task_agent_config', { projectId, taskId: task.id, config: 'Walk new computer' });
  await must(page, 'start_task', { projectId, taskId: task.id, plan: false });
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(task.id)}`);
  const note = page.locator('.task-panel .run-progress .step-reason', { hasText: 'exited with status' }).first();
  const failed = await note.waitFor({ timeout: 90_000 }).then(() => true, () => false);
  const said = failed ? ((await note.textContent()) ?? '') : '';
  await page.screenshot({ path: join(out, 'claude-failed-start.png') });
  check('claude that cannot reach its service shows its failure note', failed,
    (await page.locator('.task-panel').textContent().catch(() => '')) ?? '');
  check('beside it, claude\'s last lines read as its terminal showed them, words apart and no stray "B"',
    said.includes('Check your internet connection and network settings.') && !said.includes('\u201cB\u201d'), said);
  check('the note keeps enough of the last screen that the cause is in it, and the sentence claude wrapped reads whole',
    /Unable to connect to Anthropic services \/ Failed to connect to api\.anthropic\.com: [A-Z_]+ \//.test(said) && !/ \/ https:/.test(said), said);
}

const world = await openWalk({ chromium, program, prefix: '.calvorine-walk-', name: 'Agent walk', key: 'WLK', initScript: captureInPage });
const { top, model, repo, env, browser, page, pageErrors } = world;
try {
  await page.fill('.new-task input', 'Add a greeting');
  await page.click('.new-task button');
  const card = page.locator('.card', { hasText: 'Add a greeting' });
  await card.waitFor({ timeout: 10_000 });
  await card.click();
  const panel = page.locator('.task-panel');
  await panel.locator('.agent-work').waitFor({ timeout: 10_000 });

  await panel.locator('.agent-controls select >> nth=0').selectOption('claude');
  await panel.locator('.agent-controls button', { hasText: /^Start$/ }).click();
  // The terminal's own rows, drawn by the terminal from "session://output".
  const terminal = panel.locator('[data-testid=agent-terminal]');
  const drew = await page
    .waitForFunction(() => (document.querySelector('[data-testid=agent-terminal] .xterm-rows')?.textContent ?? '').trim().length > 20, null, { timeout: 60_000 })
    .then(() => true, () => false);
  check('the agent\'s output shows in the task\'s terminal', drew, (await terminal.textContent())?.slice(0, 200));
  await page.screenshot({ path: join(out, 'agent-terminal.png') });
  // A narrower terminal for a while, as a narrower window gives it: the terminal follows its box,
  // tells the session, and the agent redraws for it; then back.
  const narrow = (width) => page.evaluate((w) => {
    document.querySelector('[data-testid=agent-terminal]').style.width = w;
  }, width);
  await narrow('420px');
  await page.waitForTimeout(1500);
  await narrow('');
  await page.waitForTimeout(1000);

  const waiting = panel.locator('.run-progress .waiting', { hasText: 'waiting for you' });
  const reached = await waiting.waitFor({ timeout: 90_000 }).then(() => true, () => false);
  check('the run shows a step waiting for the person', reached, await panel.locator('.run-progress').textContent().catch(() => ''));
  await panel.locator('.review .case').waitFor({ timeout: 10_000 }).catch(() => {});
  check('the Case is shown', (await panel.locator('.review .case').count()) === 1 &&
    /greeting/.test((await panel.locator('.review .case').textContent()) ?? ''));
  await page.screenshot({ path: join(out, 'agent-review.png') });
  // The rows drawn are those of a terminal fed the same bytes, the agent's redraws and the resizes
  // included; the bytes are kept beside the screenshots.
  // The terminal draws only while it is in view (the Case above it may have pushed it out), and on
  // its next frames, so it is brought into view and the two are read again until they agree or 10 s pass.
  await terminal.scrollIntoViewIfNeeded().catch(() => {});
  let stream = [];
  let drawn = [];
  let fed = [];
  for (let i = 0; i < 20; i++) {
    await page.waitForTimeout(500);
    stream = await recorded(page);
    drawn = await pageRows(page);
    fed = await headlessRows(stream);
    if (JSON.stringify(drawn) === JSON.stringify(fed)) break;
  }
  fs.writeFileSync(join(out, 'claude-terminal-stream.json'), JSON.stringify(stream));
  const past = columnsPastTheEdge(stream);
  check('the agent draws for the terminal\'s own size, told to its session once it runs',
    stream.some((e) => e.resize) && past.length === 0, `columns past the edge: ${past.slice(0, 20).join(', ')}`);
  check('the terminal draws what a terminal fed the same bytes shows', stream.length > 0 && JSON.stringify(drawn) === JSON.stringify(fed),
    JSON.stringify({ drawn, fed }).slice(0, 3000));

  // The changes view: the task's files from the change analysis, each opening on its hunks.
  await panel.locator('.review button', { hasText: 'Show changes' }).click();
  const file = panel.locator('.changes .changed-files li', { hasText: 'hello.txt' });
  const listed = await file.waitFor({ timeout: 30_000 }).then(() => true, () => false);
  const summary = listed ? ((await file.textContent()) ?? '') : '';
  check('the changes list the agent\'s file as added with its one line', listed && /added, \+1 −0, 1 hunk/.test(summary), summary);
  if (listed) await file.locator('button.link').click();
  const diff = panel.locator('.file-diff[data-path="hello.txt"]');
  const opened = await diff.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  check('the file opens on its hunk with the agent\'s line', opened &&
    (await diff.locator('.hunk-header').first().textContent().catch(() => ''))?.startsWith('@@ -0,0 +1') &&
    /hello from the agent/.test((await diff.locator('.line-add').first().textContent().catch(() => '')) ?? ''));
  await page.screenshot({ path: join(out, 'agent-changes.png') });

  // The pages beside the board, on this task while it waits for review.
  const walkProject = (await invokeInPage(page, 'list_projects', {})).value.find((p) => p.key === 'WLK').id;
  const walkTask = (await invokeInPage(page, 'list_tasks', { projectId: walkProject })).value.find((t) => t.title === 'Add a greeting').id;
  await reviewViews({ page, out, check, model, projectId: walkProject, taskId: walkTask, title: 'Add a greeting' });
  await busyWorkViews({ page, out, check, projectId: walkProject, taskId: walkTask });
  await reviewOnOnePage({ page, out, check, projectId: walkProject, taskId: walkTask, file: 'hello.txt', line: 'hello from the agent' });
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(walkProject)}/t/${encodeURIComponent(walkTask)}`);
  await panel.locator('.decision select.merge-strategy').waitFor({ timeout: 15_000 });

  // Landed as chosen beside Approve: fast-forward only, so no merge commit on the base.
  await panel.locator('.decision select.merge-strategy').selectOption('fast_forward');
  await panel.locator('.decision button.primary', { hasText: 'Approve' }).click();
  const done = await page.locator('.column[data-state=done] .card', { hasText: 'Add a greeting' })
    .waitFor({ timeout: 90_000 }).then(() => true, () => false);
  check('after approval the task is done on the board', done);
  const ended = await panel.locator('.run-progress', { hasText: 'completed' }).waitFor({ timeout: 30_000 }).then(() => true, () => false);
  check('the run is shown completed', ended, await panel.locator('.run-progress p').first().textContent().catch(() => ''));
  check('the agent\'s work is on the base branch', git(repo, 'show', 'main:hello.txt') === 'hello from the agent');
  check('it landed as chosen, fast-forward, with no merge commit on the base',
    git(repo, 'rev-list', '--merges', 'main') === '' && !git(repo, 'log', '-1', '--format=%s', 'main').startsWith('Merge '),
    git(repo, 'log', '--oneline', '-3', 'main'));
  await page.screenshot({ path: join(out, 'agent-done.png') });
  // Merged, the review page says what became of the task, and promises no question to come.
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(walkProject)}/reviews/${encodeURIComponent(walkTask)}`);
  const noQuestion = page.locator('.review-task .verdicts .no-question');
  const afterMerge = await noQuestion.waitFor({ timeout: 15_000 }).then(() => noQuestion.textContent(), () => '');
  check('after the merge the review page says the task is done, not that approving comes later',
    /task is done/.test(afterMerge ?? '') && !/Merge this work/.test(afterMerge ?? ''), afterMerge ?? '');
  const verdicts = page.locator('.verdicts');
  const wayBack = await verdicts.locator('button', { hasText: /^(Request changes|Ask the agent to fix|Send to a Fix Task)$/ }).allTextContents();
  check('a merged task is offered no way of sending its work back', wayBack.length === 0, JSON.stringify(wayBack));
  await projectViews({ page, out, check, projectId: walkProject, taskId: walkTask });
  await clearedWorkspace({ page, out, check, projectId: walkProject, taskId: walkTask });

  await page.evaluate(() => { location.hash = '#/agents'; });
  const named = await page.locator('.agents-page .work-name', { hasText: 'WLK-1' }).first().waitFor({ timeout: 10_000 }).then(() => true, () => false);
  check('the Agents page names the task\'s agent by its key, title and project', named &&
    /WLK-1 Add a greeting · Agent walk/.test((await page.locator('.agents-page .work-name', { hasText: 'WLK-1' }).first().textContent()) ?? ''),
    (await page.locator('.agents-page').textContent().catch(() => '')) ?? '');
  await page.screenshot({ path: join(out, 'agents.png') });
  await failedStart({ page, check, top, projectId: walkProject });
  await claudeFailedStart({ page, check, top, projectId: walkProject });
  check('no script errors on the page', pageErrors.length === 0, pageErrors.join(' | '));

  // The program killed while an agent works, then started again: the board offers the agent it cut
  // off for a resume, and the resume sets it going again.
  const must = mustInvoke;
  const projectId = (await must(page, 'list_projects', {})).find((p) => p.key === 'WLK').id;
  const busy = await must(page, 'create_task', { projectId, title: 'Busy work' });
  await must(page, 'set_description', { projectId, taskId: busy.id, description: `calvorine-scenario:${SCRIPT_OF.killed} Add a greeting file.` });
  await must(page, 'set_task_harness', { projectId, taskId: busy.id, harness: 'claude' });
  await must(page, 'start_task', { projectId, taskId: busy.id, plan: false });
  let live = false;
  for (let i = 0; i < 120 && !live; i++) {
    await page.waitForTimeout(500);
    live = !!(await must(page, 'get_task', { projectId, taskId: busy.id })).session?.running;
  }
  check('the second task\'s agent is at work before the program is killed', live);
  if (live) await popOutTerminal({ page, out, check, projectId, taskId: busy.id });
  await page.waitForTimeout(3000);
  await world.app.stop('SIGKILL');
  world.app = await startProgram(program, { dataDir: join(top, 'data'), env });
  const again = await (await browser.newContext({ viewport: { width: 1400, height: 1000 } })).newPage();
  again.on('pageerror', (e) => pageErrors.push(String(e)));
  await again.goto(world.app.launchUrl, { waitUntil: 'load' });
  await again.waitForSelector('.create-project', { timeout: 15_000 });
  await again.evaluate((route) => { location.hash = route; }, `#/p/${encodeURIComponent(projectId)}`);
  const offered = again.locator(`.interrupted-agents li[data-task-id="${busy.id}"]`);
  const shown = await offered.waitFor({ timeout: 30_000 }).then(() => true, () => false);
  check('after the restart the board offers the cut-off agent for a resume', shown &&
    /Busy work/.test((await offered.textContent()) ?? ''), await again.locator('.board-page').textContent().catch(() => ''));
  await again.screenshot({ path: join(out, 'interrupted-agents.png') });
  if (shown) {
    await offered.locator('button', { hasText: 'Resume' }).click();
    const gone = await offered.waitFor({ state: 'detached', timeout: 30_000 }).then(() => true, () => false);
    let resumed = false;
    for (let i = 0; i < 60 && !resumed; i++) {
      await again.waitForTimeout(500);
      resumed = !!(await must(again, 'get_task', { projectId, taskId: busy.id })).session?.running;
    }
    check('Resume sets the agent going again and leaves the notice', gone && resumed,
      `${gone} ${resumed} ${(await again.locator('.failures').textContent().catch(() => '')) ?? ''}`);
    await invokeInPage(again, 'stop_session', { projectId, taskId: busy.id });
    // The run holds at its agent step after Stop: the panel says so rather than "running".
    const held = await must(again, 'get_task', { projectId, taskId: busy.id });
    if (held.run?.status === 'running' && !held.session?.running) {
      await again.evaluate((route) => { location.hash = route; }, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(busy.id)}`);
      const word = again.locator('.task-panel .run-word').first();
      const drawn = await word.waitFor({ timeout: 15_000 }).then(() => true, () => false);
      const said = drawn ? ((await word.textContent()) ?? '') : '';
      check('after Stop the run line says the run is stopped, not running', said === 'stopped', said);
      const offered = (await again.locator('.task-panel .agent-controls button').allTextContents()).map((t) => t.trim());
      check('a stopped task offers Resume and no Start or Continue beside it',
        offered.includes('Resume') && !offered.includes('Start') && !offered.includes('Continue'), offered.join(', '));
    }
    // Its run ended and the task put back, its workspace is left on disk: listed there, and cleared from the page.
    await invokeInPage(again, 'cancel_task', { projectId, taskId: busy.id });
    // Put back to do, nobody works in it: its workspace counts as left on disk. The stop takes a
    // moment to reach the ledger, and the move waits for it.
    let moved = null;
    for (let i = 0; i < 60; i++) {
      moved = await invokeInPage(again, 'change_state', { projectId, taskId: busy.id, newState: 'todo' });
      const now = await invokeInPage(again, 'get_task', { projectId, taskId: busy.id });
      if (now.ok && now.value.state === 'todo') break;
      await again.waitForTimeout(500);
    }
    check('the stopped task can be put back to do', moved?.ok === true, JSON.stringify(moved?.value).slice(0, 300));
    await clearedWorkspace({ page: again, out, check, projectId, taskId: busy.id });
  }
  check('no script errors on the page after the restart', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  await closeWalk(world, tally.failed);
}
console.log(tally.failed ? `${tally.failed} failed` : 'the agent walk passed');
process.exit(tally.failed ? 1 : 0);
