// An initiative worked end to end by its Steward with the real claude program, through the program's
// own commands: a project on a fresh git repository, an initiative of three members (the second
// depends on the first), width 2, members reviewed, a command criterion over the files the members
// write. The Steward's wakes (headless claude runs) propose the plan, keep two members apart, run the
// criteria and claim the goal; the person approves the plan, each member's diff and the claim. The
// driver starts two members, holds the third for its dependency and then for the kept-apart member,
// and the program is killed with SIGKILL once the first member merged while another works; started
// again on the same data folder, the driver carries on: the cut-off member's agent is resumed with
// nobody present, nothing lands twice and nothing is lost, and the initiative's branch lands on
// main with one merge. Only 127.0.0.1 is contacted: the run is
// re-executed inside `unshare -rn` when the machine allows it.
//
//   node e2e/steward_flow.mjs                  (CALVORINE_BIN overrides the program)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startFakeModel } from './fake_model/fake_model.mjs';
import { agentsBin, endEverythingIn, findProgram, environmentFor, git, isolate, makeWorld, processesIn, scripts, sleep, startProgram, until } from './agent_env.mjs';

isolate();

// How long one stage may take.
const WAIT_MS = Number(process.env.CALVORINE_E2E_WAIT_MS ?? 180_000);

// ---- What the agents do -------------------------------------------------------------------------

// A member's whole work: its own file committed, its Case filed, the task sent to review.
const commitFile = (file, line, subject) =>
  `printf "${line}\\n" > ${file} && git add ${file} && ` +
  `git -c user.name=Agent -c user.email=agent@example.invalid commit -q -m "${subject}"`;
const caseFor = (file) => ({ tool: 'submit_case', args: {
  need: `The initiative needs \`${file}\`.`, approach: `Wrote \`${file}\` and committed it.`, implications: 'none',
  evidence: [{ claim: `The line is in ${file}`, kind: 'code', path: file, start_line: 1, end_line: 1 }],
} });
const member = (file, line, subject) => [
  { shell: commitFile(file, line, subject) }, caseFor(file),
  { tool: 'update_status', args: { status: 'in_review' } }, { text: 'Done: the task is in review.' },
];
scripts['steward-first'] = member('first.txt', 'the first file', 'Add the first file');
scripts['steward-second'] = member('second.txt', 'the second file', 'Add the second file');
// The third member reads first, then its commit waits on the model ("third" held) until the test
// lets it go: its agent is at work when the program is killed.
scripts['steward-third'] = [
  { shell: 'git log --oneline -1' },
  { shell: commitFile('third.txt', 'the third file', 'Add the third file'), hold: 'third' },
  caseFor('third.txt'), { tool: 'update_status', args: { status: 'in_review' } }, { text: 'Done: the task is in review.' },
];

const PLAN = '1. Add `first.txt`.\n   sonnet \u00b7 low \u2014 one file\n2. Add `second.txt`, after 1.\n   sonnet \u00b7 low \u2014 one file\n' +
  '3. Add `third.txt`.\n   sonnet \u00b7 low \u2014 one file\n\nThe criterion runs `test -f` on the three files.';
const logWake = (decided) => ({ tool: 'log_wake', args: { saw: 'The initiative as the brief shows it.', decided } });
// The Steward's wakes, one script per reason it was woken (filled in once the members have ids).
function stewardScripts(second, third) {
  scripts['steward-plan'] = [{ tool: 'submit_initiative_plan', args: { plan: PLAN } }, logWake('Proposed the plan.'), { text: 'Logged.' }];
  scripts['steward-act'] = [
    { tool: 'keep_apart', args: { groups: [[second, third]], reason: 'Both touch the same listing.' } },
    logWake('Kept the second and third members apart.'), { text: 'Logged.' },
  ];
  scripts['steward-criteria'] = [{ tool: 'run_criteria', args: {} }, logWake('Every member landed: ran the criteria.'), { text: 'Logged.' }];
  scripts['steward-claim'] = [
    { tool: 'claim_goal', args: {
      summary: 'The three files are on the initiative branch.',
      changes_summary: 'Adds `first.txt`, `second.txt` and `third.txt`.\n\n### Where to look first\n\nNothing else changed.',
      evidence: [{ criterion: 1, evidence: 'The criterion passed as last run.' }],
    } },
    logWake('The criterion passes: claimed the goal.'), { text: 'Logged.' },
  ];
  scripts['steward-log'] = [logWake('Nothing needs deciding.'), { text: 'Logged.' }];
}

