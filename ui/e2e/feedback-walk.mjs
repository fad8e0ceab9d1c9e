// The trackers through the real program, then the feedback dialog. First a project connects the
// GitHub repository acme/app on its Imports page, against a scripted gh first on PATH that answers
// from recorded issue shapes and logs every call: connected while gh is signed out, the connection
// says gh must be signed in, and once it is, whom gh reaches it as; the open issue it offers is
// taken on as a task, the task moved to In progress on the board is pushed back to the issue as its
// "in progress" label, and another task is sent to the tracker from its More page as a new issue. Then the feedback dialog:
// opened from the Help menu's "Send Feedback…", its context read from the program, a capture of the
// page's own view taken in the page and checked by the program, and the report sent to a stand-in
// feedback server on loopback (signed out, through CALVORINE_FEEDBACK_URL), which must receive the
// report and one PNG part.
//
//   node ui/e2e/feedback-walk.mjs      (CALVORINE_BIN, CHROMIUM_PATH and E2E_OUT override the defaults)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { join } from 'node:path';
import { mustInvoke, openAppPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const { chromium, program } = requirements();
const out = outputDir();
let failed = 0;
const check = (what, ok, detail = '') => {
  if (!ok) failed++;
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${ok || !detail ? '' : ` — ${detail}`}`);
};

/** Presses the act's button in `scope` and answers what it then shows beside itself. */
async function press(scope, command) {
  const act = scope.locator(`.act[data-command=${command}]`).first();
  await act.locator('.act-row button').last().click();
  const shown = act.locator('.act-result, .refusal').first();
  await shown.waitFor({ timeout: 20_000 }).catch(() => {});
  return ((await shown.textContent().catch(() => '')) ?? '').trim();
}

async function trackerWalk(page) {
  await page.waitForSelector('.create-project', { timeout: 15_000 });
  await page.fill('.create-project input >> nth=0', 'Tracker walk');
  await page.fill('.create-project input >> nth=1', 'TRW');
  await page.fill('.create-project textarea', repo);
  await page.click('.create-project button[type=submit]');
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  const projectId = (await mustInvoke(page, 'list_projects', {})).find((p) => p.key === 'TRW').id;

  await page.goto(`${app.baseUrl}/index.html?label=main#/p/${projectId}/imports`, { waitUntil: 'load' });
  const connections = page.locator('.tracker-connections');
  // gh is not signed in yet: the connection is made, and beside it the page says gh must be signed in.
  fs.writeFileSync(join(bin, 'signed-out'), '');
  await connections.locator('input[aria-label="Tracker to connect"]').fill('github:acme/app');
  const connected = await press(connections, 'connect_tracker');
  check('connecting github:acme/app on the Imports page names it', connected.includes('acme/app') && connected.startsWith('Connected'), connected);
  const row = connections.locator('.tracker-connection', { hasText: 'acme/app' });
  check('the connection is listed', await row.waitFor({ timeout: 10_000 }).then(() => true, () => false));
  const reach = row.locator('.gh-sign-in .refusal');
  const signedOut = await reach.waitFor({ timeout: 15_000 }).then(() => reach.textContent(), () => '');
  await row.locator('.gh-sign-in .refusal-detail summary').click().catch(() => {});
  const ghCall = (await row.locator('.gh-sign-in .refusal-detail code').textContent().catch(() => '')) ?? '';
  check('while gh is signed out the connection says in a sentence that gh must be signed in, gh\'s call and words under Details',
    /^gh is not signed in to GitHub: run `gh auth login`/.test(signedOut) && !/ failed: |To get started/.test(signedOut) && /^gh api user\b.* failed: /is.test(ghCall), JSON.stringify({ signedOut, ghCall }));
  fs.rmSync(join(bin, 'signed-out'));

  // A reference in the wrong form is refused in the program's words with the form it wants beside
  // it, and the refusal goes once the person turns to something else or another act succeeds.
  const connectRefusal = connections.locator('.act[data-command=connect_tracker] .refusal');
  await connections.locator('input[aria-label="Tracker to connect"]').fill('octo-org/demo');
  const wrongForm = await press(connections, 'connect_tracker');
  const hint = ((await connections.locator('.act[data-command=connect_tracker] .refusal-hint').textContent().catch(() => '')) ?? '').trim();
  check('a reference without its kind is refused in the program\'s words', wrongForm === '`octo-org/demo` is not a tracker reference.', wrongForm);
  check('the form the connection wants is said beside the refusal', hint.includes('github:owner/name'), hint);
  const connection = connections.locator('.tracker-connection', { hasText: 'acme/app' });
  await connection.locator('button', { hasText: 'Mapping' }).click();
  check('opening a mapping takes the refusal away', (await connectRefusal.count()) === 0);
  // The mapping reads as sentences, state by state; its JSON text is one click further.
  const mappingLines = await connection.locator('.tracker-mapping .mapping-lines li').allTextContents();
  const rawShown = await connection.locator('textarea[aria-label="Mapping of GitHub · acme/app"]').isVisible().catch(() => false);
  check('the mapping reads as sentences, not as JSON',
    mappingLines.includes('Canceled: a closed issue, labelled wontfix') && mappingLines.includes('In review: an open issue, labelled in review') && !rawShown,
    `${JSON.stringify(mappingLines)} | text shown: ${rawShown}`);
  await connections.locator('input[aria-label="Tracker to connect"]').fill('octo-org/demo');
  await press(connections, 'connect_tracker');
  const defaults = await press(connection, 'default_tracker_mapping');
  check(
    'another act that succeeds takes the refusal away',
    defaults.startsWith('The default mapping is in the editor') && (await connectRefusal.count()) === 0,
    `${defaults} | ${await connectRefusal.count()}`,
  );

  // With GitHub out of reach, a refusal in one section goes with the next act in the next: the page
  // keeps one refusal, the newest, and says gh's failure as a sentence with gh's call under Details.
  fs.writeFileSync(join(bin, 'offline'), '');
  await connections.locator('input[aria-label="Tracker to connect"]').fill('octo-org/demo');
  await press(connections, 'connect_tracker');
  const githubSection = page.locator('section', { has: page.locator('h2', { hasText: 'GitHub issues' }) });
  await githubSection.locator('input[aria-label="Search GitHub issues"]').fill('crash');
  const searchRefused = await press(githubSection, 'search_github_issues');
  check('a Search refused takes the Connect refusal above away', (await connectRefusal.count()) === 0 && (await page.locator('.act .refusal').count()) === 1,
    `${await connectRefusal.count()} | ${await page.locator('.act .refusal').count()}`);
  check("gh's failure reads as a sentence, not gh's command line", searchRefused.startsWith('gh could not reach GitHub') && !/--repo|--json|failed:/.test(searchRefused), searchRefused);
  const searchAct = githubSection.locator('.act[data-command=search_github_issues]');
  await searchAct.locator('.refusal-detail summary').click().catch(() => {});
  const ghWords = ((await searchAct.locator('.refusal-detail code').textContent().catch(() => '')) ?? '').trim();
  check("gh's call and its own words are under Details", /issue list --repo=acme\/app/i.test(ghWords) && ghWords.includes('error connecting to api.github.com'), ghWords);
  await githubSection.locator('input[aria-label="GitHub issue number"]').fill('9');
  await press(githubSection, 'import_github_issue');
  check('an Import refused next replaces the Search refusal', (await searchAct.locator('.refusal').count()) === 0 && (await page.locator('.act .refusal').count()) === 1,
    await githubSection.textContent());
  await page.setViewportSize({ width: 390, height: 900 });
  await page.screenshot({ path: join(out, 'tracker-gh-refused-390.png'), fullPage: true });
  await page.setViewportSize({ width: 1440, height: 900 });
  fs.rmSync(join(bin, 'offline'));
  // The calls read below are the ones the page makes from here on.
  fs.rmSync(join(bin, 'argv.log'), { force: true });

  // The offers are read when the page opens.
  await page.reload({ waitUntil: 'load' });
  const signedIn = row.locator('.gh-sign-in', { hasText: 'signed in as octo' });
  check('signed in, the connection says whom gh reaches it as', await signedIn.waitFor({ timeout: 15_000 }).then(() => true, () => false),
    (await row.textContent().catch(() => '')) ?? '');
  const offer = page.locator('.offers li', { hasText: 'Crash on start' });
  check('the open issue 7 is offered', await offer.waitFor({ timeout: 15_000 }).then(() => true, () => false), await page.locator('main').textContent());
  const listed = ghCalls().find((c) => c[0] === 'issue' && c[1] === 'list');
  check('the offers come from one gh issue list of the repository\'s open issues',
    listed !== undefined && listed.includes('--repo=acme/app') && listed.includes('--state=open'), JSON.stringify(listed));
  await offer.locator('.act[data-command=accept_tracker_offer] button').click();
  check('taking it on removes the offer', await offer.waitFor({ state: 'detached', timeout: 15_000 }).then(() => true, () => false));
  const tasks = await mustInvoke(page, 'list_tasks', { projectId });
  const imported = tasks.find((t) => t.title === 'Crash on start');
  check('the issue is a task linked to it', imported?.tracker?.key === '7', JSON.stringify(imported));
  await page.screenshot({ path: join(out, 'tracker-imports.png'), fullPage: true });

  // Worked on the board: moved to In progress, the push queue puts the state's label on the issue.
  await page.goto(`${app.baseUrl}/index.html?label=main#/p/${projectId}`, { waitUntil: 'load' });
  const card = page.locator('.card', { hasText: 'Crash on start' });
  await card.waitFor({ timeout: 15_000 });
  await card.locator('.card-menu-button').click();
  await page.locator('.move-menu button', { hasText: 'In progress' }).click();
  await page.locator('.column[data-state=in_progress] .card', { hasText: 'Crash on start' }).waitFor({ timeout: 10_000 });
  const pushed = () => ghCalls().find((c) => c[0] === 'issue' && c[1] === 'edit' && c[2] === '7');
  check('moved to In progress, the task\'s state reaches issue 7 as its "in progress" label',
    (await waitFor(() => pushed() !== undefined)) && pushed().includes('--add-label="in progress"'), JSON.stringify(ghCalls()));

  // Promoted from its More page: a new issue with the task's title, its body on gh's standard input.
  await page.fill('.new-task input', 'Write the release notes');
  await page.click('.new-task button');
  await page.locator('.card', { hasText: 'Write the release notes' }).waitFor({ timeout: 10_000 });
  const fresh = (await mustInvoke(page, 'list_tasks', { projectId })).find((t) => t.title === 'Write the release notes');
  await page.goto(`${app.baseUrl}/index.html?label=main#/p/${projectId}/t/${fresh.id}/more`, { waitUntil: 'load' });
  const promoted = await press(page, 'promote_task');
  const created = ghCalls().find((c) => c[0] === 'issue' && c[1] === 'create');
  check('"Send to the tracker" opens an issue titled as the task, its body on standard input',
    promoted.includes('promoted') && created !== undefined && created.includes('--repo=acme/app') && created.includes('--title=Write the release notes') &&
      created.includes('--body-file=-'), `${promoted} | ${JSON.stringify(created)}`);
  const linked = (await mustInvoke(page, 'list_tasks', { projectId })).find((t) => t.id === fresh.id);
  check('the promoted task is linked to the new issue 8', linked?.tracker?.key === '8', `${promoted} | ${JSON.stringify(linked?.tracker)}`);
  await page.screenshot({ path: join(out, 'tracker-promoted.png'), fullPage: true });
}

// The stand-in server keeps the raw bodies it was sent.
const received = [];
const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    received.push({ path: req.url, type: req.headers['content-type'] ?? '', auth: req.headers.authorization ?? '', body: Buffer.concat(chunks) });
    res.writeHead(201, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ id: 'fb-walk-1', extra: true }));
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
process.env.CALVORINE_FEEDBACK_URL = `http://127.0.0.1:${server.address().port}/`;

