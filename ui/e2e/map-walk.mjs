// The code map and the Initiatives pages through the real program, on a small real repository (a
// Debian-packaged Rust crate): the map reached with "g" then "M", its picture of files, the overview
// built with its progress, a definition found and its source opened with its references, a link
// followed to the definition it names, the text search, a branch's change, and a repository the
// project lacks answered in the program's words; who wrote a module and a source's lines, a
// definition's ways in and those of a change's definitions, a file's definitions, a quick question
// answered by a scripted `claude`, a task's empty trail and a change's contract on its review, the
// change's probes on its map put to a Review session (verified, explained, asked); then an initiative created with three tasks, its
// goal set, a comment written and its state changed, and a command not built yet showing so beside
// its control. Screenshots at 1440 and 390 px.
//
//   node ui/e2e/map-walk.mjs      (CALVORINE_BIN, CHROMIUM_PATH and E2E_OUT override the defaults)
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { git, isolate } from '../../e2e/agent_env.mjs';
import { invokeInPage, mustInvoke, openAppPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';
import { keys } from './tools-walk.mjs';
import { text, until as untilText } from './settings-walk.mjs';
import { shoot } from './work-walk.mjs';
import { checks } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;

const CRATE = '/usr/share/cargo/registry/adler-1.0.2';
if (!existsSync(join(CRATE, 'src', 'lib.rs'))) {
  console.error(`cannot run the map walk: Debian's adler crate is not at ${CRATE} (install librust-adler-dev)`);
  process.exit(2);
}

const seen = (locator, timeout = 20_000) => locator.waitFor({ timeout }).then(() => true, () => false);
// The map's readings take longer than the settings' (the index reads a crate first).
const until = (locator, pattern, timeout = 20_000) => untilText(locator, pattern, timeout);

/** Presses the act's button and answers what it shows beside itself. */
async function press(act, { timeout = 20_000 } = {}) {
  await act.locator('.act-row > button').last().click();
  const said = act.locator('.act-result, .refusal').first();
  await said.waitFor({ timeout }).catch(() => {});
  return text(said);
}

const top = mkdtempSync(join(tmpdir(), 'calvorine-map-'));
const repo = join(top, 'adler');
cpSync(join(CRATE, 'src'), join(repo, 'src'), { recursive: true });
cpSync(join(CRATE, 'Cargo.toml'), join(repo, 'Cargo.toml'));
cpSync(join(CRATE, 'README.md'), join(repo, 'README.md'));
git(top, 'init', '-q', '-b', 'main', repo);
git(repo, 'add', '.');
git(repo, 'commit', '-q', '-m', 'adler as Debian ships it');
// A branch that changes one definition, for the change's map.
git(repo, 'checkout', '-q', '-b', 'faster');
const lib = join(repo, 'src', 'lib.rs');
writeFileSync(lib, readFileSync(lib, 'utf8').replace('pub fn adler32_slice(data: &[u8]) -> u32 {\n    let mut h = Adler32::new();', 'pub fn adler32_slice(data: &[u8]) -> u32 {\n    // One pass over the slice.\n    let mut h = Adler32::new();'));
git(repo, 'commit', '-q', '-am', 'a note in adler32_slice');
// A branch that adds to the public contract, for the review's contract delta.
git(repo, 'checkout', '-q', '-b', 'louder', 'main');
writeFileSync(lib, readFileSync(lib, 'utf8') + '\n/// Twice the checksum of a slice.\npub fn adler32_twice(data: &[u8]) -> u32 {\n    adler32_slice(data).wrapping_mul(2)\n}\n');
git(repo, 'commit', '-q', '-am', 'adler32_twice');
git(repo, 'checkout', '-q', 'main');

// A `claude` of our own for the quick question: it uses a tool, then streams an answer that names
// what the page said the question is about, in the program's stream form. Started as a Review
// session it stays at work, shows what it is sent, and answers each Verify it is asked through the
// tool server, every numbered place holding.
const bin = join(top, 'bin');
mkdirSync(bin, { recursive: true });
mkdirSync(join(top, 'home'), { recursive: true });
writeFileSync(
  join(bin, 'claude'),
  `#!${process.execPath}
const argv = process.argv.slice(2);
const say = (o) => process.stdout.write(JSON.stringify(o) + '\\n');
if (!argv.includes('--print') && argv.includes('--session-id')) {
  const fs = require('node:fs');
  const at = argv.indexOf('--mcp-config');
  const raw = at >= 0 ? argv[at + 1] : '{}';
  const config = JSON.parse(raw.trim().startsWith('{') ? raw : fs.readFileSync(raw, 'utf8'));
  const call = async (name, args) => {
    const r = await fetch(config.mcpServers.calvorine.url, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: 'Bearer ' + process.env.CALVORINE_TASK_TOKEN },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }),
    });
    const answer = await r.json();
    return answer.error ? answer.error.message : answer.result.content.map((c) => c.text).join('');
  };
  if (process.stdin.isTTY) process.stdin.setRawMode(true);
  process.stdout.write('Reading the change.\\r\\n');
  let heard = '';
  let verified = 0;
  process.stdin.on('data', async (d) => {
    const text = d.toString('utf8');
    process.stdout.write(text.replace(/\\x1b\\[20[01]~/g, '').replace(/\\r?\\n/g, '\\r\\n'));
    heard += text;
    const asks = [...heard.matchAll(/Record ALL (\\d+) places? with ONE call to \`verify_probe\` \\(\`probe\`: \`(\\w+)\`\\)/g)];
    while (verified < asks.length) {
      const [, count, probe] = asks[verified++];
      const places = Array.from({ length: Number(count) }, (_, i) => ({ n: i + 1, verdict: 'holds', why: 'No test calls it.' }));
      const answer = await call('verify_probe', { probe, summary: count + ' of ' + count + ' hold.', places }).catch((e) => String(e));
      process.stdout.write('\\r\\n[verify_probe] ' + answer + '\\r\\n');
    }
  });
} else if (!argv.includes('--print')) {
  console.log('2.0.0 (Claude Code)');
  process.exit(0);
} else {
const prompt = argv[argv.length - 1] ?? '';
const about = (/^(?:Still about|About) (.+?)[:.]$/m.exec(prompt) ?? [])[1] ?? 'nothing';
const answer = 'It returns 1 for an empty slice, at ' + about + '.';
const event = (e) => say({ type: 'stream_event', event: e });
event({ type: 'content_block_start', content_block: { type: 'tool_use', name: 'Read' } });
event({ type: 'content_block_delta', delta: { type: 'text_delta', text: answer.slice(0, 12) } });
event({ type: 'content_block_delta', delta: { type: 'text_delta', text: answer.slice(12) } });
say({ type: 'result', result: answer });
}
`,
);
chmodSync(join(bin, 'claude'), 0o755);

const app = await startProgram(program, { env: { ...process.env, HOME: join(top, 'home'), SHELL: '/bin/sh', PATH: `${bin}:${process.env.PATH}` } });
const browser = await openBrowser(chromium);
const pageErrors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, pageErrors);
  await page.waitForSelector('.create-project', { timeout: 15_000 });
  const must = (command, args) => mustInvoke(page, command, args);
  const project = await must('create_project', { name: 'Adler', key: 'ADL', repoPaths: [repo] });
  await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(project.id)}`);
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });

  // ---- The code map ----
  await keys(page, 'g', 'Shift+M');
  const map = page.locator('.code-map-page');
  check('"g" then "M" opens the code map of the project\'s repository', (await seen(map)) && (await until(map.locator('h1'), /of adler/)) === 'Code map of adler', page.url());
  const cells = map.locator('.code-map-picture .cell');
  // The first read of a repository builds its index: slow on a busy machine.
  await cells.first().waitFor({ timeout: 120_000 }).catch(() => {});
  const drawn = await cells.evaluateAll((gs) => gs.map((g) => g.getAttribute('data-path')));
  check('the picture draws a rectangle for each file with lines', drawn.includes('src/lib.rs') && drawn.includes('src/algo.rs') && drawn.includes('Cargo.toml'), drawn.join(', '));

  const overview = map.locator('.code-map-overview');
  // Every text the progress line shows while the overview is built, however briefly.
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => {
      const line = document.querySelector('.overview-progress span');
      if (line) window.progressSeen.push(line.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await overview.locator('button', { hasText: 'Build the overview' }).click();
  const built = await seen(overview.locator('.overview-body'), 120_000);
  check('the overview lists the modules with their most used definitions', built && (await text(overview.locator('.overview-module', { hasText: 'src' }).first())).includes('Adler32'), await text(overview));
  const progress = await page.evaluate(() => window.progressSeen);
  check('the progress bar says what the build does, with files done and left', progress.some((t) => /^[A-Z].*: \d+ of \d+ files done, \d+ left$/.test(t)), progress.join(' | '));
  await shoot(page, out, 'code-map-overview');
  // Who wrote a module: nobody of this project, as no task merged into the crate.
  const srcAuthors = overview.locator('.overview-module', { hasText: 'src' }).first().locator('.act[data-command=module_authors]');
  const commit = (await must('code_map_tree', { projectId: project.id, repo: 'adler', rev: null, filesOnly: true })).commit;
  const whole = await must('module_authors', { projectId: project.id, repo: 'adler', rev: commit, paths: ['src'] });
  await press(srcAuthors, { timeout: 60_000 });
  const shares = await srcAuthors.locator('.act-result li').allTextContents();
  check('"Who wrote src" counts its files and lines and gives them all to no task of the project',
    whole.lines > 0 && shares.join(' | ') === `${whole.files} files, ${whole.lines} lines. | By no task of this project: ${whole.lines} lines (100%)`, shares.join(' | '));

  // A definition found by name, its source opened beside it with its references.
  await map.locator('input[aria-label="Definition name"]').fill('adler32_sl');
  const hit = map.locator('.symbol-hits li').first();
  check('the symbol search finds the definition by part of its name', (await until(hit, /adler32_slice/)).startsWith('adler32_slice'), await text(hit));
  await hit.locator('button').click();
  const source = map.locator('.code-source');
  const target = source.locator('.source-lines li.target');
  check('its source opens at the definition', (await until(target, /pub fn adler32_slice/)).includes('pub fn adler32_slice(data: &[u8]) -> u32 {'), await text(target));
  const uses = source.locator('.references');
  check('its references say what it uses', (await until(uses, /Uses \(\d+\)/)).includes('Adler32'), await text(uses));
  check('at 390 px the code map with its source stays inside the page', await shoot(page, out, 'code-map-source'));

  // A link in the source leads to the definition it names, in the same file.
  await source.locator('.source-lines li[data-line="171"] .code-link', { hasText: 'Adler32' }).first().click();
  const jumped = map.locator('.code-source .source-lines li.target');
  check('a linked name opens its definition', (await until(jumped, /pub struct Adler32/)).includes('pub struct Adler32 {'), await text(jumped));
  const usedBy = map.locator('.code-source .references');
  check('the definition lists who uses it, across files', (await until(usedBy, /Used by \(\d+\)/)).includes('src/algo.rs'), await text(usedBy));

  // A name far longer than any definition's is answered at once, in the page's words.
  await map.locator('input[aria-label="Definition name"]').fill('x'.repeat(10_000));
  check('a 10,000-character name is answered with a clear note', /^A name is at most 200 characters; this one has 10000\.$/.test(await text(map.locator('.symbol-search p.muted'))));

  const grep = map.locator('.text-search');
  await grep.locator('input').fill('checksum');
  await grep.locator('button[type=submit]').click();
  check('the text search says how many lines hold the text', /^\d+ lines found\.$/.test(await until(grep.locator('.grep-summary'), /found/)), await text(grep));
  await grep.locator('.grep-hits li', { hasText: 'src/lib.rs:134' }).locator('button').click();
  check('a hit opens its line', (await until(map.locator('.code-source .source-lines li[data-line="134"]'), /checksum/)).includes('pub fn checksum(&self) -> u32 {'));

  // Beside the source: its ways in, who wrote its lines, the file's definitions, a quick question.
  const atLine = map.locator('.code-source');
  const traceAct = atLine.locator('.act[data-command=trace_to]');
  await press(traceAct);
  const ways = await traceAct.locator('.act-result li').allTextContents();
  // Nothing in a library crate is an entry point: each way in starts at a function nothing calls.
  check('"Ways in" says how execution reaches the definition at the line, and that no entry point is among them',
    ways.length >= 2 && ways.slice(0, -1).every((w) => /^\S+ → checksum \(src\/lib\.rs:\d+\): starts at \S+, which nothing calls/.test(w)) && ways.at(-1).startsWith('None of these starts at an entry point'), ways.join(' | '));
  const authors = await press(atLine.locator('.act[data-command=line_authors]'));
  check('"Who wrote these lines" names the commit that brought them, by no task of the project', /^Lines \d+–\d+: [0-9a-f]{7,} “adler as Debian ships it”, by no task of this project$/.test(authors), authors);
  const defsAct = atLine.locator('.act[data-command=list_file_symbols]');
  await defsAct.locator('button').first().click();
  const listed = defsAct.locator('.file-symbols li', { hasText: 'adler32_slice' });
  check("\"Definitions in this file\" lists the file's definitions", /^adler32_slice \S+, line 170$/.test(await until(listed, /adler32_slice/)), await text(defsAct));
  await listed.locator('button').click();
  check('a listed definition opens at its line', (await until(map.locator('.code-source .source-lines li.target'), /adler32_slice/)).includes('pub fn adler32_slice('));
  await map.locator('.code-source .quick-ask-open button').click();
  const ask = map.locator('.code-source .quick-ask');
  await ask.locator('textarea').fill('   ');
  check('a blank question cannot be sent', await ask.locator('button[type=submit]').isDisabled());
  await ask.locator('textarea').fill('What does it return for an empty slice?');
  await ask.locator('button[type=submit]').click();
  const answered = await until(ask.locator('.quick-ask-answer p').first(), /returns/);
  check('a quick question is answered in its popover, about the definition on show', answered === 'It returns 1 for an empty slice, at adler32_slice (src/lib.rs:170).', answered || (await text(ask)));
  check('the question is sent and its box emptied for a follow-up', (await ask.locator('textarea').inputValue()) === '' && !(await ask.locator('.refusal').count()));
  check('"Forget this conversation" drops it', (await press(ask.locator('.act[data-command=quick_ask_forget]'))) === 'Forgotten: the next question starts a new conversation.');

  // The repository taken away while the map is open: the next search says so, in the program's words.
  renameSync(repo, `${repo}.away`);
  await grep.locator('input').fill('Adler32');
  await grep.locator('button[type=submit]').click();
  // The map reads at the commit it opened on, which the folder no longer holds.
  const gone = await until(grep.locator('.refusal'), /./);
  check('a repository removed while the map is open is answered in the program\'s words', /^`[0-9a-f]{40}` names no commit in this repo\.$/.test(gone), gone);
  renameSync(`${repo}.away`, repo);

  // A branch's change: the one definition it touched.
  const change = map.locator('.code-map-change');
  await change.locator('input[aria-label="From revision"]').fill('main');
  await change.locator('input[aria-label="To revision"]').fill('faster');
  await change.locator('button[type=submit]').click();
  const changed = change.locator('.changed-defs li').first();
  check("the change's map names the definition it changed", (await until(changed, /adler32_slice/)).includes('src/lib.rs:'), await text(change));
  const changedWays = await press(change.locator('.act[data-command=trace_many]'));
  check('"Ways in to the changed definitions" says nothing calls the changed definition', changedWays.startsWith('adler32_slice: Nothing calls this'), changedWays);
  await change.locator('input[aria-label="To revision"]').fill('no-such-branch');
  await change.locator('button[type=submit]').click();
  check('a revision that names no commit is refused in the program\'s words', (await until(change.locator('.refusal'), /names no commit/)) === '`no-such-branch` names no commit in this repo.');

  // A repository the project does not have.
  await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(project.id)}/code-map/elsewhere`);
  check('a repository the project lacks is answered in the program\'s words', (await until(page.locator('.code-map-unbuilt .refusal'), /no repo/)) === 'This Project has no repo called `elsewhere`.');

  // From a task's review the map opens on that task's change.
  const task = await must('create_task', { projectId: project.id, title: 'Sum faster' });
  await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(project.id)}/reviews/${encodeURIComponent(task.id)}`);
  const fromReview = page.locator('.view-nav a', { hasText: 'Code map' });
  await fromReview.waitFor({ timeout: 10_000 }).catch(() => {});
  check("the review's navigation leads to the task's map", ((await fromReview.getAttribute('href')) ?? '').endsWith(`/t/${encodeURIComponent(task.id)}/code-map`), await fromReview.getAttribute('href'));
  await fromReview.click();
  const taskChange = page.locator('.code-map-change');
  check("a task that has changed nothing says so on its map", (await until(taskChange, /no change/)).includes('This task has no change in this repository.'), await text(taskChange));
  check("a task whose agent has not worked says its trail is empty", (await until(page.locator('.agent-trail'), /no file/)).includes('The agent has touched no file in this working span yet.'), await text(page.locator('.agent-trail')));

  // A change's contract on its review: the function the branch adds to the public interface.
  const louder = await must('create_task', { projectId: project.id, title: 'Twice the sum' });
  await must('set_task_branch', { projectId: project.id, taskId: louder.id, branch: 'louder' });
  await must('change_state', { projectId: project.id, taskId: louder.id, newState: 'in_review' });
  await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(project.id)}/reviews/${encodeURIComponent(louder.id)}`);
  const contractAct = page.locator('.review-impact .act[data-command=changes_contract]');
  await contractAct.waitFor({ timeout: 30_000 }).catch(() => {});
  const contract = await press(contractAct, { timeout: 60_000 });
  check('"Contract changes" on the review names the public function the change adds', /^Added: public function adler32_twice \(src\/lib\.rs:\d+\)$/.test(contract), await text(contractAct));

  // The change's probes on the task's map, each put to a Review session of the task (the scripted
  // `claude` above): a question left blank refused in the program's words, a Verify the session
  // records place by place through its tool server, an Explain and a question of the reader's own.
  const reader = await must('start_review_session', { projectId: project.id, subject: { kind: 'task', id: louder.id }, harness: 'claude' });
  await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(project.id)}/t/${encodeURIComponent(louder.id)}/code-map`);
  const breaks = page.locator('.code-map-change .probe-card[data-probe=breaks]');
  const offered = await seen(breaks.locator('.probe-ask'), 60_000);
  const places = offered ? await breaks.locator('.probe-places li').allTextContents() : [];
  check("the task's map shows what its change may break, the added untested function one numbered place, with the questions for its Review session",
    places.length === 1 && /^adler32_twice — added, untested: .*\(src\/lib\.rs:\d+\)$/.test(places[0]), places.join(' | ') || (await text(page.locator('.code-map-change'))));
  const asks = breaks.locator('.act[data-command=review_session_action]');
  const heard = async (pattern) => {
    let said = '';
    for (let i = 0; i < 100 && !pattern.test(said); i++) {
      if (i > 0) await page.waitForTimeout(300);
      said = await must('review_session_output', { id: reader.id });
    }
    return pattern.test(said);
  };
  if (offered) {
    const blank = await invokeInPage(page, 'review_session_action', { id: reader.id, action: { ask_probe: { probe: { key: 'breaks', name: 'What this breaks' }, question: '  ' } } });
    const refusedAsk = await press(asks.nth(2));
    check("a question about a probe left blank is refused beside it, in the program's words",
      !blank.ok && blank.value === 'ask the Review Session something about the Probe' && refusedAsk.toLowerCase().replace(/\.$/, '') === blank.value.toLowerCase(), `${JSON.stringify(blank)} / ${refusedAsk}`);
    const sent = await press(asks.nth(0));
    let recorded = null;
    for (let i = 0; i < 100 && !recorded; i++) {
      if (i > 0) await page.waitForTimeout(300);
      recorded = (await must('list_probe_checks', { projectId: project.id })).find((c) => c.subject?.id === louder.id) ?? null;
    }
    check('"Verify" puts the probe to the session, which records every numbered place through its tool',
      sent.startsWith('Sent:') && (await heard(/Verify the What this breaks Probe\./)) && recorded?.probe === 'breaks' && recorded.reading === 'whole' &&
        JSON.stringify(recorded.places.map((p) => [p.n, p.anchor, p.verdict])) === JSON.stringify([[1, recorded.places[0]?.anchor, 'holds']]) && /^src\/lib\.rs#adler32_twice@\d+$/.test(recorded.places[0]?.anchor ?? ''),
      `${sent} / ${JSON.stringify(recorded)}`);
    // The recorded Verify shows on the card itself, place by place, at the desktop's width and at 390 px.
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const verdict = await until(breaks.locator('.probe-verdict'), /hold/);
      const place = await until(breaks.locator('.probe-places li').first(), /— holds/);
      check(`at ${width} px the probe's card shows the Verify recorded for it and each place's verdict`,
        /^Verified by a Review session, .+: 1 hold\. 1 of 1 hold\.$/.test(verdict) && /^adler32_twice — added, untested: .* — holds: No test calls it\.$/.test(place) &&
          (await breaks.locator('.probe-places li .verdict-holds').count()) === 1,
        `${verdict} / ${place}`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    await press(asks.nth(1));
    check('"Explain" asks the session what the probe means for the change', await heard(/Explain the What this breaks Probe\./));
    await asks.nth(2).locator('input').fill('Why is it untested?');
    await press(asks.nth(2));
    check("a question of the reader's own goes to the session with the probe", await heard(/About the What this breaks Probe on the Code Map: Why is it untested\?/));
    await breaks.screenshot({ path: join(out, 'code-map-probes.png') });
    await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(project.id)}/reviews/${encodeURIComponent(louder.id)}`);
    const checkRow = page.locator('.review-task .tours-probes .probe-checks li').first();
    check("the task's review lists the session's check of the probe", /^breaks 1 hold/.test(await until(checkRow, /breaks/)), await text(page.locator('.review-task .tours-probes')));
  }
  await must('stop_review_session', { id: reader.id });

  // ---- Initiatives ----
  await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(project.id)}`);
  await page.waitForSelector('.board[data-board-ready]');
  await keys(page, 'g', 'Shift+I');
  const list = page.locator('.initiatives-page');
  check('"g" then "I" opens the initiatives', (await seen(list)) && (await until(list.locator('h1'), /Initiatives/)) === 'Initiatives');
  await list.locator('input[aria-label="Initiative name"]').fill('Faster sums');
  await list.locator('.act[data-command=create_initiative] button').click();
  const page1 = page.locator('.initiative');
  check('creating an initiative opens its page, a draft', (await seen(page1)) && (await page1.getAttribute('data-state')) === 'draft');

  const goalAct = page1.locator('.act[data-command=set_initiative_goal]');
  await goalAct.locator('textarea').fill('  Sum a slice in one pass  ');
  check('the goal is set', (await press(goalAct)) === 'Saved.');
  for (const title of ['Measure the slice sum', 'Unroll the inner loop', 'Compare with the old sum']) {
    await page1.locator('input[aria-label="New member task"]').fill(title);
    await page1.locator('.initiative-members form button[type=submit]').click();
    await page1.locator('.mini-card', { hasText: title }).waitFor({ timeout: 10_000 }).catch(() => {});
  }
  const cards = page1.locator('.mini-board .mini-card');
  check('three new tasks are its members on its small board', (await cards.count()) === 3, String(await cards.count()));
  const stored = (await must('list_tasks', { projectId: project.id })).filter((t) => t.initiative === 'Faster sums');
  check('the program holds the three tasks in the initiative', stored.length === 3, JSON.stringify(stored.map((t) => t.title)));

  const comment = page1.locator('.act[data-command=comment_on_initiative]');
  await comment.locator('textarea').fill('Start with the measurement.');
  await comment.locator('.act-row > button').click();
  const history = page1.locator('.initiative-history');
  check('the comment shows in the thread', /You wrote: Start with the measurement\./.test(await until(history, /You wrote/)), await text(history));
  check('the history shows the goal as set, trimmed', (await text(history)).includes('You set the goal: Sum a slice in one pass'), await text(history));

  const empty = page1.locator('.act[data-command=comment_on_initiative]');
  await empty.locator('textarea').fill('   ');
  check('an empty comment is refused beside its control', (await press(empty)) === 'A comment needs something in it.');

  await page1.locator('.act[data-command=set_initiative_state]', { hasText: 'Make it active' }).locator('button').click();
  check('its state changes to active', /Active/.test(await until(page1.locator('h1 .badge'), /Active/)) && (await page1.getAttribute('data-state')) === 'active');
  // A criterion, a Goal Claim with evidence for it, and the claim rejected with what is missing.
  const criteriaAct = page1.locator('.act[data-command=set_initiative_criteria]');
  await criteriaAct.locator('textarea').fill('Summing a slice takes one pass.');
  check('a judged criterion is set', (await press(criteriaAct)) === 'Saved.');
  const evidence = page1.locator('.claim-make label', { hasText: 'Summing a slice takes one pass.' }).locator('input');
  await evidence.waitFor({ timeout: 10_000 }).catch(() => {});
  await evidence.fill('The loop reads each byte once.');
  await page1.locator('.act[data-command=make_goal_claim] input').fill('One pass it is');
  await page1.locator('.act[data-command=make_goal_claim] .act-row > button').click();
  const waiting = page1.locator('.claim-waiting');
  check('the claim waits for the person with its evidence', (await until(waiting, /One pass it is/)).includes('Summing a slice takes one pass.: The loop reads each byte once.'), await text(waiting));
  check('a claimed initiative can only be abandoned from here', /Goal claimed/.test(await until(page1.locator('h1 .badge'), /claimed/)) &&
    (await page1.locator('.initiative-state .act').count()) === 1, await text(page1.locator('.initiative-state')));
  await waiting.locator('.act[data-command=reject_goal_claim] input').fill('a benchmark');
  await waiting.locator('.act[data-command=reject_goal_claim] .act-row > button').click();
  check('a rejected claim says what is missing and the initiative is active again',
    (await until(page1.locator('.claim-make'), /rejected/)).includes('The last claim was rejected: a benchmark') && /Active/.test(await until(page1.locator('h1 .badge'), /Active/)),
    await text(page1.locator('.initiative-claim')));
  const status = await press(page1.locator('.act[data-command=initiative_branch_status]'));
  check('a command answers beside its control, built or not', status.length > 0, status);
  // The branch: its worktree made here, its status read per repository, and a landing refused while
  // the three members are open, with nothing recorded.
  check('opening the workspace makes its worktree', (await press(page1.locator('.act[data-command=open_initiative_workspace]'))) === 'The worktrees are there.');
  const counted = await press(page1.locator('.act[data-command=initiative_branch_status]'));
  check('the branch status reads per repository', /^adler: 0 commits ahead of \S+, 0 behind/.test(counted), counted);
  const land = page1.locator('.act[data-command=land_initiative]');
  await land.locator('.act-row > button').click();
  await land.locator('.act-confirm button.danger').click();
  const refusedLanding = await until(land.locator('.refusal'), /open task/);
  check('landing waits for the open members', /"Faster sums" still has 3 open tasks \(#\d+, #\d+, #\d+\) — finish or cancel them/.test(refusedLanding), refusedLanding);
  check('a refused landing leaves it active', /Active/.test(await text(page1.locator('h1 .badge'))));
  await shoot(page, out, 'initiative-page');

  await page1.locator('a', { hasText: '← All initiatives' }).click();
  const row = page.locator('.initiative-list tr', { hasText: 'Faster sums' });
  check('the list shows its state and spend', (await seen(row)) && (await until(row.locator('.spend'), /\$/)) === '$0.00' && (await text(row)).includes('Active'), await text(row));
  check('narrow screens keep the list inside the page', await shoot(page, out, 'initiatives-list'));
  check('the pages raised no errors', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
}
await browser.close();
await app.stop();
if (tally.failed === 0) rmSync(top, { recursive: true, force: true });
else console.log(`# kept ${top} for a look\n${app.log().slice(-2000)}`);
console.log(`${tally.failed === 0 ? 'ok' : 'FAILED'}: map walk, ${tally.failed} failed`);
process.exit(tally.failed === 0 ? 0 : 1);
