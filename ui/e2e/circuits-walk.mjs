// Browser walk of a change's impact on its review and of the circuit editor, on the real program
// without agents: a task whose branch adds a function shows what changed, what calls it, each
// hunk's facets and the diffs as they stand; one commit read whole; then a project's circuit
// library: a built-in circuit read-only with its refusal beside Delete, forked, drawn at the
// program's layout, an edge changed and a step added and removed with the program's validation on
// the step it names, saved, dry-run move by move on the drawing, changed through the design chat
// (a scripted `claude` on PATH that edits the draft through the tool server), made the default,
// a task started on it from the board with its run drawn on the picture as the program holds it
// and canceled from the task's panel, and deleted; then a circuit whose agent proposes sub-tasks,
// the proposal reviewed item by item at its waiting step (kept, discarded, edited, a blank title
// refused) and what was kept filed.
// Screenshots at 1440 and 390 px go to build/e2e.
//
//   node ui/e2e/circuits-walk.mjs     (CHROMIUM_PATH, CALVORINE_BIN and E2E_OUT override the defaults)
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeInPage, mustInvoke, openAppPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const { chromium, program } = requirements();
const out = outputDir();
let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok' : 'not ok'} - ${name}${!ok && detail ? `: ${detail}` : ''}`);
}
const seen = (locator, timeout = 15_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.first().textContent({ timeout: 5_000 }).catch(() => '')) ?? '').trim();

// A repository whose branch "feature" changes greet, adds shout that calls it, and has main call shout.
const top = mkdtempSync(join(tmpdir(), 'calvorine-circuits-'));
const repo = join(top, 'repo');
mkdirSync(join(repo, 'src'), { recursive: true });
const git = (...args) => execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8', env: { ...process.env, GIT_AUTHOR_NAME: 'Walker', GIT_AUTHOR_EMAIL: 'walker@example.com', GIT_COMMITTER_NAME: 'Walker', GIT_COMMITTER_EMAIL: 'walker@example.com' } }).trim();
git('init', '-q', '-b', 'main');
writeFileSync(join(repo, 'src/lib.rs'), 'pub fn greet(name: &str) -> String {\n    format!("hello {}", name)\n}\n\npub fn main() {\n    println!("{}", greet("x"));\n}\n');
// A caller the branch leaves alone, which the change's impact reaches.
writeFileSync(join(repo, 'src/app.rs'), 'use crate::greet;\n\npub fn run() -> String {\n    greet("y")\n}\n');
git('add', '.');
git('commit', '-qm', 'The first greeting');
git('checkout', '-qb', 'feature');
writeFileSync(
  join(repo, 'src/lib.rs'),
  'pub fn greet(name: &str) -> String {\n    format!("hello, {}!", name)\n}\n\npub fn shout(name: &str) -> String {\n    greet(name).to_uppercase()\n}\n\npub fn main() {\n    println!("{}", shout("x"));\n}\n',
);
git('commit', '-qam', 'Shout the greeting');
git('checkout', '-q', 'main');
const featureSha = git('rev-parse', 'feature');
const mainSha = git('rev-parse', 'main');
const [addedLines, removedLines] = git('diff', '--numstat', 'main', 'feature').split(/\s+/);

// ---- the design chat's scripted agent ----
// A `claude` of our own for the design chat: it reads the draft through the tool server, adds a
// notification step with `update_circuit`, and answers one sentence in the program's stream form.
const bin = join(top, 'bin');
mkdirSync(bin, { recursive: true });
mkdirSync(join(top, 'home'), { recursive: true });
writeFileSync(
  join(bin, 'claude'),
  `#!${process.execPath}
const fs = require('node:fs');
const argv = process.argv.slice(2);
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
const prompt = argv[argv.length - 1] ?? '';
// As a task's agent it stays at work, so that its run can be seen running and canceled.
if (prompt.startsWith('You are working on task') && prompt.includes('"Commit without a Case"')) {
  // Commits its work and ends without filing a Case.
  const { execFileSync } = require('node:child_process');
  const who = { ...process.env, GIT_AUTHOR_NAME: 'Agent', GIT_AUTHOR_EMAIL: 'agent@example.com', GIT_COMMITTER_NAME: 'Agent', GIT_COMMITTER_EMAIL: 'agent@example.com' };
  fs.writeFileSync('NOTES.md', 'Notes the agent wrote.\\n');
  execFileSync('git', ['add', 'NOTES.md'], { env: who });
  execFileSync('git', ['commit', '-qm', 'Write the notes'], { env: who });
  process.stdout.write(JSON.stringify({ type: 'result', result: 'Committed the notes.' }) + '\\n');
} else if (prompt.startsWith('You are working on task')) setTimeout(() => {}, 90_000);
// Asked to propose work, it proposes a parent with three sub-tasks, the second after the first.
else if (prompt.startsWith('A circuit working task')) (async () => {
  const said = await call('submit_proposal', {
    summary: 'The greeting needs words around it.',
    parent: { title: 'Document the greeting', description: 'Say what it greets and how.' },
    subtasks: [
      { title: 'Write the guide', description: 'One page.' },
      { title: 'Add examples', description: 'A few calls.', dependsOn: [1] },
      { title: 'Translate it' },
    ],
  });
  process.stdout.write(JSON.stringify({ type: 'result', result: said }) + '\\n');
})().catch((e) => {
  process.stdout.write(JSON.stringify({ type: 'result', is_error: true, result: String(e) }) + '\\n');
});
else (async () => {
  const draft = JSON.parse(await call('get_circuit', {}));
  const steps = draft.steps.map(({ id, name, kind, join }) => ({ id, name, kind, join }));
  steps.push({ id: 'ping', name: 'Tell me it is ready', kind: { kind: 'notify', message: 'Ready for review' } });
  const summary = await call('update_circuit', { steps, edges: draft.edges });
  const text = 'Added a notification step. ' + summary.split('\\n')[0];
  process.stdout.write(JSON.stringify({ type: 'result', result: text }) + '\\n');
})().catch((e) => {
  process.stdout.write(JSON.stringify({ type: 'result', is_error: true, result: String(e) }) + '\\n');
});
`,
);
chmodSync(join(bin, 'claude'), 0o755);
const agentEnv = { ...process.env, HOME: join(top, 'home'), SHELL: '/bin/sh', PATH: `${bin}:${process.env.PATH}` };
// ---- end of the design chat's scripted agent ----