// The scripted gh: each call's words one per line and "<end>" after them, its standard input kept
// beside, answers as gh gives them for the repository acme/app (issue 7 open, issue 8 what a create
// makes).
const top = fs.mkdtempSync(join(os.tmpdir(), 'calvorine-tracker-walk-'));
const bin = join(top, 'bin');
fs.mkdirSync(bin);
const issue = (number, title, labels) =>
  JSON.stringify({
    number, title, body: `About ${title}.`, url: `https://github.com/acme/app/issues/${number}`, state: 'OPEN',
    labels: labels.map((name) => ({ name })), assignees: [], author: { login: 'zed' },
    createdAt: '2026-01-02T03:04:05Z', updatedAt: '2026-01-02T03:04:05Z', comments: [],
  });
fs.writeFileSync(join(bin, 'issue-7.json'), issue(7, 'Crash on start', ['bug']));
fs.writeFileSync(join(bin, 'issue-8.json'), issue(8, 'Write the release notes', []));
fs.writeFileSync(join(bin, 'gh'), `#!/bin/sh
D='${bin}'
for a in "$@"; do printf '%s\\n' "$a" >> "$D/argv.log"; done
echo '<end>' >> "$D/argv.log"
cat >> "$D/stdin.log"
case "$1 $2" in
  'issue list') if [ -f "$D/offline" ]; then printf 'error connecting to api.github.com\\ncheck your internet connection or https://githubstatus.com\\n' >&2; exit 1; fi; printf '['; cat "$D/issue-7.json"; printf ']';;
  'issue view') if [ -f "$D/issue-$3.json" ]; then cat "$D/issue-$3.json"; else echo "GraphQL: Could not resolve to an issue or pull request with the number of $3. (repository.issue)" >&2; exit 1; fi;;
  'issue create') echo 'https://github.com/acme/app/issues/8';;
  'issue comment') echo "https://github.com/acme/app/issues/$3#issuecomment-900";;
  'label list') echo '[{"name":"bug"},{"name":"in progress"},{"name":"in review"}]';;
  'api user') if [ -f "$D/signed-out" ]; then echo 'You are not logged into any GitHub hosts. To log in, run: gh auth login' >&2; exit 1; fi; echo 'octo';;
  'api graphql') echo '{"data":{}}';;
esac
`, { mode: 0o755 });
const ghCalls = () => {
  const text = fs.existsSync(join(bin, 'argv.log')) ? fs.readFileSync(join(bin, 'argv.log'), 'utf8') : '';
  return text.split('<end>\n').filter(Boolean).map((c) => c.split('\n').filter(Boolean));
};
const waitFor = async (ready, ms = 15_000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) if (ready()) return true;
  return ready();
};
// The project's repository.
const repo = join(top, 'repo');
fs.mkdirSync(repo);
const git = (...args) => execFileSync('git', ['-C', repo, ...args], { stdio: 'ignore' });
git('init', '-q', '-b', 'main');
fs.writeFileSync(join(repo, 'README.md'), 'walk\n');
git('add', 'README.md');
git('-c', 'user.name=Walk', '-c', 'user.email=walk@example.test', 'commit', '-q', '-m', 'first');
process.env.PATH = `${bin}:${process.env.PATH}`;

