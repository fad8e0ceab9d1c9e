// The Calvorine account on the program's Settings page, against the fake cloud service: the page
// says where tokens are kept, an account is created (its email trimmed and lower-cased), shown
// with its renewal, signed out, refused with a wrong password in the service's words, and signed
// in again; no token ever shows in the page. Then a project with a repository is bound to a new
// cloud project from its settings, one of its tasks is started on a cloud machine of the fake
// control plane from the page (the repository's main branch reaching the fake's mirror), the run
// its sandbox begins is pulled back and the page says a cloud machine took the task, its
// sandbox's state is read and its terminal joined (its prompt shown, what is typed echoed), the
// fake's agent commits to the task's branch in the mirror, the page
// fetches it, holds it for review until "Acknowledge" is pressed, and shows the cloud diff and
// spend. Screenshots at 1440 px.
//
//   node ui/e2e/account-walk.mjs   (CALVORINE_BIN, CALVORINE_FAKE_CLOUD, CHROMIUM_PATH and E2E_OUT override the defaults)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { invokeInPage, mustInvoke, openAppPage, openBrowser, outputDir, requirements, startFakeCloud, startProgram } from './harness.mjs';
import { clickAndAwait } from './tools-walk.mjs';
import { checks } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const fakeCloud = process.env.CALVORINE_FAKE_CLOUD ?? join(dirname(program), 'calvorine_fake_cloud');
if (!fs.existsSync(fakeCloud)) {
  console.error(`cannot run the account walk: no fake cloud service at ${fakeCloud}`);
  process.exit(2);
}
const out = outputDir();
const tally = checks();
const { check } = tally;

const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();
// For what may well be missing (a refusal): empty at once instead of after the locator's wait.
const textNow = async (locator) => ((await locator.count()) > 0 ? text(locator.first()) : '');

/** Fills the account form and presses its act; answers what the act said beside itself. */
async function submit(section, { server, email, password, name = null }) {
  await section.locator('input[aria-label="Server address"]').fill(server);
  await section.locator('input[aria-label="Email"]').fill(email);
  await section.locator('input[aria-label="Password"]').fill(password);
  if (name !== null) await section.locator('input[aria-label="Name (optional)"]').fill(name);
  const act = section.locator('.account-form .act').last();
  await act.locator('.act-row > button').click();
  await section.page().waitForFunction(
    () => {
      const s = document.querySelector('.cloud-account');
      return s?.dataset.signedIn === 'yes' || s?.querySelector('.account-form .refusal');
    },
    null,
    { timeout: 20_000 },
  ).catch(() => {});
  return textNow(act.locator('.refusal'));
}

/** Presses the act of `command` inside `scope` and waits for its answer; answers its lines or its refusal. */
async function press(scope, command) {
  const act = scope.locator(`.act[data-command=${command}]`).first();
  await clickAndAwait(act);
  return { lines: await act.locator('.act-result li').allTextContents(), refusal: await textNow(act.locator('.refusal')) };
}

const git = (dir, ...args) => execFileSync('git', ['-C', dir, ...args], { encoding: 'utf8' }).trim();

/** A repository with one commit on main whose mirror URLs on the fake lead to the fake's bare mirrors. */
function makeRepository(dir, cloudUrl, mirrors) {
  fs.mkdirSync(dir, { recursive: true });
  git(dir, 'init', '--quiet', '--initial-branch=main');
  git(dir, 'config', 'user.name', 'Walker');
  git(dir, 'config', 'user.email', 'walker@example.com');
  fs.writeFileSync(join(dir, 'README.md'), '# Shop\n');
  git(dir, 'add', 'README.md');
  git(dir, 'commit', '--quiet', '-m', 'Start the shop');
  git(dir, 'config', `url.${mirrors}/.insteadOf`, `${cloudUrl}/git/`);
}