const app = await startProgram(program, { env: agentEnv });
const browser = await openBrowser(chromium);
const pageErrors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, pageErrors, {
    before: (p) =>
      p.on('response', (r) => {
        if (r.status() >= 400 && r.status() !== 422) pageErrors.push(`${r.status()} ${new URL(r.url()).pathname}`);
      }),
  });
  await page.waitForSelector('h1', { timeout: 15_000 });
  const must = (command, args) => mustInvoke(page, command, args);
  const route = (hash) => page.evaluate((h) => { location.hash = h; }, hash);
  const shoot = async (name) => {
    for (const width of [1440, 390]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: join(out, `${name}-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1440, height: 900 });
  };

  const project = await must('create_project', { name: 'Circuit walk', key: 'CIR', repoPaths: [repo] });
  const projectId = project.id;
  const task = await must('create_task', { projectId, title: 'Shout the greeting' });
  await must('set_task_branch', { projectId, taskId: task.id, branch: 'feature' });
  await must('change_state', { projectId, taskId: task.id, newState: 'in_review' });

  // ---- the review with its impact ----
  await route(`#/p/${encodeURIComponent(projectId)}/reviews/${encodeURIComponent(task.id)}`);
  const impact = page.locator('.review-task .review-impact');
  const shout = impact.locator('.impact-changed li[data-symbol=shout]');
  const computed = await seen(shout, 60_000);
  const direct = await must('changes_impact', { projectId, repo: 'repo', from: mainSha, to: featureSha });
  check('the review lists what the change touched, as the code index answers it',
    computed && (await text(shout)).startsWith('added function shout (src/lib.rs:5–7)') &&
      (await impact.locator('.impact-changed li').count()) === direct.impact.changed.length &&
      (await text(impact.locator('.impact-summary'))).startsWith(`${direct.impact.changed.length} changed items`),
    `${await text(impact)} / ${JSON.stringify(direct).slice(0, 300)}`);
  // Drilling in: who calls greet at the change's tip.
  const greet = impact.locator('.impact-changed li[data-symbol=greet]');
  await greet.locator('.act[data-command=impact_callers] button').click();
  const callers = greet.locator('.act-result li');
  const walked = await must('impact_callers', { projectId, repo: 'repo', rev: featureSha, path: 'src/lib.rs', name: 'greet', line: 1 });
  const listedCallers = (await seen(callers.first())) ? await callers.allTextContents() : [];
  check('"Callers" beside a changed definition lists what calls it, the new caller and the old',
    listedCallers.length === walked.length && ['shout (src/lib.rs:5)', 'run (src/app.rs:3)'].every((c) => listedCallers.some((l) => l.startsWith(c))),
    listedCallers.join(' | '));
  await impact.locator('.impact-changed li[data-symbol=main] .act[data-command=impact_callers] button').click();
  check('a definition nothing calls says so', (await seen(impact.locator('.impact-changed li[data-symbol=main] .act-result li'))) &&
    (await text(impact.locator('.impact-changed li[data-symbol=main] .act-result li'))) === 'Nothing calls main.');
  // What the change may affect: the untouched caller, with its source lines and the call marked.
  const run = impact.locator('.impacted li[data-symbol=run]');
  const reached = await seen(run);
  const reachedItem = direct.impact.groups.flatMap((g) => g.items).find((i) => i.symbol?.name === 'run');
  check('the review lists the untouched caller the change may affect, and how',
    reached && reachedItem != null && (await text(run)).startsWith(`run (src/app.rs:${reachedItem.symbol.line}–${reachedItem.symbol.endLine}) uses it, ${Math.round(reachedItem.confidence * 100)}% sure, 1 hop`),
    `${await text(impact.locator('.impacted'))} / ${JSON.stringify(direct.impact.groups).slice(0, 300)}`);
  await run.locator('.act[data-command=impact_source] button').click();
  const source = run.locator('.act[data-command=impact_source] .act-result li');
  const shown = await seen(source.first());
  const sourceLines = shown ? await source.allTextContents() : [];
  check('"Source" beside it shows its lines with the call toward the change marked',
    shown && sourceLines.length === reachedItem.symbol.endLine - reachedItem.symbol.line + 1 && sourceLines.filter((l) => l.startsWith('▶')).join() === '▶ 4      greet("y")',
    sourceLines.join(' | '));
  const facets = await must('changes_facets', { projectId, repo: 'repo', from: mainSha, to: featureSha });
  const hunk = impact.locator('.hunk-notes li[data-path="src/lib.rs"][data-hunk="0"]');
  await page.waitForFunction(() => ![...document.querySelectorAll('.hunk-facet')].some((e) => e.textContent === 'labelling…'), null, { timeout: 30_000 }).catch(() => {});
  check('each hunk shows the facet the index labelled it with',
    (await seen(hunk)) && facets.facets?.hunks.length > 0 && facets.facets.hunks.every((h) => h.facet === facets.facets.hunks[0].facet) &&
      (await text(hunk.locator('.hunk-facet'))) ===
        (facets.facets.hunks[0].facet === 'unknown' ? 'unknown (no Analyzer rule labels this code)' : facets.facets.hunks[0].facet.replace(/_/g, ' ')),
    `${await text(hunk)} / ${JSON.stringify(facets).slice(0, 200)}`);
  check('with no Case filed the page says no hunk is tied to one', await seen(impact.locator('.links-none')));
  // The diffs as they stand, from get_review.
  await page.locator('.review-task .act[data-command=get_review] button').click();
  const diffs = page.locator('.review-task .act[data-command=get_review] .act-result li');
  check('"Read the diffs as they stand" names the branch, its base and the file changed',
    (await seen(diffs)) && (await text(diffs)) === 'repo: feature on main — 1 file: src/lib.rs (modified)', await text(page.locator('.review-task .act[data-command=get_review]')));
  await shoot('review-impact');

  // A range the index cannot read is answered in the program's own words, not with an empty box.
  const bad = await must('changes_impact', { projectId, repo: 'repo', from: 'no-such-revision', to: featureSha });
  check('the program answers a range it cannot read with its reason', bad.impact === null && /names no commit/.test(bad.error ?? ''), JSON.stringify(bad));

  // ---- one commit read whole ----
  await route(`#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(task.id)}/commits/repo/${featureSha}`);
  const whole = page.locator('.commit-detail .act[data-command=changes_commit]');
  if (await seen(whole.locator('button'))) await whole.locator('button').click();
  const lines = whole.locator('.act-result li');
  check('"Read the commit whole" gives its parent, its author with address and its file',
    (await seen(lines.nth(2))) && (await lines.allTextContents()).join('|') === `Parent ${mainSha.slice(0, 7)}|By Walker <walker@example.com> on ${(await must('changes_commit', { projectId, repo: 'repo', sha: featureSha })).date}|src/lib.rs: M, +${addedLines} −${removedLines}`,
    (await lines.allTextContents()).join('|'));

  // ---- the circuit library, reached by keyboard ----
  await route(`#/p/${encodeURIComponent(projectId)}`);
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  await page.locator('.board-header h1').click();
  await page.keyboard.press('g');
  await page.keyboard.press('Shift+C');
  const libraryList = page.locator('.circuit-library .circuit-list li');
  const listed = await seen(libraryList.first());
  const circuits = await must('list_circuits', { projectId });
  check('"g C" opens the project\'s circuits, listed as the program orders them',
    listed && JSON.stringify(await libraryList.evaluateAll((ls) => ls.map((l) => l.getAttribute('data-circuit-id')))) === JSON.stringify(circuits.map((c) => c.id)) &&
      (await text(page.locator('.circuit-library li[data-circuit-id="builtin:default"]'))).includes('the default'),
    await text(page.locator('.circuit-library')));

  await page.locator('.circuit-library li[data-circuit-id="builtin:default"] a').click();
  const editor = page.locator('.circuit-editor[data-circuit-id="builtin:default"]');
  await seen(editor.locator('.circuit-node').first());
  check('a built-in circuit is read-only: its fields are shut, there is no Save and no way to add a step',
    (await editor.locator('input[aria-label="Circuit name"]').isDisabled()) && (await editor.locator('.act[data-command=save_circuit]').count()) === 0 &&
      (await editor.locator('.add-step').count()) === 0 && (await seen(editor.locator('.read-only-note'))));
  check('a built-in circuit offers no Delete, which the program would refuse', (await editor.locator('.act[data-command=delete_circuit]').count()) === 0);
  // Whether it can serve as a review is told beside its button, as the program answers it.
  const asReview = await must('validate_review_circuit', { circuit: await must('get_circuit', { circuitId: 'builtin:default' }) });
  const reviewAct = editor.locator('.act[data-command=validate_review_circuit]');
  await reviewAct.locator('.act-row > button').click();
  const reviewSaid = await seen(reviewAct.locator('.act-result'));
  const reviewLines = reviewSaid ? await reviewAct.locator('.act-result li').allTextContents() : [];
  check('"Check as a review" lists what keeps the circuit from serving as a review, as the program answers',
    reviewSaid && JSON.stringify(reviewLines) === JSON.stringify(asReview.length === 0 ? ['It can serve as a review circuit.'] : asReview.map((i) => i.message)),
    `${JSON.stringify(reviewLines)} / ${JSON.stringify(asReview)}`);
  // The drawing fits its box: as wide as the box at most, and drawn at every width.
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 844 });
    await page.waitForTimeout(100);
    const fit = await editor.locator('.circuit-canvas').evaluate((box) => {
      const svg = box.querySelector('svg');
      const r = svg.getBoundingClientRect();
      return { box: box.clientWidth, svg: r.width, tall: r.height, scrolls: box.scrollWidth > box.clientWidth + 1 };
    });
    check(`at ${width} px the circuit's drawing fits its box and is drawn`, !fit.scrolls && fit.svg <= fit.box + 1 && fit.svg > 100 && fit.tall > 100, JSON.stringify(fit));
    // Each line's label is drawn whole: no step's box or other label covers a letter, and the drawing holds it.
    const covered = await editor.locator('.circuit-canvas svg').evaluate((svg) => {
      const box = (el) => el.getBoundingClientRect();
      const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
      const nodes = [...svg.querySelectorAll('.circuit-node rect')].map(box);
      const labels = [...svg.querySelectorAll('.circuit-edge text')].map((t) => ({ words: t.textContent, r: box(t) }));
      const whole = box(svg);
      const faults = [];
      labels.forEach((l, i) => {
        if (nodes.some((n) => meets(l.r, n))) faults.push(`${l.words} under a step`);
        if (labels.slice(i + 1).some((o) => meets(l.r, o.r))) faults.push(`${l.words} over another label`);
        if (l.r.left < whole.left - 0.5 || l.r.right > whole.right + 0.5 || l.r.top < whole.top - 0.5 || l.r.bottom > whole.bottom + 0.5) faults.push(`${l.words} cut by the edge`);
      });
      return { labels: labels.map((l) => l.words), faults };
    });
    check(`at ${width} px every line's label is drawn whole, "sent back" among them`,
      covered.faults.length === 0 && covered.labels.includes('sent back'), JSON.stringify(covered));
  }
  await page.setViewportSize({ width: 1440, height: 900 });

  await editor.locator('.act[data-command=fork_circuit] button').click();
  const fork = page.locator('.circuit-editor:not([data-circuit-id="builtin:default"])');
  const forked = await seen(fork.locator('.circuit-node').first());
  const forkId = forked ? await fork.getAttribute('data-circuit-id') : null;
  const stored = forkId ? await must('get_circuit', { circuitId: forkId }) : null;
  check('Fork makes an editable copy in this project and opens it',
    forked && stored?.builtin === false && stored.projectId != null && (await fork.locator('input[aria-label="Circuit name"]').inputValue()) === 'Standard (copy)' &&
      !(await fork.locator('input[aria-label="Circuit name"]').isDisabled()),
    JSON.stringify(stored && { id: stored.id, builtin: stored.builtin, projectId: stored.projectId }));
  if (!stored) throw new Error('no fork to edit');

  // The drawing stands where the program's layout puts each step (moved as one into view).
  const laid = await must('layout_circuit', { circuit: stored });
  const placed = await fork.locator('.circuit-node').evaluateAll((gs) =>
    gs.map((g) => [g.getAttribute('data-step-id'), ...(/translate\(([-\d.]+),([-\d.]+)\)/.exec(g.getAttribute('transform')) ?? []).slice(1).map(Number)]),
  );
  const minX = Math.min(...laid.steps.map((s) => s.x));
  const minY = Math.min(...laid.steps.map((s) => s.y));
  const want = laid.steps.map((s) => [s.id, s.x - minX + 24, s.y - minY + 24]);
  check('every step is drawn at the place the program\'s layout gives it, every edge as a line',
    JSON.stringify(placed) === JSON.stringify(want) && (await fork.locator('.circuit-edge').count()) === stored.edges.length,
    `${JSON.stringify(placed).slice(0, 200)} / ${JSON.stringify(want).slice(0, 200)}`);
  check('the copy of the built-in circuit passes validation', await seen(fork.locator('.circuit-valid')));
  const edgeWords = await fork.locator('.circuit-edge text').allTextContents();
  check('the lines carry their outcomes in words, not the program\'s names ("no_changes", "out")',
    edgeWords.includes('no changes') && edgeWords.every((w) => !/_/.test(w) && w.trim() !== 'out'), JSON.stringify(edgeWords));

  // By keyboard: the coding agent's step, then its "no_changes" outcome led nowhere.
  await fork.locator('.circuit-node[data-step-id=implement]').focus();
  await page.keyboard.press('Enter');
  const inspector = fork.locator('.step-inspector[data-step-id=implement]');
  const chosen = await seen(inspector);
  const noChanges = inspector.locator('li[data-port=no_changes] select[aria-label="no_changes leads to"]');
  await noChanges.selectOption('');
  const message = inspector.locator('.step-issues li', { hasText: '"no_changes"' });
  const flagged = await seen(message);
  check('a step chosen by keyboard shows its outcomes; leading one nowhere brings the program\'s message onto that step',
    chosen && flagged && (await text(message)) === '"Coding agent" has nothing connected to its "no_changes" output, so the run would stop there' &&
      /has-issues|has-blocking/.test((await fork.locator('.circuit-node[data-step-id=implement]').getAttribute('class')) ?? '') &&
      (await fork.locator('.circuit-edge').count()) === stored.edges.length - 1,
    `${await text(inspector.locator('.step-issues'))}`);
  await shoot('circuit-edge-removed');

  // A new step: added, led to from "no_changes", then removed again with its line.
  await fork.locator('.add-step select').selectOption('notify');
  await fork.locator('.add-step button').click();
  const notify = fork.locator('.circuit-node[data-step-id=notify]');
  const added = await seen(notify);
  const unreached = await seen(fork.locator('.step-inspector[data-step-id=notify] .step-issues li', { hasText: 'can never be reached' }));
  check('an added step is drawn, chosen, and the program says nothing reaches it yet', added && unreached, await text(fork.locator('.step-inspector')));
  await notify.focus();
  await fork.locator('.circuit-node[data-step-id=implement]').focus();
  await page.keyboard.press('Enter');
  await inspector.locator('li[data-port=no_changes] select[aria-label="Add a line from no_changes"]').selectOption('notify');
  const line = fork.locator('.circuit-edge[data-edge-id="implement.no_changes->notify"]');
  check("a line added from an outcome is drawn to its step", await seen(line, 10_000));
  await notify.focus();
  await page.keyboard.press('Enter');
  await fork.locator('.step-inspector[data-step-id=notify] button', { hasText: 'Remove this step' }).click();
  check('removing a step takes it and its lines off the drawing',
    (await notify.count()) === 0 && (await line.count()) === 0 && (await fork.locator('.circuit-edge').count()) === stored.edges.length - 1);

  await fork.locator('.act[data-command=save_circuit] button').click();
  await seen(fork.locator('.act[data-command=save_circuit] .act-result li'));
  const saved = await must('get_circuit', { circuitId: stored.id });
  check('Save stores the edited circuit: the removed line is gone, the removed step too',
    saved.edges.length === stored.edges.length - 1 && !saved.edges.some((e) => e.from === 'implement' && e.port === 'no_changes') && !saved.steps.some((s) => s.id === 'notify'),
    `${saved.edges.length} edges`);

  // The dry run, move by move on the drawing.
  await fork.locator('.dry-run button', { hasText: 'Run it dry' }).click();
  const waitingWorkspace = fork.locator('.dry-waiting p[data-step-id=workspace]');
  // The waiting step, the moment and the drawing's marks come in separate renders: each is waited for.
  // Whether the copy's editor comes to hold what `holds` looks for in it, within 15 s.
  const forkHolds = async (holds) =>
    page.waitForFunction(holds, await fork.elementHandle(), { timeout: 15_000 }).then(() => true, () => false);
  const started = (await seen(waitingWorkspace)) && (await forkHolds((editor) => {
      const moment = editor.querySelector('.dry-moments li');
      const workspace = editor.querySelector('.circuit-node[data-step-id=workspace]');
      const start = editor.querySelector('.circuit-node[data-step-id=start]');
      return moment?.textContent.trim() === 'The run starts' && /run-waiting/.test(workspace?.getAttribute('class') ?? '') &&
        /run-succeeded/.test(start?.getAttribute('class') ?? '');
    }));
  check('a dry run starts and the preparing of the workspace waits for its outcome, shown on the drawing', started,
    `${await text(fork.locator('.dry-run'))} | workspace: ${await fork.locator('.circuit-node[data-step-id=workspace]').getAttribute('class')} | ` +
      `start: ${await fork.locator('.circuit-node[data-step-id=start]').getAttribute('class')}`);
  await waitingWorkspace.locator('button', { hasText: /^ok$/ }).click();
  // The moment's line and the drawing's marks come in separate renders: each is waited for.
  const moved = await forkHolds((editor) => {
      const moment = editor.querySelectorAll('.dry-moments li')[1];
      const line = editor.querySelector('.circuit-edge[data-edge-id="workspace.ok->implement"]');
      const next = editor.querySelector('.circuit-node[data-step-id=implement]');
      return moment?.textContent.trim() === '"Prepare workspace" finishes on ok' &&
        /\btaken\b/.test(line?.getAttribute('class') ?? '') && /run-waiting/.test(next?.getAttribute('class') ?? '');
    });
  check('finishing a step on an outcome adds the moment, takes its line and runs the next step', moved,
    `${await text(fork.locator('.dry-run'))} | line: ${await fork.locator('.circuit-edge[data-edge-id="workspace.ok->implement"]').getAttribute('class')} | ` +
      `next: ${await fork.locator('.circuit-node[data-step-id=implement]').getAttribute('class')}`);
  await shoot('circuit-dry-run');
  await fork.locator('.dry-run button', { hasText: 'Previous moment' }).click();
  const back = await page
    .waitForFunction(() => !/run-/.test(document.querySelector('.circuit-node[data-step-id=implement]')?.getAttribute('class') ?? 'run-'), null, { timeout: 10_000 })
    .then(() => true, () => false);
  check('going back a moment shows the drawing as it was then: the workspace at work, the agent not reached',
    back && /run-(waiting|running)/.test((await fork.locator('.circuit-node[data-step-id=workspace]').getAttribute('class')) ?? '') &&
      (await text(fork.locator('.dry-moments li.current'))) === 'The run starts',
    (await fork.locator('.circuit-node[data-step-id=implement]').getAttribute('class')) ?? '');

  // ---- the design chat ----
  const chat = fork.locator('.design-chat');
  await chat.locator('textarea[aria-label="Message to the design agent"]').fill('Tell me when the work is ready');
  await chat.locator('button[type=submit]').click();
  const ping = fork.locator('.circuit-node[data-step-id=ping]');
  const drafted = await seen(ping, 30_000);
  const reply = chat.locator('.design-message.role-assistant');
  const replied = await seen(reply, 30_000);
  const savedBefore = await must('get_circuit', { circuitId: stored.id });
  check("the design agent's draft comes onto the drawing unsaved, its new step marked, its reply in the transcript",
    drafted && replied && /design-changed/.test((await ping.getAttribute('class')) ?? '') &&
      (await ping.getAttribute('aria-label'))?.endsWith('changed by the design agent') &&
      (await text(reply)).includes('Added a notification step.') &&
      (await text(chat.locator('.design-message.role-user'))).includes('Tell me when the work is ready') &&
      (await text(fork.locator('.act[data-command=save_circuit] button'))) === 'Save' &&
      (await fork.locator('.circuit-node.design-changed').count()) === 1 &&
      (await text(chat.locator('.design-changes'))).startsWith("The agent's draft changed 1 step;") &&
      !savedBefore.steps.some((s) => s.id === 'ping'),
    `${await text(chat)}`);
  const transcript = await must('circuit_design_transcript', { circuitId: stored.id });
  check('the design chat is kept for the circuit, the person\'s message then the reply',
    transcript.length === 2 && transcript[0].role === 'user' && transcript[1].role === 'assistant', JSON.stringify(transcript).slice(0, 300));
  await shoot('circuit-design-chat');
  await chat.locator('button', { hasText: 'Start a new conversation' }).click();
  const cleared = await page
    .waitForFunction(() => document.querySelectorAll('.design-chat .design-message').length === 0, null, { timeout: 10_000 })
    .then(() => true, () => false);
  check('starting a new conversation empties the transcript', cleared && (await must('circuit_design_transcript', { circuitId: stored.id })).length === 0);
  // ---- end of the design chat ----

  // The project's default, then the copy deleted.
  await fork.locator('.act[data-command=set_default_circuit] button').click();
  let defaultId = null;
  for (let i = 0; i < 20 && defaultId !== stored.id; i++) {
    defaultId = await must('get_default_circuit', { projectId });
    if (defaultId !== stored.id) await page.waitForTimeout(200);
  }
  const marked = await seen(page.locator(`.circuit-library li[data-circuit-id="${stored.id}"]`, { hasText: 'the default' }));
  check('"Make it the project\'s default" sets it, and the list marks it', defaultId === stored.id && marked, String(defaultId));
  // ---- a task run on the circuit ----
  // A new task from the board, started from its panel with this circuit chosen; the agent's step
  // runs the scripted `claude`, which stays at work until the run is canceled.
  await route(`#/p/${encodeURIComponent(projectId)}`);
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  await page.fill('.new-task input', 'Run on the copy');
  await page.click('.new-task button[type=submit]');
  const card = page.locator('.card', { hasText: 'Run on the copy' });
  await card.waitFor({ timeout: 10_000 });
  await card.click();
  const panel = page.locator('.task-panel');
  await panel.locator('.agent-controls').waitFor({ timeout: 10_000 });
  const circuitChoice = panel.locator('.agent-controls label', { hasText: /^Circuit/ }).locator('select');
  await circuitChoice.locator(`option[value="${stored.id}"]`).waitFor({ state: 'attached', timeout: 10_000 });
  await circuitChoice.selectOption(stored.id);
  await panel.locator('.agent-controls button', { hasText: /^Start$/ }).click();
  const runTask = (await must('list_tasks', { projectId })).find((t) => t.title === 'Run on the copy');
  if (!runTask) throw new Error('the board made no task "Run on the copy"');
  let ran = null;
  for (let i = 0; i < 100; i++) {
    ran = await must('get_task', { projectId, taskId: runTask.id });
    if (ran.run?.steps?.some((s) => s.stepId === 'implement' && s.status === 'running') && ran.session?.running) break;
    await page.waitForTimeout(200);
  }
  check("Start with the circuit chosen runs the task on it, past the workspace to the agent's step",
    ran?.run?.circuitId === stored.id && ran.run.steps.some((s) => s.stepId === 'implement') && ran.session?.running === true,
    JSON.stringify(ran?.run ?? null).slice(0, 300));
  // The drawing's classes against the run's steps as the program holds them (latest attempt each).
  const held = async () => {
    const r = (await must('get_task', { projectId, taskId: runTask.id })).run;
    const latest = new Map();
    for (const s of r?.steps ?? []) if (!latest.has(s.stepId) || latest.get(s.stepId).attempt <= s.attempt) latest.set(s.stepId, s);
    return Object.entries(Object.fromEntries([...latest].map(([id, s]) => [id, s.status]))).sort();
  };
  const runEditor = page.locator(`.circuit-editor[data-circuit-id="${stored.id}"]`);
  const drawn = () => runEditor.locator('.circuit-node').evaluateAll((gs) =>
    gs.flatMap((g) => {
      const m = /\brun-(\w+)/.exec(g.getAttribute('class') ?? '');
      return m ? [[g.getAttribute('data-step-id'), m[1]]] : [];
    }).sort());
  const showRun = async () => {
    await route(`#/p/${encodeURIComponent(projectId)}/circuits/${encodeURIComponent(stored.id)}`);
    const choice = runEditor.locator('.task-run select[aria-label="Task whose run is shown"]');
    const offered = await choice.locator(`option[value="${runTask.id}"]`).waitFor({ state: 'attached', timeout: 15_000 }).then(() => true, () => false);
    if (offered) await choice.selectOption(runTask.id);
    let onDrawing = [];
    let inProgram = [];
    for (let i = 0; i < 50; i++) {
      inProgram = await held();
      onDrawing = await drawn();
      if (JSON.stringify(onDrawing) === JSON.stringify(inProgram)) break;
      await page.waitForTimeout(200);
    }
    return { offered, onDrawing: Object.fromEntries(onDrawing), same: JSON.stringify(onDrawing) === JSON.stringify(inProgram), detail: `${JSON.stringify(onDrawing)} / ${JSON.stringify(inProgram)}` };
  };
  const atWork = await showRun();
  check("the Circuits page offers the task and draws its run as the program holds it: start and workspace succeeded, the agent's step running",
    atWork.offered && atWork.same && atWork.onDrawing.start === 'succeeded' && atWork.onDrawing.workspace === 'succeeded' && atWork.onDrawing.implement === 'running',
    atWork.detail);
  await shoot('circuit-task-run');
  // Canceled from its panel, so that no run at work names the circuit when it is deleted.
  await route(`#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(runTask.id)}`);
  const cancel = page.locator('.task-panel .agent-controls button', { hasText: /^Cancel$/ });
  const cancelable = await seen(cancel);
  if (cancelable) await cancel.click();
  let canceled = null;
  for (let i = 0; i < 50; i++) {
    canceled = await must('get_task', { projectId, taskId: runTask.id });
    // The run ends before the task's state is written: both are waited for.
    if (canceled.run?.status !== 'running' && canceled.state === 'canceled') break;
    await page.waitForTimeout(200);
  }
  // The program ends a canceled task's run as failed, with the cancel as its reason.
  check("Cancel in the task's panel cancels the task and ends its run",
    cancelable && canceled?.state === 'canceled' && canceled.run?.status !== 'running' && /canceled/.test(canceled.run?.reason ?? ''),
    `${canceled?.state} ${canceled?.run?.status} ${canceled?.run?.reason}`);
  const ended = await showRun();
  const endedOption = await text(runEditor.locator(`.task-run option[value="${runTask.id}"]`));
  check('the ended run is offered with its status and drawn as the program holds it',
    ended.offered && ended.same && endedOption.endsWith(`(${canceled?.run?.status})`) && ended.onDrawing.start === 'succeeded' && ended.onDrawing.workspace === 'succeeded',
    `${endedOption} / ${ended.detail}`);
  // ---- end of the task run ----
  await fork.locator('.act[data-command=delete_circuit] button').click();
  await fork.locator('.act[data-command=delete_circuit] .act-confirm button.danger').click();
  const gone = await page.locator(`.circuit-library li[data-circuit-id="${stored.id}"]`).waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
  check('Delete removes the copy from the library', gone && (await must('get_circuit', { circuitId: stored.id })) === null);
  await route(`#/p/${encodeURIComponent(projectId)}/circuits`);
  await seen(page.locator('.circuit-library li').first());
  await shoot('circuits');

  // ---- a proposal reviewed item by item ----
  // A circuit whose agent proposes work (the scripted `claude` above), a waiting step that shows the
  // proposal, and a step that files what the person kept under the task.
  const proposeId = crypto.randomUUID();
  const at = (id, name, kind, y) => ({ id, name, kind, x: 0, y, join: 'all' });
  const links = [['start', 'out', 'propose'], ['propose', 'proposed', 'ask'], ['propose', 'failed', 'failed'], ['ask', 'approved', 'file'], ['ask', 'rejected', 'failed'], ['file', 'filed', 'end'], ['file', 'failed', 'failed']];
  await must('save_circuit', {
    circuit: {
      id: proposeId,
      name: 'Propose and file',
      description: '',
      projectId,
      steps: [
        at('start', 'Start', { kind: 'start' }, 0),
        at('propose', 'Propose the docs', { kind: 'propose_tasks', prompt: "Plan the greeting's documentation", label: 'docs', web: false, model: null, harness: null }, 100),
        at('ask', 'Review the proposal', { kind: 'wait_for_user', title: 'File these tasks?', body: null, proposal: 'propose' }, 200),
        at('file', 'File what was kept', { kind: 'file_proposal', from: 'ask', subtask: true }, 300),
        at('end', 'Done', { kind: 'end', outcome: 'success' }, 400),
        at('failed', 'Failed', { kind: 'end', outcome: 'failure' }, 400),
      ],
      edges: links.map(([from, port, to]) => ({ id: `${from}.${port}->${to}`, from, port, to })),
      maxStepRuns: 100,
      createdAt: 0,
      updatedAt: 0,
    },
  });
  const planTask = await must('create_task', { projectId, title: 'Plan the docs' });
  await must('start_task', { projectId, taskId: planTask.id, plan: false, circuitId: proposeId });
  const stepOf = (t, id) => t?.run?.steps?.filter((s) => s.stepId === id).at(-1);
  let asking = null;
  for (let i = 0; i < 300 && stepOf(asking, 'ask')?.status !== 'running'; i++) {
    asking = await must('get_task', { projectId, taskId: planTask.id });
    if (asking.run?.status !== 'running') break;
    if (stepOf(asking, 'ask')?.status !== 'running') await page.waitForTimeout(200);
  }
  check('the proposing step ends on the proposal and the run waits for the person',
    stepOf(asking, 'propose')?.port === 'proposed' && stepOf(asking, 'ask')?.status === 'running', JSON.stringify(asking?.run?.steps ?? asking?.run ?? null).slice(0, 400));
  await route(`#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(planTask.id)}`);
  const decision = page.locator('.task-panel .decision', { hasText: 'File these tasks?' });
  const items = decision.locator('.proposal-item');
  await seen(items.nth(3), 20_000);
  const shownItems = await items.evaluateAll((ls) => ls.map((l) => [l.getAttribute('data-key'), l.querySelector('.proposal-title')?.textContent, l.querySelector('.proposal-labels')?.textContent ?? '', l.querySelector('.proposal-after')?.textContent ?? '']));
  check('the waiting step shows the proposal: the parent and each sub-task with its label and what it waits on',
    JSON.stringify(shownItems) === JSON.stringify([['parent', 'Document the greeting', ' · docs', ''], ['1', 'Write the guide', ' · docs', ''], ['2', 'Add examples', ' · docs', ' · after 1'], ['3', 'Translate it', ' · docs', '']]) &&
      (await text(decision.locator('.proposal-summary'))) === 'The greeting needs words around it.',
    JSON.stringify(shownItems));
  const item = (key) => decision.locator(`.proposal-item[data-key="${key}"]`);
  await item('3').locator('button', { hasText: 'Discard' }).click();
  await item('2').locator('button', { hasText: 'Edit' }).click();
  await item('2').locator('input[aria-label=Title]').fill('Add two examples');
  await item('1').locator('button', { hasText: 'Edit' }).click();
  await item('1').locator('input[aria-label=Title]').fill('  ');
  const approve = decision.locator('.act[data-command=resolve_circuit_step]');
  check('discarding an item marks it, and the answer counts what it keeps',
    /discarded/.test((await item('3').getAttribute('class')) ?? '') && (await text(approve.locator('.act-says'))) === 'Files what you keep: 3 of 4 items',
    await text(approve));
  // A kept item left without a title: the program refuses the review, and the page says so in its words.
  const blankReview = { items: { 1: { discard: false, title: '  ' }, 2: { discard: false, title: 'Add two examples' }, 3: { discard: true } } };
  const directly = await invokeInPage(page, 'resolve_circuit_step', { projectId, taskId: planTask.id, stepRunId: stepOf(asking, 'ask')?.id, approved: true, review: blankReview });
  await approve.locator('.act-row > button').click();
  const refusal = approve.locator('.refusal');
  const refused = await seen(refusal);
  check("a review that leaves a kept item without a title is refused beside Approve, in the program's words, and the step still waits",
    !directly.ok && directly.value === 'sub-task 1 needs a title' && refused && (await text(refusal)).toLowerCase().replace(/\.$/, '') === directly.value &&
      stepOf(await must('get_task', { projectId, taskId: planTask.id }), 'ask')?.status === 'running',
    `${JSON.stringify(directly)} / ${await text(refusal)}`);
  const shownLabels = await item('1').locator('.proposal-edit label').evaluateAll((ls) => ls.map((l) => l.querySelector('span')?.textContent?.trim() ?? ''));
  check('the edit boxes of a proposal\'s item each carry a visible label', JSON.stringify(shownLabels) === JSON.stringify(['Title', 'Description', 'Labels']), JSON.stringify(shownLabels));
  check('a proposal\'s decision, which lands no branch, offers no merge choice and no Case link',
    (await decision.locator('.merge-strategy').count()) === 0 && (await decision.locator('a', { hasText: 'Review the Case' }).count()) === 0, await text(decision));
  await shoot('proposal-review');
  await item('1').locator('input[aria-label=Title]').fill('Write the guide');
  await approve.locator('.act-row > button').click();
  let filedRun = null;
  for (let i = 0; i < 150; i++) {
    filedRun = await must('get_task', { projectId, taskId: planTask.id });
    if (filedRun.run?.status !== 'running') break;
    await page.waitForTimeout(200);
  }
  const filedId = stepOf(filedRun, 'file')?.output?.taskId;
  const filedParent = filedId ? await must('get_task', { projectId, taskId: filedId }) : null;
  const filedSubs = filedId ? (await must('list_subtasks', { projectId, parentId: filedId })).sort((a, b) => a.number - b.number) : [];
  const guide = filedSubs.find((t) => t.title === 'Write the guide');
  const examples = filedSubs.find((t) => t.title === 'Add two examples');
  check('Approve files what was kept, as edited: the parent under the task, two sub-tasks, the second after the first, the discarded one not at all',
    stepOf(filedRun, 'file')?.port === 'filed' && stepOf(filedRun, 'file')?.output?.discarded === 1 && filedParent?.title === 'Document the greeting' &&
      filedParent.parentId === planTask.id &&
      JSON.stringify(filedSubs.map((t) => [t.title, t.labels])) === JSON.stringify([['Write the guide', ['docs']], ['Add two examples', ['docs']]]) &&
      guide != null && examples?.dependsOn?.includes(guide.id),
    `${JSON.stringify(stepOf(filedRun, 'file') ?? filedRun?.run?.reason ?? null).slice(0, 300)} / ${JSON.stringify(filedSubs.map((t) => [t.title, t.labels, t.dependsOn]))}`);
  // The task the proposal was filed under waits on what was filed: its card names that sub-task,
  // though the board shows no card of it (a board read afresh holds only the top tasks), at the
  // desktop's width and at 390 px.
  await route(`#/p/${encodeURIComponent(projectId)}`);
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  const waitsBadge = page.locator(`.card[data-task-id="${planTask.id}"] .badge.waits`);
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    const named = filedParent
      ? await page
          .waitForFunction(({ id, number }) => new RegExp(`^waits on \\S+-${number}\\b`).test(document.querySelector(`.card[data-task-id="${id}"] .badge.waits`)?.textContent?.trim() ?? ''), { id: planTask.id, number: filedParent.number }, { timeout: 15_000 })
          .then(() => true, () => false)
      : false;
    check(`at ${width} px the card of a task that waits on its filed sub-task names it, not "another task"`, named,
      `${await waitsBadge.textContent().catch(() => 'no badge')} / ${JSON.stringify((await must('get_task', { projectId, taskId: planTask.id })).blockedBy ?? null)} / ${filedParent?.number}`);
  }
  await page.setViewportSize({ width: 1440, height: 900 });
  // ---- end of the proposal ----

  // An agent that committed and ended without filing its Case: the note names a control the panel offers.
  const noCase = await must('create_task', { projectId, title: 'Commit without a Case' });
  await must('start_task', { projectId, taskId: noCase.id, plan: false, circuitId: 'builtin:default' });
  await route(`#/p/${encodeURIComponent(projectId)}/t/${encodeURIComponent(noCase.id)}`);
  const noCaseNote = page.locator('.task-panel', { hasText: 'was not handed in for review' });
  const noted = await seen(noCaseNote, 60_000);
  const panelText = await text(page.locator('.task-panel'));
  const named = /choose "Start the run over" so the agent finishes and files its Case/.test(panelText);
  const offered = await page.locator('.task-panel button', { hasText: /^Start the run over$/ }).count();
  check('the note on work ended without a Case names a control the panel offers', noted && named && offered > 0,
    `${noted} ${named} ${offered} / ${panelText.slice(0, 600)}`);
  await shoot('no-case-note');
  check('no script errors on the page', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  await browser.close();
  await app.stop();
  rmSync(top, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