// A Steward's wake is told apart by its prompt (the first message, the same through the wake), and
// its script by why it was woken.
function pickSteward(body) {
  const first = body?.messages?.[0];
  const prompt = typeof first?.content === 'string' ? first.content : (first?.content ?? []).map((b) => b?.text ?? '').join('');
  if (!prompt.includes('You are the Steward of the Initiative')) return null;
  if (prompt.includes('**This Wake is for the Initiative Plan.**')) return 'steward-plan';
  const why = prompt.slice(prompt.indexOf('## Why you were woken'), prompt.indexOf('## Your Log (most recent last)'));
  if (why.includes('The Initiative Plan was approved')) return 'steward-act';
  if (/pass as last run\. Judge the judged ones and make the Goal Claim/.test(why)) return 'steward-claim';
  if (why.includes('Every member has landed.')) return 'steward-criteria';
  return 'steward-log';
}

// ---- The run ------------------------------------------------------------------------------------

const checks = [];
let ok = true;
const expect = (name, pass, detail = '') => {
  checks.push({ name, ok: pass, detail });
  if (!pass) {
    ok = false;
    console.log(`# failed: ${name}: ${detail}`);
  }
};

function waitingStep(task) {
  const run = task.run;
  if (!run || run.status !== 'running') return null;
  const kinds = new Map(run.circuit.steps.map((s) => [s.id, s.kind?.kind]));
  return run.steps.find((s) => s.status === 'running' && kinds.get(s.stepId) === 'wait_for_user') ?? null;
}

// The merge commits on a branch's own line (its first parents), oldest first.
const mergesOn = (repo, branch) => {
  const out = git(repo, 'rev-list', '--first-parent', '--merges', '--reverse', branch);
  return out ? out.split('\n') : [];
};