const app = await startProgram(program);
const browser = await openBrowser(chromium);
const errors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, errors);
  await trackerWalk(page);
  await page.locator('.menubar-title', { hasText: /^Help$/ }).click();
  await page.locator('[data-menu-id="send-feedback"]').click();
  const dialog = page.locator('.feedback-dialog');
  check('"Send Feedback…" in the Help menu opens the dialog', await dialog.waitFor({ timeout: 10_000 }).then(() => true, () => false));
  const context = dialog.locator('li', { hasText: 'Sent anonymously' });
  check('the dialog says the report goes out anonymously', await context.waitFor({ timeout: 10_000 }).then(() => true, () => false));
  check('the dialog names the system from os-release', (await dialog.textContent()).includes(' on '), await dialog.textContent());

  await dialog.locator('input[aria-label="Report title"]').fill('  The board jumps  ');
  const widths = await dialog.evaluate((d) => ({
    title: d.querySelector('input[aria-label="Report title"]').getBoundingClientRect().width,
    description: d.querySelector('textarea[aria-label="Report description"]').getBoundingClientRect().width,
  }));
  check('the summary box is as wide as the description, so its line is not cut', widths.title >= widths.description * 0.95, JSON.stringify(widths));
  await dialog.locator('textarea[aria-label="Report description"]').fill('Scrolling resets.');
  await dialog.locator('button', { hasText: 'Capture this page' }).click();
  const picture = dialog.locator('img[alt="Picture 1"]');
  check('a capture of the page shows in the dialog', await picture.waitFor({ timeout: 20_000 }).then(() => true, () => false), await dialog.textContent());
  await page.screenshot({ path: join(out, 'feedback-dialog.png') });

  await dialog.locator('button', { hasText: /^Send$/ }).click();
  const thanks = dialog.locator('[role=status]', { hasText: 'fb-walk-1' });
  check('sending says the report was sent, with its id', await thanks.waitFor({ timeout: 20_000 }).then(() => true, () => false), await dialog.textContent());
  const got = received[0];
  check('the server received one multipart upload at /feedback', received.length === 1 && got.path === '/feedback' && got.type.startsWith('multipart/form-data'), JSON.stringify(received.map((r) => [r.path, r.type])));
  const body = got ? got.body.toString('latin1') : '';
  check('the upload holds the trimmed report and one PNG named screenshot-1.png',
    body.includes('name="report"') && body.includes('"title":"The board jumps"') && body.includes('filename="screenshot-1.png"') &&
      body.includes('Content-Type: image/png') && body.includes('\x89PNG'),
    body.slice(0, 400));
  check('signed out, no Authorization is sent', got !== undefined && got.auth === '');
  check('the page raised no errors', errors.length === 0, errors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
}
await browser.close();
await app.stop();
server.close();
if (failed === 0) fs.rmSync(top, { recursive: true, force: true });
else console.log(`# kept ${top} for a look`);
console.log(`${failed === 0 ? 'ok' : 'FAILED'}: feedback walk, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