const top = fs.mkdtempSync(join(os.homedir(), 'calvorine-account-walk-'));
const errors = [];
let cloud = null;
let plain = null;
let app = null;
let browser = null;
try {
  const mirrors = join(top, 'mirrors');
  cloud = await startFakeCloud(fakeCloud, ['--mirror-root', mirrors]);
  const dataDir = join(top, 'data');
  app = await startProgram(program, { dataDir, env: { ...process.env, HOME: dataDir, CALVORINE_CONTROL_PLANE_URL: cloud.url } });
  browser = await openBrowser(chromium);
  const page = await openAppPage(browser, app.launchUrl, errors);
  // The launch address works once; opened again it says where a working one comes from.
  const reopened = await page.context().newPage();
  await reopened.goto(app.launchUrl, { waitUntil: 'load' });
  const reopenedText = ((await reopened.textContent('body').catch(() => '')) ?? '').replace(/\s+/g, ' ');
  check(
    'a used launch address says to open the address the program printed, or how to get a new one',
    /used already/.test(reopenedText) && reopenedText.includes('Calvorine window main: http://') && /start it again/.test(reopenedText),
    reopenedText,
  );
  await reopened.close();
  await page.evaluate(() => (location.hash = '#/settings'));
  const section = page.locator('.cloud-account');
  await section.waitFor({ timeout: 15_000 });
  check('signed out, the page offers the sign-in form', (await section.getAttribute('data-signed-in')) === 'no' && (await section.locator('.account-form').count()) === 1);
  const storeLine = await text(section.locator('[data-credential-store]'));
  check('the page says where tokens are kept', /^(Tokens and keys are kept in|No keyring answered)/.test(storeLine), storeLine);

  // The form as a newcomer first sees it: named boxes, the chosen tab drawn as chosen, and the
  // greyed button saying why it is greyed before anything is typed.
  const form = await page.evaluate(() => {
    const root = document.querySelector('.cloud-account .account-form');
    const named = [...root.querySelectorAll('input')].map((input) => {
      const label = input.closest('label');
      const words = label ? [...label.childNodes].filter((n) => n !== input).map((n) => n.textContent).join('').trim() : '';
      const box = label?.getBoundingClientRect();
      return { aria: input.getAttribute('aria-label'), words, shown: !!box && box.height > 0 && box.width > 0 };
    });
    const look = (b) => {
      const c = getComputedStyle(b);
      return [c.borderColor, c.boxShadow, c.fontWeight, c.backgroundColor, c.color].join(' | ');
    };
    const tabs = [...root.querySelectorAll('[role=tab]')].map((b) => ({ name: b.textContent.trim(), chosen: b.getAttribute('aria-selected') === 'true', look: look(b) }));
    const submit = root.querySelector('.act:last-of-type .act-row > button');
    return { named, tabs, submitOff: submit?.disabled ?? false, why: root.querySelector('.form-problem')?.textContent.trim() ?? '' };
  });
  check(
    'each box of the sign-in form has a visible label with its name',
    form.named.length === 3 && form.named.every((n) => n.shown && n.words === n.aria),
    JSON.stringify(form.named),
  );
  const [chosenTab, otherTab] = [form.tabs.find((t) => t.chosen), form.tabs.find((t) => !t.chosen)];
  check('the chosen tab is drawn otherwise than the other', chosenTab?.name === 'Sign in' && otherTab && chosenTab.look !== otherTab.look, JSON.stringify(form.tabs));
  check('the greyed submit says why before anything is typed', form.submitOff && form.why === 'Enter the address of the Calvorine server.', JSON.stringify(form));

  // An https address on a server that speaks plain http (one that answers a TLS greeting at once
  // with a plain refusal): a sentence to act on, the client's own text a click away.
  plain = http.createServer((_, res) => res.end());
  await new Promise((done) => plain.listen(0, '127.0.0.1', done));
  const tls = await submit(section, { server: `https://127.0.0.1:${plain.address().port}`, email: 'walker@example.com', password: 'walk-pw-1' });
  const tlsDetail = await textNow(section.locator('.account-form .refusal-detail code'));
  check(
    'a secure address on a plain server is refused in a sentence that says what to check',
    /check whether its address starts with http:\/\/ or https:\/\//.test(tls) && !/OpenSSL|network error/i.test(tls),
    tls,
  );
  check("the client's own words are one click away under Details", /^network error: /i.test(tlsDetail) && (await text(section.locator('.account-form .refusal-detail summary'))) === 'Details', tlsDetail);

  await section.locator('button[role=tab]', { hasText: 'Create an account' }).click();
  check('changing the tab takes the refusal away', (await section.locator('.account-form .refusal').count()) === 0);
  const refusedShort = await (async () => {
    await section.locator('input[aria-label="Server address"]').fill(cloud.url);
    await section.locator('input[aria-label="Email"]').fill('walker@example.com');
    await section.locator('input[aria-label="Password"]').fill('pw');
    return text(section.locator('.form-problem'));
  })();
  check('a short password is caught before anything is sent', refusedShort === 'Choose a password of at least 4 characters.', refusedShort);
  const signUp = await submit(section, { server: `${cloud.url}/`, email: '  Walker@Example.com ', password: 'walk-pw-1', name: ' Walker ' });
  const lines = await text(section.locator('.account-now'));
  check('creating an account signs in and shows it', signUp === '' && (await section.getAttribute('data-signed-in')) === 'yes' && lines.includes('Signed in as Walker <walker@example.com> on ' + cloud.url + '.'), `${signUp} | ${lines}`);
  check('the session says it renews itself', lines.includes('The session renews itself before it expires.'), lines);
  await page.screenshot({ path: join(out, 'account-signed-in-1440.png') });

  const account = await invokeInPage(page, 'get_account', {});
  check('the account the page gets carries no token', account.ok && !JSON.stringify(account.value).includes('"token"'), JSON.stringify(account.value));

  await section.locator('.act[data-command=account_logout] .act-row > button').click();
  await section.locator('.act[data-command=account_logout] button', { hasText: 'Yes' }).click();
  await page.waitForFunction(() => document.querySelector('.cloud-account')?.dataset.signedIn === 'no', null, { timeout: 15_000 }).catch(() => {});
  check('signing out brings the form back', (await section.getAttribute('data-signed-in')) === 'no');
  const backOn = await textNow(section.locator('button[role=tab][aria-selected=true]'));
  const submitWord = await textNow(section.locator('.account-form .act .act-row > button'));
  check('after signing out the form comes back on signing in', backOn === 'Sign in' && submitWord === 'Sign in', `${backOn} | ${submitWord}`);

  // The service lets the account use cloud agents from its next sign-in on.
  const granted = await fetch(`${cloud.url}/__control/features`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'walker@example.com', features: ['cloud_agents'] }),
  });
  if (!granted.ok) throw new Error(`the fake would not grant cloud agents: ${granted.status}`);

  await section.locator('button[role=tab]', { hasText: 'Sign in' }).click();
  const wrong = await submit(section, { server: cloud.url, email: 'walker@example.com', password: 'not-it' });
  check('a wrong password is refused in the service\'s words', wrong === 'Incorrect email or password.', wrong);
  await section.locator('button[role=tab]', { hasText: 'Create an account' }).click();
  check("the other tab does not keep the sign-in's refusal", (await section.locator('.account-form .refusal').count()) === 0);
  await section.locator('button[role=tab]', { hasText: 'Sign in' }).click();
  const again = await submit(section, { server: cloud.url, email: 'walker@example.com', password: 'walk-pw-1' });
  check('signing in again shows the account', again === '' && (await section.getAttribute('data-signed-in')) === 'yes', again);
  const html = await page.content();
  check('no token shows anywhere in the page', !/\b(at|rt)-[0-9a-f]{32}/.test(html));
  await page.screenshot({ path: join(out, 'account-signed-in-again-1440.png') });

  // A project with a repository, bound to a new cloud project from its settings.
  const repo = join(top, 'shop');
  makeRepository(repo, cloud.url, mirrors);
  const project = await mustInvoke(page, 'create_project', { name: 'Shop', key: 'SHOP', repoPaths: [repo] });
  // Opening its board tells the project which repositories it has (the cloud start needs them);
  // the second reconcile only waits for the one the board started.
  await page.evaluate((id) => (location.hash = `#/p/${id}`), project.id);
  await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  await mustInvoke(page, 'reconcile_project', { projectId: project.id });
  await page.evaluate((id) => (location.hash = `#/p/${id}/settings`), project.id);
  const sync = page.locator('section.cloud-sync');
  await sync.locator('.cloud-binding').waitFor({ timeout: 15_000 });
  await sync.getByLabel('Cloud project id').fill('');
  await sync.locator('[data-command="enable_cloud_sync"] button').click();
  const bound = await page
    .waitForFunction(() => /^Synced with cloud project /.test(document.querySelector('section.cloud-sync .cloud-binding')?.textContent ?? ''), null, { timeout: 15_000 })
    .then(() => true, () => false);
  check('the project is bound to a new cloud project from its settings', bound, await text(sync.locator('.cloud-binding')));
  await page.screenshot({ path: join(out, 'account-project-bound-1440.png') });
  const binding = await mustInvoke(page, 'get_cloud_binding', { projectId: project.id });

  // A task started on a cloud machine from its sessions page.
  const task = await mustInvoke(page, 'create_task', { projectId: project.id, title: 'Add a greeting' });
  const taskPage = (tab) => page.evaluate(([p, t, tab]) => (location.hash = `#/p/${p}/t/${t}/${tab}`), [project.id, task.id, tab]);
  await taskPage('sessions');
  const runs = page.locator('section.cloud-runs');
  await runs.locator('.act[data-command=request_cloud_start]').waitFor({ timeout: 15_000 });
  // The start act gives way to the withdrawal once the request waits: its outcome is the run's line.
  await runs.locator('.act[data-command=request_cloud_start] .act-row > button').click();
  await page
    .waitForFunction(
      () => /^(Sent|The cloud start|A cloud machine took)/.test(document.querySelector('section.cloud-runs .cloud-start-line')?.textContent ?? '') ||
        document.querySelector('section.cloud-runs .act[data-command=request_cloud_start] .refusal'),
      null,
      { timeout: 20_000 },
    )
    .catch(() => {});
  // The sandbox's agent may already have begun by now, its run pulled back with the request's push.
  const startLine = await text(runs.locator('.cloud-start-line'));
  const sent = ['Sent on a cloud machine; waiting for it to start the agent.', 'A cloud machine took the task.'].includes(startLine);
  check('the cloud start is sent to the control plane', sent, `${startLine} ${await textNow(runs.locator('.refusal'))}`);
  const taken = await page
    .waitForFunction(() => document.querySelector('section.cloud-runs .cloud-start-line')?.textContent === 'A cloud machine took the task.', null, { timeout: 15_000 })
    .then(() => true, () => false);
  check('the run the sandbox began is pulled and the page says a cloud machine took the task', taken, await textNow(runs.locator('.cloud-start-line')));
  const seeded = join(mirrors, binding?.cloudProjectId ?? '-', 'shop.git');
  const mirroredMain = fs.existsSync(seeded) ? git(seeded, 'rev-parse', 'main') : 'no mirror';
  check("the repository's main branch reached the mirror", mirroredMain === git(repo, 'rev-parse', 'main'), mirroredMain);
  await runs.locator('.cloud-sandbox').waitFor({ timeout: 15_000 });
  const running = await press(runs.locator('.cloud-sandbox'), 'cloud_session_status');
  check("the sandbox's state is shown", /^Sandbox sb-[0-9a-f]+: running$/.test(running.lines[0] ?? ''), JSON.stringify(running));
  await page.screenshot({ path: join(out, 'account-cloud-started-1440.png') });

  // The sandbox's terminal, joined on a socket of its own with the control plane's ticket.
  const joined = await press(runs.locator('.cloud-sandbox'), 'cloud_terminal_ticket');
  const rows = () => document.querySelector('[data-testid=cloud-terminal] .xterm-rows')?.textContent ?? '';
  const prompted = await page
    .waitForFunction(() => /sandbox:sb-[0-9a-f]+\$/.test(document.querySelector('[data-testid=cloud-terminal] .xterm-rows')?.textContent ?? ''), null, { timeout: 15_000 })
    .then(() => true, () => false);
  check("the sandbox's terminal shows its prompt", prompted && joined.lines[0] === 'Joined the cloud terminal.', JSON.stringify(joined));
  await page.locator('[data-testid=cloud-terminal]').click();
  await page.keyboard.type('hello');
  const echoed = await page
    .waitForFunction(() => /\$ hello/.test(document.querySelector('[data-testid=cloud-terminal] .xterm-rows')?.textContent ?? ''), null, { timeout: 10_000 })
    .then(() => true, () => false);
  check('what is typed in the terminal reaches the sandbox and comes back', echoed, await page.evaluate(rows));
  await page.screenshot({ path: join(out, 'account-cloud-terminal-1440.png') });

  // The cloud agent's commit lands on the task's branch in the mirror; the page fetches it.
  const sandboxId = (await mustInvoke(page, 'get_task', { projectId: project.id, taskId: task.id })).cloudStartRequest?.sandboxId;
  const res = await fetch(`${cloud.url}/__control/cloud-commit`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ sandboxId, path: 'GREETING.md', content: 'Hello from the cloud\n', message: 'Add a greeting', state: 'finished' }),
  });
  const pushed = await res.json();
  check('the fake agent committed to the task branch', res.ok && /^[0-9a-f]{40}$/.test(pushed.head ?? ''), JSON.stringify(pushed));
  const finished = await press(runs.locator('.cloud-sandbox'), 'cloud_session_status');
  check('the sandbox says it finished', /: finished$/.test(finished.lines[0] ?? ''), JSON.stringify(finished));
  await taskPage('more');
  await page.locator('.act[data-command=fetch_cloud_branch]').waitFor({ timeout: 15_000 });
  const fetched = await press(page, 'fetch_cloud_branch');
  const localHead = (() => {
    try {
      return git(repo, 'rev-parse', `refs/heads/${pushed.branch}`);
    } catch {
      return 'no branch';
    }
  })();
  check('fetching brings the cloud branch into the checkout', fetched.refusal === '' && localHead === pushed.head, `${JSON.stringify(fetched)} ${localHead}`);

  // The fetched work is held for review until it is acknowledged.
  await taskPage('sessions');
  const review = runs.locator('.cloud-review');
  const held = await review
    .locator('.cloud-review-list li')
    .first()
    .waitFor({ timeout: 15_000 })
    .then(() => true, () => false);
  const heldLine = await text(review.locator('.cloud-review-list'));
  check('the fetched commit waits to be read', held && heldLine === `shop: ${pushed.branch} at ${pushed.head.slice(0, 12)} is not read yet.`, heldLine);
  check('the review offers Acknowledge', (await review.locator('.act[data-command=acknowledge_cloud_review] button', { hasText: 'Acknowledge' }).count()) === 1);
  await page.screenshot({ path: join(out, 'account-cloud-review-1440.png') });
  // The act goes with the list it marked read; the review says what it did.
  await review.locator('.act[data-command=acknowledge_cloud_review] .act-row > button').click();
  const marked = await review
    .locator('.cloud-review-read')
    .waitFor({ timeout: 15_000 })
    .then(() => text(review.locator('.cloud-review-read')), () => textNow(review.locator('.refusal')));
  check('acknowledging marks it read', marked === 'Marked read.', marked);
  const cleared = (await review.locator('.cloud-review-list li').count()) === 0;
  const after = await invokeInPage(page, 'cloud_review_status', { projectId: project.id, taskId: task.id });
  check('nothing waits to be read afterwards', cleared && after.ok && Array.isArray(after.value) && after.value.length === 0, JSON.stringify(after.value));

  // The cloud diff and spend answer.
  const results = runs.locator('.cloud-results');
  const diff = await press(results, 'cloud_task_diff');
  check('the cloud diff names the changed file', diff.lines.join('|') === 'shop: 1 file changed against main', JSON.stringify(diff));
  const fileLine = await text(results.locator('.cloud-diff summary').first());
  check('the diff lists the file with its status', fileLine === 'shop: A GREETING.md', fileLine);
  await results.locator('.cloud-diff summary').first().click();
  const diffText = await text(results.locator('.cloud-diff pre').first());
  check("the file's diff shows the added line", diffText.includes('+Hello from the cloud'), diffText);
  const spend = await press(results, 'cloud_task_spend');
  check('the cloud spend is shown', spend.lines[0] === '$0.13 over 1 cloud session, 3 min of machine time, 3 model requests', JSON.stringify(spend));
  await page.screenshot({ path: join(out, 'account-cloud-diff-spend-1440.png') });
  const tokenLike = /\b(at|rt|gt)-[0-9a-f]{32}/;
  check('no token shows in the page after the cloud run', !tokenLike.test(await page.content()));
  const repoConfig = git(repo, 'config', '--list', '--show-origin');
  check("no mirror token was left in the repository's git settings", !tokenLike.test(repoConfig), repoConfig);
  check('no page error', errors.length === 0, errors.join('\n'));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  if (browser) await browser.close();
  if (app) await app.stop();
  if (cloud) await cloud.stop();
  if (plain) plain.close();
  if (tally.failed === 0) fs.rmSync(top, { recursive: true, force: true });
  else {
    console.log(`# kept ${top} for a look`);
    if (app) console.log(app.log().slice(-1500));
  }
}
console.log(tally.failed === 0 ? '# account walk passed' : `# account walk: ${tally.failed} check(s) failed`);
process.exit(tally.failed === 0 ? 0 : 1);