async function stewardRun() {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl'), pick: pickSteward });
  const { home, repo } = makeWorld(top);
  const env = environmentFor('claude', model, home, 'steward');
  const dataDir = path.join(top, 'data');
  let app = await startProgram(findProgram(), env, dataDir);
  try {
    const project = await app.invoke('create_project', { name: 'E2E steward', key: 'STW', repoPaths: [repo] });
    const pid = project.id;
    await app.invoke('set_agent_harness', { projectId: pid, harness: 'claude' });
    const created = await app.invoke('create_initiative', { projectId: pid, name: 'Three files' });
    const iid = created.id;
    expect('a new initiative starts as a draft', created.state === 'draft', created.state);
    await app.invoke('set_initiative_goal', { projectId: pid, initiativeId: iid, goal: 'The repository holds three files.' });
    const criterion = { kind: 'command', command: 'test -f first.txt && test -f second.txt && test -f third.txt' };
    await app.invoke('set_initiative_criteria', { projectId: pid, initiativeId: iid, criteria: [criterion] });
    const tasks = {};
    for (const [name, title] of [['first', 'Add the first file'], ['second', 'Add the second file'], ['third', 'Add the third file']]) {
      const t = await app.invoke('create_task', { projectId: pid, title });
      await app.invoke('set_description', { projectId: pid, taskId: t.id, description: `calvorine-scenario:steward-${name} ${title}.` });
      await app.invoke('set_task_harness', { projectId: pid, taskId: t.id, harness: 'claude' });
      await app.invoke('set_initiative', { projectId: pid, taskId: t.id, initiative: iid });
      tasks[name] = t;
    }
    await app.invoke('add_dependency', { projectId: pid, taskId: tasks.second.id, dependsOn: tasks.first.id });
    stewardScripts(tasks.second.id, tasks.third.id);
    await app.invoke('set_initiative_steward', { projectId: pid, initiativeId: iid, steward: { width: 2, reviewMembers: true } });

    const initiative = async () => (await app.invoke('list_initiatives', { projectId: pid })).find((i) => i.id === iid);
    const read = (t) => app.invoke('get_task', { projectId: pid, taskId: t.id });
    const all = async () => Object.fromEntries(await Promise.all(Object.entries(tasks).map(async ([k, t]) => [k, await read(t)])));
    const history = async () => app.invoke('initiative_history', { projectId: pid, initiativeId: iid });

    // ---- The plan, proposed by the Steward's first wake and approved by the person.
    await app.invoke('plan_initiative', { projectId: pid, initiativeId: iid });
    const planned = await until('the Steward to propose a plan', WAIT_MS, async () => {
      const i = await initiative();
      return i.planRevisions?.at(-1)?.status === 'proposed' ? i : null;
    });
    const plan = planned.planRevisions.at(-1);
    expect('the Steward\'s wake proposes the plan it was scripted to', JSON.stringify(plan).includes('The criterion runs `test -f` on the three files.'),
      JSON.stringify(plan).slice(0, 400));
    expect('nothing starts while the plan waits for the person', Object.values(await all()).every((t) => !t.run), '');
    const approved = await app.invoke('decide_initiative_plan', { projectId: pid, initiativeId: iid, revisionId: plan.id, approve: true });
    expect('approving the plan makes the initiative active', approved.state === 'active', approved.state);

    // ---- Width 2: the first and third members start; the second waits on the first.
    const started = await until('two members to start', WAIT_MS, async () => {
      const now = await all();
      return now.first.run && now.third.run ? now : null;
    });
    expect('the driver starts the first member', started.first.run?.status === 'running', started.first.run?.status);
    expect('the driver starts the third member beside it', started.third.run?.status === 'running', started.third.run?.status);
    expect('the second member, which depends on the first, is not started', !started.second.run, JSON.stringify(started.second.run?.status));
    expect('each started member runs on the reviewed unattended circuit',
      started.first.run?.circuit?.id === 'builtin:unattended-reviewed' && started.third.run?.circuit?.id === 'builtin:unattended-reviewed',
      `${started.first.run?.circuit?.id} ${started.third.run?.circuit?.id}`);
    expect('the started member says where its work lands', (started.first.comments ?? []).some((c) =>
      /^Started automatically by the Steward of "Three files"/.test(c.body ?? '') && (c.body ?? '').includes('merges into the initiative\'s branch when you approve')),
    JSON.stringify((started.first.comments ?? []).map((c) => c.body)));
    const kept = await until('the Steward to keep the second and third members apart', WAIT_MS, async () => {
      const i = await initiative();
      return (i.keptApart ?? []).length ? i : null;
    });
    expect('the Steward\'s wake after the approval keeps the second and third apart',
      JSON.stringify(kept.keptApart) === JSON.stringify([[tasks.second.id, tasks.third.id]]), JSON.stringify(kept.keptApart));

    // ---- The first member's diff is approved and merges into the initiative's branch.
    const firstReview = await until('the first member to wait for review', WAIT_MS, async () => {
      const t = await read(tasks.first);
      return waitingStep(t) ? t : null;
    });
    expect('the first member is in review with its Case', firstReview.state === 'in_review' && (firstReview.caseRevisions ?? []).length > 0,
      firstReview.state);
    await app.invoke('resolve_circuit_step', { projectId: pid, taskId: tasks.first.id, stepRunId: waitingStep(firstReview).id, approved: true });
    const firstDone = await until('the first member to land', WAIT_MS, async () => {
      const t = await read(tasks.first);
      return t.run && t.run.status !== 'running' ? t : null;
    });
    expect('the first member\'s run ends on its success port', firstDone.run.status === 'completed', `${firstDone.run.status} ${firstDone.run.reason ?? ''}`);
    expect('the first member is done', firstDone.state === 'done', firstDone.state);
    const branch = (await initiative()).branch;
    expect('the initiative has its own branch', typeof branch === 'string' && branch.length > 0, String(branch));
    expect('the first member\'s file is on the initiative\'s branch', git(repo, 'show', `${branch}:first.txt`) === 'the first file');
    expect('nothing reached main yet', git(repo, 'log', '--format=%s', 'main') === 'init', git(repo, 'log', '--format=%s', 'main'));

    // ---- The clash: with its dependency landed, the second member is held while the third works.
    await until('the third member\'s agent to be at work', WAIT_MS, async () => model.holds.waiting('third') > 0);
    await sleep(5000);
    const held = await all();
    expect('with the first landed, the second is held back while the third it is kept apart from works',
      !held.second.run && held.third.run?.status === 'running', `${held.second.run?.status} ${held.third.run?.status}`);
    const mergedBefore = mergesOn(repo, branch);
    expect('one member merged into the initiative\'s branch before the kill', mergedBefore.length === 1, mergedBefore.join(','));

    // ---- Killed while the third member's agent works, and started again on the same data folder;
    // the resumed conversation goes on to its commit at once.
    await app.stop('SIGKILL');
    delete scripts['steward-third'][1].hold;
    app = await startProgram(findProgram(), env, dataDir);
    const sessionEvents = async () => (await app.invoke('list_events', { projectId: pid, taskId: tasks.third.id }))
      .map((e) => e.payload?.type).filter((x) => typeof x === 'string' && x.startsWith('session_'));
    const resumedAtStart = await until('the restart to resume the cut-off third member', WAIT_MS, async () => {
      const kinds = await sessionEvents();
      const paused = kinds.lastIndexOf('session_paused');
      return paused >= 0 && kinds.slice(paused + 1).some((x) => x === 'session_resumed' || x === 'session_started') ? kinds : null;
    }).catch(async () => sessionEvents());
    expect('the restart parks the cut-off third member at its step and resumes its agent with nobody present',
      resumedAtStart.includes('session_paused') && !resumedAtStart.includes('session_stopped'), resumedAtStart.join(','));
    const listed = (await app.invoke('list_tasks', { projectId: pid })).filter((t) => t.initiative === 'Three files');
    expect('the ledger still holds the three members', listed.length === 3, listed.map((t) => t.number).join(','));
    const after = await all();
    expect('the first member is still done, its run not repeated', after.first.state === 'done' && after.first.run?.status === 'completed',
      `${after.first.state} ${after.first.run?.status}`);
    // Its one run goes on (it was started once, as checked below); it needs the person's review to end.
    const cut = await read(tasks.third);
    expect('the third member\'s run carries on', cut.run?.status === 'running', `${cut.run?.status} ${cut.run?.reason ?? ''}`);
    const restarted = await initiative();
    expect('the initiative is still active and driven, its plan approved and its groups kept',
      restarted.state === 'active' && !restarted.parked && restarted.planRevisions?.at(-1)?.status === 'approved' &&
        JSON.stringify(restarted.keptApart) === JSON.stringify(kept.keptApart),
      JSON.stringify({ state: restarted.state, parked: restarted.parked, keptApart: restarted.keptApart }));
    await sleep(3000);
    expect('after the restart the second member is still held', !(await read(tasks.second)).run);
    expect('nothing merged twice into the initiative\'s branch', JSON.stringify(mergesOn(repo, branch)) === JSON.stringify(mergedBefore),
      mergesOn(repo, branch).join(','));

    // ---- The resumed third member's agent finishes; its diff is approved.
    const thirdReview = await until('the third member to wait for review', WAIT_MS, async () => {
      const t = await read(tasks.third);
      return waitingStep(t) ? t : null;
    });
    expect('the resumed third member reaches review', thirdReview.state === 'in_review', thirdReview.state);
    await app.invoke('resolve_circuit_step', { projectId: pid, taskId: tasks.third.id, stepRunId: waitingStep(thirdReview).id, approved: true });
    const thirdDone = await until('the third member to land', WAIT_MS, async () => {
      const t = await read(tasks.third);
      return t.run && t.run.status !== 'running' ? t : null;
    });
    expect('the third member is done', thirdDone.state === 'done' && thirdDone.run.status === 'completed', `${thirdDone.state} ${thirdDone.run.status}`);

    // ---- Then the second starts, and lands the same way.
    const secondReview = await until('the second member to wait for review', WAIT_MS, async () => {
      const t = await read(tasks.second);
      return waitingStep(t) ? t : null;
    });
    expect('the second member starts once the third landed', secondReview.state === 'in_review', secondReview.state);
    await app.invoke('resolve_circuit_step', { projectId: pid, taskId: tasks.second.id, stepRunId: waitingStep(secondReview).id, approved: true });
    const secondDone = await until('the second member to land', WAIT_MS, async () => {
      const t = await read(tasks.second);
      return t.run && t.run.status !== 'running' ? t : null;
    });
    expect('the second member is done', secondDone.state === 'done' && secondDone.run.status === 'completed', `${secondDone.state} ${secondDone.run.status}`);
    for (const [name, t] of Object.entries(tasks)) {
      const types = (await app.invoke('list_events', { projectId: pid, taskId: t.id })).map((e) => e.payload?.type);
      expect(`the ${name} member's circuit run was started once`, types.filter((x) => x === 'run_started').length === 1, types.join(','));
    }
    const merged = mergesOn(repo, branch);
    expect('each member merged into the initiative\'s branch once', merged.length === 3 && merged[0] === mergedBefore[0], merged.join(','));

    // ---- The Steward runs the criteria, which pass, and claims the goal; the person accepts.
    const passed = await until('the criterion to pass', WAIT_MS, async () => {
      const i = await initiative();
      return i.verdicts?.[0] ? i : null;
    });
    expect('the criteria run passes on the initiative\'s branch', passed.verdicts[0].outcome === 'passing', JSON.stringify(passed.verdicts[0]));
    const claimed = await until('the Steward to claim the goal', WAIT_MS, async () => {
      const i = await initiative();
      return i.state === 'claimed' ? i : null;
    });
    expect('the Steward claims the goal', claimed.claim !== undefined, JSON.stringify(claimed.claim ?? null).slice(0, 300));
    // The claim lands in the ledger before the wake that made it logs and ends.
    const decisions = async () => (await history()).filter((e) => e.payload?.type === 'initiative_wake_logged').map((e) => e.payload.decided);
    await until('the claiming wake to log', WAIT_MS, async () => ((await decisions()).includes('The criterion passes: claimed the goal.') ? true : null));
    const landing = await app.invoke('accept_goal_claim', { projectId: pid, initiativeId: iid });
    expect('accepting the claim lands the initiative\'s branch', landing?.outcome === 'landed' && landing.repos?.length === 1,
      JSON.stringify(landing));
    const reached = await initiative();
    expect('the initiative is reached', reached.state === 'reached', reached.state);

    // ---- main holds each member's file, through one landing merge.
    for (const [file, line] of [['first.txt', 'the first file'], ['second.txt', 'the second file'], ['third.txt', 'the third file']]) {
      expect(`main holds ${file}`, git(repo, 'show', `main:${file}`) === line);
    }
    const landings = mergesOn(repo, 'main');
    expect('one landing merge on main', landings.length === 1, landings.join(','));
    const subjects = git(repo, 'log', '--format=%s', 'main').split('\n');
    for (const s of ['Add the first file', 'Add the second file', 'Add the third file']) {
      expect(`"${s}" is on main once`, subjects.filter((x) => x === s).length === 1, subjects.join(' | '));
    }
    const worktrees = git(repo, 'worktree', 'list', '--porcelain').split('\n').filter((l) => l.startsWith('worktree '));
    expect('no worktree is left but the main checkout', worktrees.length === 1, worktrees.join(', '));

    // ---- The Steward's Log: each scripted wake wrote its entry.
    const logged = await decisions();
    for (const d of ['Proposed the plan.', 'Kept the second and third members apart.', 'Every member landed: ran the criteria.',
      'The criterion passes: claimed the goal.']) {
      expect(`the Steward's Log has "${d}"`, logged.includes(d), JSON.stringify(logged));
    }
    const hosts = new Set(model.requests.map((r) => r.host).filter(Boolean));
    expect('the model was reached on 127.0.0.1 only', [...hosts].every((h) => h.startsWith('127.0.0.1:')), [...hosts].join(','));
  } catch (e) {
    expect('the run went through', false, `${e?.stack ?? e}\n--- program log ---\n${app.log().slice(-6000)}`);
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    const lingering = processesIn(top);
    if (lingering.length) console.log(`# note: ${lingering.length} process(es) still in ${top}`);
    if (ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}

if (!fs.existsSync(path.join(agentsBin, 'claude'))) {
  expect('claude is installed in e2e/agents', false, 'run scripts/test, which installs it');
} else {
  const began = Date.now();
  await stewardRun();
  console.log(`# the steward run took ${Math.round((Date.now() - began) / 1000)} s`);
}
let failed = 0;
for (const c of checks) {
  console.log(`${c.ok ? 'ok' : 'not ok'} - ${c.name}${!c.ok && c.detail ? `: ${c.detail}` : ''}`);
  if (!c.ok) failed++;
}
console.log(`# ${checks.length - failed} of ${checks.length} passed`);
process.exit(failed ? 1 : 0);
