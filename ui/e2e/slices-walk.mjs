// Browser walk of a task whose changes are made of its sub-tasks' slices: two sub-tasks, each carried
// out by the real claude program against the scripted model provider and merged into their parent's
// branch, show on the parent's review as two slices; one is signed off from the page, and the
// program holds that sign-off on that sub-task alone; the second landing is then undone from its
// task's panel. Screenshots go to build/e2e. Runs inside a network namespace of loopback only when
// the machine allows it.
//
//   node ui/e2e/slices-walk.mjs      (CHROMIUM_PATH, CALVORINE_BIN and E2E_OUT override the defaults)
import { join } from 'node:path';
import { git, isolate } from '../../e2e/agent_env.mjs';
import { mustInvoke, outputDir, requirements } from './harness.mjs';
import { checks, closeWalk, openWalk } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;
const world = await openWalk({ chromium, program, prefix: '.calvorine-slices-', name: 'Slices walk', key: 'SLC' });
const { repo, page, pageErrors } = world;
try {
  const must = (command, args) => mustInvoke(page, command, args);
  const task = (taskId) => must('get_task', { projectId, taskId });
  const projectId = (await must('list_projects', {})).find((p) => p.key === 'SLC').id;
  const parent = await must('create_task', { projectId, title: 'Write both files' });
  const subTask = async (title, scenario) => {
    const t = await must('create_task', { projectId, title, parentId: parent.id });
    await must('set_description', { projectId, taskId: t.id, description: `calvorine-scenario:${scenario} ${title}.` });
    await must('set_task_harness', { projectId, taskId: t.id, harness: 'claude' });
    return t;
  };
  const first = await subTask('Write the first file', 'slice-a');
  const second = await subTask('Write the second file', 'slice-b');

  // The step run of the sub-task's run that asks the person, once its agent has filed its work.
  const asking = (t) => {
    const kinds = new Map((t.run?.circuit.steps ?? []).map((s) => [s.id, s.kind?.kind]));
    return t.run?.status === 'running' ? t.run.steps.find((s) => s.status === 'running' && kinds.get(s.stepId) === 'wait_for_user') : undefined;
  };
  const reachesReview = async (taskId) => {
    for (let i = 0; i < 240; i++) {
      const t = await task(taskId);
      if (asking(t) || (t.run && t.run.status !== 'running')) return t;
      await page.waitForTimeout(500);
    }
    return task(taskId);
  };
  // The first start cuts the parent's branch and its worktree, which the second then starts from.
  await must('start_task', { projectId, taskId: first.id, plan: false });
  const firstReady = await reachesReview(first.id);
  await must('start_task', { projectId, taskId: second.id, plan: false });
  const secondReady = await reachesReview(second.id);
  check('both sub-tasks\' agents reach review and their runs ask the person',
    [firstReady, secondReady].every((t) => t.state === 'in_review' && asking(t)),
    `${firstReady.state} ${firstReady.run?.status} / ${secondReady.state} ${secondReady.run?.status}`);

  // Each sub-task approved as the page approves it lands on its parent's branch by a merge commit:
  // a slice of the parent.
  const parentBranch = (await task(second.id)).baseBranch;
  for (const sub of [first, second]) {
    const step = asking(await task(sub.id));
    if (step) await must('resolve_circuit_step', { projectId, taskId: sub.id, stepRunId: step.id, approved: true });
    let state = null;
    for (let i = 0; i < 120 && state !== 'done'; i++) {
      state = (await task(sub.id)).state;
      if (state !== 'done') await page.waitForTimeout(500);
    }
    check(`"${sub.title}" merges into the parent's branch once approved`, state === 'done', `${state} ${(await task(sub.id)).run?.reason ?? ''}`);
  }
  const merges = git(repo, 'rev-list', '--first-parent', '--merges', parentBranch ?? 'HEAD').split('\n').filter(Boolean);
  check('the parent\'s branch holds the two merges, and the base branch neither', Boolean(parentBranch) && merges.length === 2 &&
    git(repo, 'rev-list', '--merges', 'main') === '', `${parentBranch} ${merges.join(' ')}`);

  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/reviews/${encodeURIComponent(parent.id)}`);
  const row = (sub) => page.locator(`.review-task .slice-sign-offs li[data-slice-task="${sub.id}"]`);
  // Each slice is named once its own task has been read.
  const named = (sub) => page.locator(`.review-task .slice-sign-offs li[data-slice-task="${sub.id}"]`, { hasText: sub.title });
  const listed = await Promise.all([first, second].map((sub) => named(sub).waitFor({ timeout: 30_000 })))
    .then(() => true, () => false);
  const rows = await page.locator('.review-task .slice-sign-offs li').count();
  const firstText = listed ? ((await row(first).textContent()) ?? '') : '';
  check('the parent\'s review lists one slice per merged sub-task by its title at its merge commit, neither signed off',
    listed && rows === 2 && firstText.includes('Write the first file') && firstText.includes(merges[1].slice(0, 8)) && /not signed off/.test(firstText) &&
      /not signed off/.test((await row(second).textContent()) ?? ''),
    `${rows} ${firstText} ${merges.join(' ')}`);
  await page.screenshot({ path: join(out, 'slices.png'), fullPage: true });

  if (listed) {
    await row(first).locator('button', { hasText: 'Sign off this slice' }).click();
    const signed = await row(first).locator('.slice-signed').waitFor({ timeout: 15_000 }).then(() => true, () => false);
    check('the signed slice says so on the page, the other still not',
      signed && /not signed off/.test((await row(second).textContent()) ?? '') && (await page.locator('.review-task .refusal').count()) === 0,
      (await page.locator('.review-task .refusal').first().textContent().catch(() => '')) ?? '');
    const held = (await task(first.id)).signOffs ?? [];
    check('the program holds one sign-off of that slice, on the sub-task, at its merge commit',
      held.length === 1 && held[0].subject.kind === 'slice' && held[0].subject.taskId === first.id &&
        held[0].tips.length === 1 && held[0].tips[0].commit === merges[1] && held[0].contentFingerprint.length > 0,
      JSON.stringify(held));
    const others = [...((await task(second.id)).signOffs ?? []), ...((await task(parent.id)).signOffs ?? [])];
    check('the other slice and the parent\'s whole are not signed off', others.length === 0, JSON.stringify(others));
    await page.screenshot({ path: join(out, 'slice-signed.png'), fullPage: true });
  }

  // The second landing taken back from its task's panel: the parent's branch stands at the first
  // merge again, the sub-task is back in review, and the parent's review shows the one slice left.
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(second.id)}`);
  const undo = page.locator('.task-panel button', { hasText: 'Undo the merge' });
  const offered = await undo.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  check('a merged sub-task offers to undo its merge', offered, (await page.locator('.task-panel').textContent().catch(() => '')) ?? '');
  if (offered) {
    await undo.click();
    let back = null;
    for (let i = 0; i < 60 && !back; i++) {
      const t = await task(second.id);
      if (t.state !== 'done') back = t;
      else await page.waitForTimeout(500);
    }
    const gone = await undo.waitFor({ state: 'detached', timeout: 15_000 }).then(() => true, () => false);
    check('undoing puts the sub-task back in review and the parent\'s branch back at the first merge',
      back?.state === 'in_review' && gone && git(repo, 'rev-parse', parentBranch) === merges[1],
      `${back?.state} ${gone} ${git(repo, 'rev-parse', parentBranch)} ${(await page.locator('.task-panel .refusal').first().textContent().catch(() => '')) ?? ''}`);
    await page.screenshot({ path: join(out, 'merge-undone.png') });
    await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/reviews/${encodeURIComponent(parent.id)}`);
    const left = await row(first).waitFor({ timeout: 30_000 }).then(() => true, () => false);
    check('the parent\'s review then lists only the first slice, still signed off',
      left && (await page.locator('.review-task .slice-sign-offs li').count()) === 1 &&
        (await row(first).locator('.slice-signed').waitFor({ timeout: 15_000 }).then(() => true, () => false)),
      (await page.locator('.review-task .slice-sign-offs').textContent().catch(() => '')) ?? '');
  }
  check('no script errors on the page', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  await closeWalk(world, tally.failed);
}
console.log(tally.failed ? `${tally.failed} failed` : 'the slices walk passed');
process.exit(tally.failed ? 1 : 0);
