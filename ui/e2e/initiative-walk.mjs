// Browser walk of an initiative worked by its Steward with the real claude program against the
// scripted model provider, every step a person takes done on the page: the project made with the
// page's form, an initiative created with three new tasks, its goal and a command criterion with a
// misspelt word, a Steward handed it (all three members at once, their work reviewed), its plan
// proposed by the Steward and approved; the members worked by claude and each one's review approved
// from its task's panel; the criteria run from the page fail on the misspelling, the Steward
// proposes the corrected criterion and the page accepts it; run again they pass, the Steward claims
// the goal, the page approves the claim and lands the branch, and `git log` shows main holding the
// members' work through one landing merge. Screenshots of the initiative's page at 1440 and 390 px.
// Runs inside a network namespace of loopback only when the machine allows it.
//
//   node ui/e2e/initiative-walk.mjs   (CHROMIUM_PATH, CALVORINE_BIN, E2E_OUT and CALVORINE_E2E_WAIT_MS override the defaults)
import fs from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { endEverythingIn, environmentFor, git, isolate, makeWorld, scripts } from '../../e2e/agent_env.mjs';
import { startFakeModel } from '../../e2e/fake_model/fake_model.mjs';
import { invokeInPage, openAppPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';
import { text, until } from './settings-walk.mjs';
import { clickAndAwait, keys } from './tools-walk.mjs';
import { shoot } from './work-walk.mjs';
import { checks } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;
// How long one agent's stage may take on a busy machine.
const WAIT_MS = Number(process.env.CALVORINE_E2E_WAIT_MS ?? 180_000);

// ---- What the agents do -------------------------------------------------------------------------

const MEMBERS = [
  { title: 'Add the first file', file: 'first.txt', line: 'the first file', script: 'iw-first' },
  { title: 'Add the second file', file: 'second.txt', line: 'the second file', script: 'iw-second' },
  { title: 'Add the third file', file: 'third.txt', line: 'the third file', script: 'iw-third' },
];
// The person's criterion says `tets` for `test`: it cannot pass however the work goes.
const MISSPELT = 'test -f first.txt && test -f second.txt && tets -f third.txt';
const FIXED = 'test -f first.txt && test -f second.txt && test -f third.txt';

// A member's whole work: its own file committed, its Case filed, the task sent to review.
for (const m of MEMBERS) {
  scripts[m.script] = [
    { shell: `printf "${m.line}\\n" > ${m.file} && git add ${m.file} && git -c user.name=Agent -c user.email=agent@example.invalid commit -q -m "${m.title}"` },
    { tool: 'submit_case', args: {
      need: `The initiative needs \`${m.file}\`.`, approach: `Wrote \`${m.file}\` and committed it.`, implications: 'none',
      evidence: [{ claim: `The line is in ${m.file}`, kind: 'code', path: m.file, start_line: 1, end_line: 1 }],
    } },
    { tool: 'update_status', args: { status: 'in_review' } },
    { text: 'Done: the task is in review.' },
  ];
}
const PLAN = MEMBERS.map((m, n) => `${n + 1}. ${m.title}: \`${m.file}\`.\n   sonnet \u00b7 low \u2014 one file`).join('\n') +
  '\n\nThe criterion runs `test -f` on the three files.';
const logWake = (decided) => ({ tool: 'log_wake', args: { saw: 'The initiative as the brief shows it.', decided } });
scripts['iw-plan'] = [{ tool: 'submit_initiative_plan', args: { plan: PLAN } }, logWake('Proposed the plan.'), { text: 'Logged.' }];
scripts['iw-fix'] = [
  { tool: 'propose_change', args: {
    kind: 'criterion', criterion: 1, new_criterion: { kind: 'command', text: FIXED },
    reason: 'The command says `tets` where it means `test`, so it fails whatever the work is.',
  } },
  logWake('The criterion is misspelt: proposed the corrected one.'), { text: 'Logged.' },
];
scripts['iw-claim'] = [
  { tool: 'claim_goal', args: {
    summary: 'The three files are on the initiative branch.',
    changes_summary: 'Adds `first.txt`, `second.txt` and `third.txt`.',
    evidence: [{ criterion: 1, evidence: 'The criterion passed as last run.' }],
  } },
  logWake('The criterion passes: claimed the goal.'), { text: 'Logged.' },
];
scripts['iw-log'] = [logWake('Nothing needs deciding.'), { text: 'Logged.' }];
// A second initiative, drafted by a shaping agent from what the person typed on the list page.
const SHAPED = {
  goal: 'The repository says what each of its files is for.',
  criteria: [{ kind: 'judged', sentence: 'Each file is named in the notes.' }],
  tasks: [
    { title: 'Write the notes', description: 'Add `notes.txt` naming each file.' },
    { title: 'Point the README at the notes', description: 'One line in the README.', dependsOn: [0] },
  ],
};
scripts['iw-shape'] = [{ tool: 'submit_shape', args: SHAPED }, { text: 'Sent the draft.' }];
// A first pass whose agent ends its turn without a word or a draft.
const SILENT = 'Leave it to me and say nothing.';
scripts['iw-silent'] = [{ text: '' }];
// Then one that ends its turn with words and no draft: those words are its last, shown above.
const WORDY = 'Tell me why there is no draft.';
const LAST_WORDS = 'The repository has no files worth notes yet.';
scripts['iw-wordy'] = [{ text: LAST_WORDS }];

const firstText = (body) => {
  const first = body?.messages?.[0];
  return typeof first?.content === 'string' ? first.content : (first?.content ?? []).map((b) => b?.text ?? '').join('');
};
// A Steward's wake is told by its prompt and its script by why it was woken; a member's session by
// the one member title its prompt holds (the tasks are made on the page, with no description).
function pick(body) {
  const prompt = firstText(body);
  if (prompt.includes('You help a software team shape an Initiative')) return prompt.includes(SILENT) ? 'iw-silent' : prompt.includes(WORDY) ? 'iw-wordy' : 'iw-shape';
  if (prompt.includes('You are the Steward of the Initiative')) {
    if (prompt.includes('**This Wake is for the Initiative Plan.**')) return 'iw-plan';
    const why = prompt.slice(prompt.indexOf('## Why you were woken'), prompt.indexOf('## Your Log (most recent last)'));
    if (why.includes('failed in a way that says the criterion itself may be wrong')) return 'iw-fix';
    if (/pass as last run\. Judge the judged ones and make the Goal Claim/.test(why)) return 'iw-claim';
    return 'iw-log';
  }
  const own = MEMBERS.filter((m) => prompt.includes(m.title));
  return own.length === 1 ? own[0].script : null;
}

// ---- The walk -----------------------------------------------------------------------------------

const seen = (locator, timeout = 20_000) => locator.waitFor({ timeout }).then(() => true, () => false);

/** Presses the act's button (and its confirmation) and answers what it shows beside itself. */
async function press(act, { timeout = 30_000 } = {}) {
  await act.locator('.act-row > button').last().click();
  if ((await act.locator('.act-row > button[aria-expanded]').count()) > 0) await act.locator('.act-confirm button.danger').click();
  const said = act.locator('.act-result, .refusal').first();
  await said.waitFor({ timeout }).catch(() => {});
  return text(said);
}

/** Presses an act whose answer shows only in what the page then reads, not beside the act. */
async function answer(act) {
  await clickAndAwait(act, act.locator('.act-row > button').last());
  const refused = act.locator('.refusal');
  return (await refused.count()) > 0 ? text(refused) : '';
}

// The merge commits on a branch's own line (its first parents), oldest first.
const mergesOn = (repo, branch) => {
  const merges = git(repo, 'rev-list', '--first-parent', '--merges', '--reverse', branch);
  return merges ? merges.split('\n') : [];
};

const top = fs.mkdtempSync(join(os.homedir(), '.calvorine-initiative-'));
const model = await startFakeModel({ scripts, logFile: join(top, 'model.jsonl'), pick });
const { home, repo } = makeWorld(top);
const env = environmentFor('claude', model, home, 'steward');
const app = await startProgram(program, { dataDir: join(top, 'data'), env });
const browser = await openBrowser(chromium);
const pageErrors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, pageErrors);
  await page.waitForSelector('.create-project', { timeout: 15_000 });
  await page.fill('.create-project input >> nth=0', 'Initiative walk');
  await page.fill('.create-project input >> nth=1', 'INW');
  await page.fill('.create-project textarea', repo);
  await page.click('.create-project button[type=submit]');
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  // Reads only: what the program holds, to check the page against.
  const read = async (command, args) => {
    const r = await invokeInPage(page, command, args);
    if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.value)}`);
    return r.value;
  };
  const projectId = (await read('list_projects', {})).find((p) => p.key === 'INW').id;

  // ---- The initiative, its goal, criterion and three members, made on the page.
  await keys(page, 'g', 'Shift+I');
  const list = page.locator('.initiatives-page');
  // Created without a name, it is refused; turning to the agent's draft takes the refusal away.
  const createAct = list.locator('.act[data-command=create_initiative]');
  const nameless = await press(createAct);
  check('an initiative without a name is refused in words', nameless === 'An initiative needs a name.', nameless);
  await list.locator('.initiative-new-shape summary').click();
  const refusalGone = await createAct.locator('.refusal').waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
  check('turning to the agent draft takes the refusal of Create away', refusalGone, await text(createAct));
  await list.locator('input[aria-label="Initiative name"]').fill('Three files');
  await list.locator('.act[data-command=create_initiative] button').click();
  const ini = page.locator('.initiative');
  check('creating an initiative opens its page, a draft', (await seen(ini)) && (await ini.getAttribute('data-state')) === 'draft');
  const initiativeId = await ini.getAttribute('data-initiative-id');
  const initiativeRoute = `#/p/${encodeURIComponent(projectId)}/initiatives/${encodeURIComponent(initiativeId)}`;
  const stored = async () => (await read('list_initiatives', { projectId })).find((i) => i.id === initiativeId);

  const goal = ini.locator('.act[data-command=set_initiative_goal]');
  await goal.locator('textarea').fill('The repository holds three files.');
  check('the goal is set', (await press(goal)) === 'Saved.');
  const criteria = ini.locator('.act[data-command=set_initiative_criteria]');
  await criteria.locator('textarea').fill(`run: ${MISSPELT}`);
  check('a command criterion is set', (await press(criteria)) === 'Saved.');
  const criteriaList = ini.locator('ul.criteria');
  check('the criterion is listed, not run yet', (await until(criteriaList, /not run yet/)) === `run: ${MISSPELT} — not run yet`, await text(criteriaList));
  for (const m of MEMBERS) {
    await ini.locator('input[aria-label="New member task"]').fill(m.title);
    await ini.locator('.initiative-members form button[type=submit]').click();
    await ini.locator('.mini-card', { hasText: m.title }).waitFor({ timeout: 10_000 }).catch(() => {});
  }
  const cards = ini.locator('.mini-board .mini-card');
  check('three new tasks are its members on its small board', (await cards.count()) === 3, String(await cards.count()));
  const tasks = Object.fromEntries((await read('list_tasks', { projectId })).filter((t) => t.initiative === 'Three files').map((t) => [t.title, t]));
  check('the program holds the three tasks in the initiative', MEMBERS.every((m) => tasks[m.title]), JSON.stringify(Object.keys(tasks)));

  // ---- A Steward, running all three members at once and having their work reviewed.
  const steward = ini.locator('.initiative-steward');
  await steward.locator('label', { hasText: 'Members at once' }).locator('input').fill('3');
  await steward.locator('label', { hasText: "Reviews members' work" }).locator('input').check();
  check('the initiative is handed to a Steward', (await press(steward.locator('.act[data-command=set_initiative_steward]').first())) === 'Saved.');
  const settings = (await stored()).steward;
  check('the Steward settings hold what the page was given', settings?.width === 3 && settings?.reviewMembers === true, JSON.stringify(settings));
  check('the page says a Steward runs it', /A Steward runs it/.test(await until(steward, /A Steward runs it/)), await text(steward));

  // ---- The plan: asked for (unless the Steward, woken by the hand-over, proposed it already) and approved.
  const plan = ini.locator('.initiative-plan');
  const ask = plan.locator('.act[data-command=plan_initiative]');
  if ((await ask.count()) > 0) await press(ask);
  const proposed = await until(plan.locator('.plan-on-view h3'), /waiting for you/, WAIT_MS);
  check('the Steward\'s plan shows on the page, waiting for the person', proposed === 'Plan v1 — waiting for you', proposed);
  check('the plan reads as the Steward wrote it', /Add the third file: third\.txt\./.test(await text(plan)) && /The criterion runs test -f on the three files\./.test(await text(plan)), await text(plan));
  check('nothing starts while the plan waits', Object.values(await Promise.all(MEMBERS.map((m) => read('get_task', { projectId, taskId: tasks[m.title].id })))).every((t) => !t.run));
  check('the plan is approved from the page', (await answer(plan.locator('.act[data-command=decide_initiative_plan]', { hasText: 'Approve' }))) === '');
  check('approving the plan makes it active', /Active/.test(await until(ini.locator('h1 .badge'), /Active/)) && /approved/.test(await text(plan.locator('h3'))),
    `${await text(ini.locator('h1 .badge'))} ${await text(plan.locator('h3'))}`);

  // ---- Each member, worked by claude, approved from its task's panel once its run asks.
  for (const m of MEMBERS) {
    await page.evaluate((h) => (location.hash = h), initiativeRoute);
    const card = page.locator('.initiative .mini-card', { hasText: m.title });
    await card.click();
    const panel = page.locator('.task-panel');
    const approve = panel.locator('.decision button.primary', { hasText: 'Approve' });
    const asked = await seen(approve, WAIT_MS);
    check(`"${m.title}" was started by the Steward and its run asks for the review`, asked, await text(panel.locator('.run-progress')));
    if (!asked) continue;
    if (m === MEMBERS[0]) {
      // The run's state step is named after the state: it says the task went there, not "done".
      const stateStep = panel.locator('.run-progress .step', { hasText: 'In review' }).first();
      const said = (await stateStep.count()) > 0 ? await text(stateStep.locator('.step-state')) : '';
      check('the run\'s "In review" step says the task went there, not that it is done', said === 'the task went there', await text(panel.locator('.run-progress')));
    }
    await approve.click();
    const done = await seen(page.locator('.column[data-state=done] .card', { hasText: m.title }), WAIT_MS);
    check(`"${m.title}" approved on the page is done`, done, await text(panel.locator('.run-progress')));
  }
  const branch = (await stored()).branch;
  check('the members merged into the initiative\'s branch, one merge each', typeof branch === 'string' && mergesOn(repo, branch).length === 3, `${branch}`);
  check('nothing reached main before the landing', git(repo, 'log', '--format=%s', 'main') === 'init', git(repo, 'log', '--format=%s', 'main'));

  // ---- The criteria run from the page: they fail on the misspelling.
  await page.evaluate((h) => (location.hash = h), initiativeRoute);
  await ini.waitFor({ timeout: 10_000 });
  check('the small board shows the three members done', (await until(ini.locator('.mini-column[data-state=done] h3'), /Done \(3\)/)) === 'Done (3)',
    await text(ini.locator('.mini-board')));
  // ---- The Changes read on the page: the branch's three files, a finding settled, a sign-off.
  const changes = ini.locator('.initiative-changes');
  await press(changes.locator('.act[data-command=initiative_diff]'), { timeout: WAIT_MS });
  const diffFiles = await changes.locator('.initiative-repo-diff summary').allInnerTexts();
  check('the Changes show the three files the members added on the branch',
    MEMBERS.every((m) => diffFiles.some((f) => f.startsWith(`${m.file} (added, +1`))) && diffFiles.length === 3, diffFiles.join(' | '));
  const finding = changes.locator('.act[data-command=add_initiative_review_comment]');
  await finding.locator('textarea').fill('Say what the file is for.');
  await finding.locator('select[aria-label=File]').selectOption('first.txt');
  await finding.locator('input[aria-label=Line]').fill('1');
  await finding.locator('select[aria-label=Severity]').selectOption('nit');
  check('a finding is added from the page', (await answer(finding)) === '');
  const row = changes.locator('.initiative-findings li').first();
  check('the finding reads where it points and what it says', /^Nit at first\.txt:1: Say what the file is for\./.test(await until(row, /Nit at/)), await text(row));
  check('the finding is settled from the page', (await answer(row.locator('.act', { hasText: 'Addressed' }))) === '' &&
    (await until(changes.locator('.initiative-findings li[data-status=addressed]'), /addressed/)).includes('(addressed)'), await text(changes.locator('.initiative-findings')));
  const signOff = changes.locator('.act[data-command=sign_off_initiative]');
  await signOff.waitFor({ timeout: 10_000 }).catch(() => {});
  await signOff.locator('button').click();
  check('signing off says the changes are as signed', /as you signed them/.test(await until(changes.locator('.sign-off-state'), /as you signed them/)), await text(changes));
  const signed = (await stored()).signOffs ?? [];
  check('the program holds the sign-off with the fingerprint of the content', signed.length === 1 && /^v1:[0-9a-f]{32}$/.test(signed[0].contentFingerprint), JSON.stringify(signed));

  const run = ini.locator('.act[data-command=evaluate_initiative_criteria]');
  await press(run, { timeout: WAIT_MS });
  const failed = await until(criteriaList, /failing/, WAIT_MS);
  check('the misspelt criterion fails when run from the page', failed.startsWith(`run: ${MISSPELT} — failing`), failed);

  // ---- The Steward proposes the corrected criterion; the page shows it and accepts it.
  const proposal = ini.locator('.initiative-proposals .proposal');
  const offered = await seen(proposal, WAIT_MS);
  check('the Steward\'s proposal shows on the page with its reason', offered && (await text(proposal)).includes("The command says `tets` where it means `test`"), await text(ini.locator('.initiative-grid')));
  check('the proposal says what the criterion becomes', (await text(proposal.locator('strong'))).includes(`run: ${FIXED}`), await text(proposal.locator('strong')));
  await proposal.scrollIntoViewIfNeeded();
  await shoot(page, out, 'initiative-proposal');
  check('the proposal is accepted from the page', (await answer(proposal.locator('.act[data-command=answer_initiative_proposal]', { hasText: 'Accept' }))) === '');
  check('the accepted proposal leaves the page', await proposal.waitFor({ state: 'detached', timeout: 20_000 }).then(() => true, () => false));
  check('accepting it puts the corrected criterion in place, not run yet', (await until(criteriaList, /test -f third\.txt — not run yet/)) === `run: ${FIXED} — not run yet`, await text(criteriaList));
  // The editor takes the criteria from the same refetch as the list, drawn a moment after it.
  const editorText = criteria.locator('textarea');
  const edited = await editorText.evaluate((el, want) => new Promise((done) => {
    const end = Date.now() + 15_000;
    const look = () => (el.value === want || Date.now() > end ? done(el.value) : setTimeout(look, 50));
    look();
  }), `run: ${FIXED}`);
  check('the criteria editor shows the corrected criterion', edited === `run: ${FIXED}`, edited);
  check('the program holds the corrected criterion', JSON.stringify((await stored()).successCriteria) === JSON.stringify([{ kind: 'command', command: FIXED }]),
    JSON.stringify((await stored()).successCriteria));

  // ---- Run again from the page: they pass, and the Steward claims the goal.
  await press(run, { timeout: WAIT_MS });
  const passed = await until(criteriaList, /passing/, WAIT_MS);
  check('run again from the page, the corrected criterion passes', passed.startsWith(`run: ${FIXED} — passing`), passed);
  const claim = ini.locator('.claim-waiting');
  const claimed = await seen(claim, WAIT_MS);
  check('the Steward\'s Goal Claim shows on the page with its evidence', claimed && (await text(claim)).includes('The three files are on the initiative branch.') &&
    (await text(claim)).includes(`run: ${FIXED}: The criterion passed as last run.`), await text(ini.locator('.initiative-claim')));
  check('the initiative is goal-claimed', /Goal claimed/.test(await until(ini.locator('h1 .badge'), /claimed/)), await text(ini.locator('h1 .badge')));

  // ---- The claim approved and the branch landed from the page.
  check('the claim is approved from the page', (await answer(claim.locator('.act[data-command=approve_goal_claim]'))) === '');
  check('the approved claim says the landing is next', /approved/i.test(await until(ini.locator('.initiative-claim'), /approved/i)), await text(ini.locator('.initiative-claim')));
  const land = ini.locator('.act[data-command=land_initiative]');
  const landed = await press(land, { timeout: WAIT_MS });
  check('landing from the page merges the branch into main', /^Landed\.\s*\S+: merged into main at [0-9a-f]{7,}$/.test(landed.replace(/\n/g, ' ')), landed);
  check('the initiative is reached', /Reached/.test(await until(ini.locator('h1 .badge'), /Reached/)) && (await stored()).state === 'reached', await text(ini.locator('h1 .badge')));

  // ---- main holds each member's work, through one landing merge of the initiative's branch.
  for (const m of MEMBERS) check(`main holds ${m.file}`, git(repo, 'show', `main:${m.file}`) === m.line);
  const landings = mergesOn(repo, 'main');
  check('one landing merge on main', landings.length === 1, git(repo, 'log', '--oneline', '--graph', 'main'));
  const subjects = git(repo, 'log', '--format=%s', 'main').split('\n');
  for (const m of MEMBERS) check(`"${m.title}" is on main once`, subjects.filter((s) => s === m.title).length === 1, subjects.join(' | '));
  const firstParents = git(repo, 'log', '--first-parent', '--format=%s', 'main').split('\n');
  check('main\'s own line is its first commit and the landing merge', firstParents.length === 2 && firstParents[1] === 'init', firstParents.join(' | '));

  // ---- The Steward's wakes, as its Log holds them.
  const logged = (await read('initiative_history', { projectId, initiativeId })).filter((e) => e.payload?.type === 'initiative_wake_logged').map((e) => e.payload.decided);
  for (const d of ['Proposed the plan.', 'The criterion is misspelt: proposed the corrected one.', 'The criterion passes: claimed the goal.']) {
    check(`the Steward's Log has "${d}"`, logged.includes(d), JSON.stringify(logged));
  }
  const history = ini.locator('.initiative-history');
  check('the history shows the proposal answered and the claim accepted',
    /You accepted a proposal\./.test(await text(history)) && /You accepted the Goal Claim: the goal is reached\./.test(await until(history, /accepted the Goal Claim/)), await text(history));
  check('narrow screens keep the initiative page inside the page', await shoot(page, out, 'initiative-landed'));
  // ---- A second initiative drafted by an agent from the list page, kept, then abandoned keeping its tasks.
  await page.locator('a', { hasText: '← All initiatives' }).click();
  const drafting = page.locator('.initiative-new-shape');
  await drafting.locator('summary').click();
  await list.locator('input[aria-label="Initiative name"]').fill('File notes');
  // The agent ends without a word: the page does not point at last words that are not there.
  const draftAct = drafting.locator('.act[data-command=shape_initiative_draft]');
  await drafting.locator('textarea[aria-label="What you are after"]').fill(SILENT);
  await draftAct.locator('.act-row > button').click();
  const silent = await until(draftAct.locator('.refusal'), /without submitting a draft/, WAIT_MS);
  check('an agent that ends silently without a draft is said to have ended without saying anything, not to have last words above',
    /ended without saying anything/.test(silent) && !/above/.test(silent) && (await draftAct.locator('.shape-last-words').count()) === 0, silent);
  await drafting.locator('textarea[aria-label="What you are after"]').fill(WORDY);
  await draftAct.locator('.act-row > button').click();
  const wordy = await until(draftAct.locator('.refusal'), /last words are above/, WAIT_MS);
  check("an agent that ends with words and no draft has them shown above the program's sentence",
    /Its last words are above/.test(wordy) && (await text(draftAct.locator('.shape-last-words'))) === LAST_WORDS, `${await text(draftAct)}`);
  await drafting.locator('textarea[aria-label="What you are after"]').fill('Notes that say what each file is for.');
  await drafting.locator('.act[data-command=shape_initiative_draft] button').click();
  check('while the agent drafts, Stop is offered', await seen(drafting.locator('.act[data-command=stop_initiative_shaping]'), 10_000));
  const draftList = drafting.locator('.shape-draft ul');
  await until(draftList, /Task 2/, WAIT_MS);
  const drafted = await draftList.locator('li').allInnerTexts();
  check("the agent's draft shows on the page as it sent it", JSON.stringify(drafted) === JSON.stringify([`Goal: ${SHAPED.goal}`, 'Criterion: Each file is named in the notes.',
    'Task 1: Write the notes', 'Task 2: Point the README at the notes (after 1)']), drafted.join(' | '));
  check('the draft ended, Stop is no longer offered', (await drafting.locator('.act[data-command=stop_initiative_shaping]').count()) === 0);
  await drafting.locator('.shape-draft button.primary').click();
  const second = page.locator('.initiative[data-state=draft]');
  check('keeping the draft opens the new initiative', await seen(second));
  const secondId = await second.getAttribute('data-initiative-id');
  const kept = (await read('list_initiatives', { projectId })).find((i) => i.id === secondId);
  check('the program holds the drafted goal and criterion', kept?.name === 'File notes' && kept?.goal === SHAPED.goal &&
    JSON.stringify(kept?.successCriteria) === JSON.stringify(SHAPED.criteria), JSON.stringify(kept));
  const keptTasks = (await read('list_tasks', { projectId })).filter((t) => t.initiative === 'File notes');
  const writing = keptTasks.find((t) => t.title === 'Write the notes');
  const pointing = keptTasks.find((t) => t.title === 'Point the README at the notes');
  check('the drafted tasks are its members, the second waiting for the first', keptTasks.length === 2 && !!writing && (pointing?.dependsOn ?? []).includes(writing.id),
    JSON.stringify(keptTasks.map((t) => [t.title, t.dependsOn])));
  check('a draft offers no reaching without work', (await second.locator('.act[data-command=mark_initiative_reached]').count()) === 0);
  await answer(second.locator('.act[data-command=set_initiative_state]', { hasText: 'Make it active' }));
  const active = page.locator('.initiative[data-state=active]');
  check('made active, it may be marked reached', (await seen(active)) && (await active.locator('.act[data-command=mark_initiative_reached]').count()) === 1);
  const abandon = active.locator('.act[data-command=abandon_initiative]');
  await abandon.locator('.act-row > button').click();
  await abandon.locator('.act-confirm button.danger').click();
  const endedLines = page.locator('.initiative-state .ended-lines');
  await until(endedLines, /Abandoned/, WAIT_MS);
  const abandoned = await endedLines.locator('li').allInnerTexts();
  check('abandoning it from the page keeps the tasks a person filed', JSON.stringify(abandoned) === JSON.stringify(['Abandoned.', '2 tasks taken out of it and kept.']), abandoned.join(' | '));
  const after = await read('list_tasks', { projectId });
  check('its tasks stay open, out of the initiative', after.filter((t) => keptTasks.some((k) => k.id === t.id)).every((t) => !t.initiative && t.state !== 'canceled'),
    JSON.stringify(after.map((t) => [t.title, t.initiative, t.state])));
  check('the abandoned initiative offers nothing more to end', /stays ended/.test(await until(page.locator('.initiative[data-state=abandoned] .initiative-state'), /stays ended/)));

  const hosts = new Set(model.requests.map((r) => r.host).filter(Boolean));
  check('the model was reached on 127.0.0.1 only', hosts.size > 0 && [...hosts].every((h) => h.startsWith('127.0.0.1:')), [...hosts].join(','));
  check('the pages raised no errors', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
}
await browser.close();
await app.stop();
await model.close();
endEverythingIn(top);
if (tally.failed === 0) fs.rmSync(top, { recursive: true, force: true });
else console.log(`# kept ${top} for a look\n${app.log().slice(-3000)}`);
console.log(`${tally.failed === 0 ? 'ok' : 'FAILED'}: initiative walk, ${tally.failed} failed`);
process.exit(tally.failed === 0 ? 0 : 1);
