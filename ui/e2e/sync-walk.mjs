// Two programs on two data folders, each signed in to the fake cloud service: the first binds a
// project through its settings (a new cloud project) and invites the second's account there, the
// second pastes the invite link into its account settings, looks at it and accepts it: the
// board's sync indicator says "Synced", a task made on the first shows on the second's board, and
// with the service stopped the first says "Offline" while it keeps working, its change counted
// as waiting; a refused numbering fails sync, in a sentence on the board (laid out at 390 px too)
// and in the project's settings; stopping sync here gives the waiting numbers. Screenshots at 1440 px.
//
//   node ui/e2e/sync-walk.mjs   (CALVORINE_BIN, CALVORINE_FAKE_CLOUD, CHROMIUM_PATH and E2E_OUT override the defaults)
import fs from 'node:fs';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { mustInvoke, openAppPage, openBrowser, openSecondPage, outputDir, requirements, startFakeCloud, startProgram } from './harness.mjs';
import { clickAndAwait } from './tools-walk.mjs';
import { checks } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const fakeCloud = process.env.CALVORINE_FAKE_CLOUD ?? join(dirname(program), 'calvorine_fake_cloud');
if (!fs.existsSync(fakeCloud)) {
  console.error(`cannot run the sync walk: no fake cloud service at ${fakeCloud}`);
  process.exit(2);
}
const out = outputDir();
const tally = checks();
const { check } = tally;

async function cloudCall(url, path, { token = null, body = undefined } = {}) {
  const res = await fetch(url + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path} answered ${res.status}: ${await res.text()}`);
  return res.json();
}

/**
 * A program on a data folder of its own, signed in to the fake service, with one project bound
 * through its settings page: "Sync with the cloud" with the given cloud project id (blank makes a
 * new cloud project). Resolves with the program, its project and the cloud project it is bound to.
 */
async function boundProgram(browser, top, name, cloud, cloudProjectId) {
  const dataDir = join(top, name);
  fs.mkdirSync(dataDir, { recursive: true });
  const app = await startProgram(program, { dataDir });
  try {
    const page = await openAppPage(browser, app.launchUrl, errors);
    await mustInvoke(page, 'account_login', { serverUrl: cloud.url, email: 'owner@example.com', password: 'secret' });
    const made = await mustInvoke(page, 'create_project', { name: 'Shared', key: 'SHR', repoPaths: [] });
    await page.evaluate((id) => (location.hash = `#/p/${id}/settings`), made.id);
    const section = page.locator('section.cloud-sync');
    await section.locator('.cloud-binding').waitFor({ timeout: 15_000 });
    await section.getByLabel('Cloud project id').fill(cloudProjectId);
    await section.locator('[data-command="enable_cloud_sync"] button').click();
    await page.waitForFunction(() => /^Synced with cloud project /.test(document.querySelector('section.cloud-sync .cloud-binding')?.textContent ?? ''), null, { timeout: 15_000 });
    await page.screenshot({ path: join(out, `sync-bound-${name}-1440.png`) });
    const binding = await mustInvoke(page, 'get_cloud_binding', { projectId: made.id });
    return { app, page, projectId: made.id, dataDir, cloudProjectId: binding.cloudProjectId };
  } catch (e) {
    await app.stop();
    throw e;
  }
}

/**
 * A second program signed in as the guest, joining the first's cloud project by an invite link: the
 * first's "Invite" section makes the link, the second's account settings take it pasted, preview it
 * and accept it. Resolves as `boundProgram` does.
 */
async function joinedProgram(browser, top, name, cloud, owner) {
  const invites = owner.page.locator('section.cloud-sync .cloud-invites');
  await invites.getByLabel('Email to invite').fill('guest@example.com');
  await invites.locator('[data-command="project_invite_create"] button').click();
  const linkBox = invites.getByLabel('Invite link');
  await linkBox.waitFor({ timeout: 15_000 });
  const link = await linkBox.inputValue();
  check('the invite link is a join link', link.startsWith('calvorine://join?token='), link);
  await owner.page.screenshot({ path: join(out, 'sync-invited-1440.png') });

  const dataDir = join(top, name);
  fs.mkdirSync(dataDir, { recursive: true });
  const app = await startProgram(program, { dataDir });
  try {
    const page = await openAppPage(browser, app.launchUrl, errors);
    await mustInvoke(page, 'account_login', { serverUrl: cloud.url, email: 'guest@example.com', password: 'secret' });
    await page.evaluate(() => (location.hash = '#/settings'));
    const accept = page.locator('.accept-invite');
    await accept.getByLabel('Invite link').fill(link);
    await accept.locator('[data-command="preview_invite"] button').click();
    const acceptButton = accept.locator('.invite-preview [data-command="accept_invite"] button');
    await acceptButton.waitFor({ timeout: 15_000 });
    await page.screenshot({ path: join(out, `sync-preview-${name}-1440.png`) });
    await acceptButton.click();
    await page.waitForFunction(() => /is synced with cloud project/.test(document.querySelector('.accept-invite')?.textContent ?? ''), null, { timeout: 15_000 });
    const projects = await mustInvoke(page, 'list_projects', {});
    let joined = null;
    for (const p of projects) {
      const binding = await mustInvoke(page, 'get_cloud_binding', { projectId: p.id });
      if (binding) joined = { projectId: p.id, cloudProjectId: binding.cloudProjectId };
    }
    if (!joined) throw new Error('no project of the second program is bound after accepting');
    return { app, page, dataDir, ...joined };
  } catch (e) {
    await app.stop();
    throw e;
  }
}

const top = fs.mkdtempSync(join(os.homedir(), 'calvorine-sync-walk-'));
const errors = [];
let cloud = await startFakeCloud(fakeCloud);
let a = null;
let b = null;
let browser = null;
try {
  // The service's user, with the password "secret"; the first program makes the cloud project, the second joins it.
  await cloudCall(cloud.url, '/__control/token', { body: { email: 'owner@example.com', ttlMs: 3_600_000 } });
  await cloudCall(cloud.url, '/__control/token', { body: { email: 'guest@example.com', ttlMs: 3_600_000 } });
  browser = await openBrowser(chromium);
  a = await boundProgram(browser, top, 'a', cloud, '');
  b = await joinedProgram(browser, top, 'b', cloud, a);
  check('both programs are bound to one cloud project', a.cloudProjectId === b.cloudProjectId, `${a.cloudProjectId} ${b.cloudProjectId}`);
  const [pageA, pageB] = [a.page, b.page];
  for (const [page, who] of [[pageA, a], [pageB, b]]) {
    await page.evaluate((id) => (location.hash = `#/p/${id}`), who.projectId);
    await page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  }
  const indicator = (page) => page.locator('.sync-indicator .sync-text');
  const says = async (page, pattern, timeout = 15_000) => {
    try {
      await page.waitForFunction(
        (re) => new RegExp(re).test(document.querySelector('.sync-indicator .sync-text')?.textContent ?? ''),
        pattern.source,
        { timeout },
      );
      return true;
    } catch {
      return false;
    }
  };

  check('the first program says it is synced', await says(pageA, /^Synced/), await indicator(pageA).textContent().catch(() => 'no indicator'));
  check('the second program says it is synced', await says(pageB, /^Synced/), await indicator(pageB).textContent().catch(() => 'no indicator'));
  await pageA.screenshot({ path: join(out, 'sync-synced-1440.png') });

  // A task made on the first reaches the second's board.
  const made = await mustInvoke(pageA, 'create_task', { projectId: a.projectId, title: 'Made on the first machine' });
  await pageA.click('.sync-indicator .sync-now').catch(() => {});
  await mustInvoke(pageB, 'force_sync', { projectId: b.projectId });
  let arrived = false;
  const deadline = Date.now() + 20_000;
  while (!arrived && Date.now() < deadline) {
    await mustInvoke(pageB, 'force_sync', { projectId: b.projectId });
    arrived = (await pageB.locator('text=Made on the first machine').count()) > 0;
    if (!arrived) await new Promise((r) => setTimeout(r, 500));
  }
  check('the task made on the first program shows on the second', arrived, made.id);
  await pageB.screenshot({ path: join(out, 'sync-second-1440.png') });

  // The second's settings take the cloud key: the act says the project is synced, which holds
  // only until the status says otherwise.
  await pageB.evaluate((id) => (location.hash = `#/p/${id}/settings`), b.projectId);
  const sectionB = pageB.locator('section.cloud-sync');
  await sectionB.locator('[data-command="adopt_cloud_key"] button').click();
  const saidSynced = await pageB
    .waitForFunction(() => /is synced with cloud project/.test(document.querySelector('section.cloud-sync [data-command="adopt_cloud_key"]')?.textContent ?? ''), null, { timeout: 15_000 })
    .then(() => true, () => false);
  check('taking the cloud key says the project is synced with its cloud project', saidSynced, (await sectionB.textContent().catch(() => '')) ?? '');

  // The service refuses to number the next task: the header says so in a sentence, the engine's
  // own text one click away, and the task's number shows it still waits for one, saying so.
  const faulted = await fetch(`${cloud.url}/__control/fault`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ mode: 'status', status: 404, body: '{"error": "not found"}', path: `/projects/${a.cloudProjectId}/numbers/allocate`, count: 1000 }),
  });
  if (!faulted.ok) throw new Error(`the fake would not take the fault: ${faulted.status}`);
  const unnumbered = await mustInvoke(pageA, 'create_task', { projectId: a.projectId, title: 'Waits for its number' });
  await pageA.click('.sync-indicator .sync-now').catch(() => {});
  check('a refused numbering says sync failed', await says(pageA, /^Sync failed/, 30_000), await indicator(pageA).textContent().catch(() => 'no indicator'));
  const failedWords = await pageA.locator('.sync-indicator .sync-detail').textContent().catch(() => '');
  check(
    "the header says what failed in a person's words, not the service's body",
    /^Sync failed: The server does not know what was asked for/.test(failedWords) && !/allocate_number|server returned|\{/.test(failedWords),
    failedWords,
  );
  await pageA.locator('.sync-indicator .sync-raw summary').click().catch(() => {});
  const failedRaw = await pageA.locator('.sync-indicator .sync-raw code').textContent().catch(() => '');
  check("the engine's own text is under Details", /server returned 404/.test(failedRaw), failedRaw);
  const pendingCard = pageA.locator(`[data-task-id="${unnumbered.id}"] .task-number`).first();
  const pendingName = (await pendingCard.textContent().catch(() => '')) ?? '';
  const pendingTitle = (await pendingCard.getAttribute('title').catch(() => '')) ?? '';
  check(
    'a number still waiting for the cloud is marked and says what the mark means',
    /^SHR-\d+\*$/.test(pendingName.trim()) && /not final|until .*cloud/i.test(pendingTitle),
    `${pendingName} | ${pendingTitle}`,
  );
  await pageA.screenshot({ path: join(out, 'sync-failed-1440.png') });

  // At 390 px the reason wraps under the status at the header's width, and "Sync now" stays on the page.
  await pageA.setViewportSize({ width: 390, height: 900 });
  const laidOut = () =>
    pageA.evaluate(() => {
      const box = (sel) => document.querySelector(sel)?.getBoundingClientRect() ?? null;
      const [now, detail, status, header] = ['.sync-indicator .sync-now', '.sync-indicator .sync-detail', '.sync-indicator .sync-text', '.board-header'].map(box);
      const state = document.querySelector('.sync-indicator')?.getAttribute('data-sync');
      if (!now || !detail || !status || !header) return { state, missing: true };
      return { state, width: innerWidth, nowLeft: now.left, nowRight: now.right, detailWidth: detail.width, detailTop: detail.top, statusBottom: status.bottom, headerWidth: header.width };
    });
  let geometry = await laidOut();
  for (const end = Date.now() + 15_000; geometry.state !== 'error' && Date.now() < end; ) {
    await pageA.waitForFunction(() => document.querySelector('.sync-indicator')?.getAttribute('data-sync') === 'error', null, { timeout: 15_000 }).catch(() => {});
    geometry = await laidOut();
  }
  check(
    'at 390 px "Sync now" stays on the page and the reason runs under the status at the header\'s width',
    !geometry.missing && geometry.nowLeft >= 0 && geometry.nowRight <= geometry.width && geometry.detailTop >= geometry.statusBottom - 1 && geometry.detailWidth >= geometry.headerWidth * 0.8,
    JSON.stringify(geometry),
  );
  await pageA.screenshot({ path: join(out, 'sync-failed-390.png') });
  await pageA.setViewportSize({ width: 1440, height: 900 });

  // The project's settings say what the board says, not "Synced".
  await pageA.evaluate((id) => (location.hash = `#/p/${id}/settings`), a.projectId);
  const bindingLine = pageA.locator('section.cloud-sync .cloud-binding');
  const settingsSay = await pageA
    .waitForFunction(() => /Sync failed: The server does not know/.test(document.querySelector('section.cloud-sync .cloud-binding')?.textContent ?? ''), null, { timeout: 15_000 })
    .then(() => true, () => false);
  const settingsLine = (await bindingLine.textContent().catch(() => '')) ?? '';
  check('with sync failing, Project Settings says it failed, as the board does', settingsSay && !/^Synced/.test(settingsLine), settingsLine);
  await pageA.evaluate((id) => (location.hash = `#/p/${id}`), a.projectId);
  await pageA.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });

  // The second's push is refused too: its settings say sync failed, and the act's earlier "is
  // synced" is gone with the status that held it.
  await mustInvoke(pageB, 'create_task', { projectId: b.projectId, title: 'Waits on the second machine' });
  await mustInvoke(pageB, 'force_sync', { projectId: b.projectId });
  const failedB = await pageB
    .waitForFunction(() => /Sync failed: /.test(document.querySelector('section.cloud-sync .cloud-binding')?.textContent ?? ''), null, { timeout: 30_000 })
    .then(() => true, () => false);
  const boxB = (await sectionB.textContent().catch(() => '')) ?? '';
  check('after a refused push the settings say sync failed and no longer that it is synced', failedB && !/is synced with cloud project/.test(boxB), boxB);
  await pageB.screenshot({ path: join(out, 'sync-failed-settings-1440.png') });
  await b.app.stop();
  b = null;

  // The token and its renewal both refused: no renewal is promised, the board and the settings ask
  // the person to sign in again, and the account says it cannot renew.
  const fault = async (body) => {
    const r = await fetch(`${cloud.url}/__control/fault`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ mode: 'status', ...body }) });
    if (!r.ok) throw new Error(`the fake would not take the fault: ${r.status}`);
  };
  await fault({ status: 401, body: '{"error": "token expired"}', path: '/projects/', count: 1_000_000 });
  await fault({ status: 401, body: '{"error": "the refresh token is not valid"}', path: '/auth/refresh', count: 1 });
  const settingsTab = await openSecondPage(pageA.context(), pageA, a.app.baseUrl, `/p/${a.projectId}/settings`);
  settingsTab.on('pageerror', (e) => errors.push(String(e)));
  await settingsTab.locator('section.cloud-sync .cloud-binding').waitFor({ timeout: 15_000 });
  await pageA.click('.sync-indicator .sync-now');
  const statusOf = () => mustInvoke(pageA, 'get_sync_status', { projectId: a.projectId });
  const until = async (ok, timeout = 30_000) => {
    let last = null;
    for (const end = Date.now() + timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 250))) {
      last = await statusOf();
      if (ok(last)) return { met: true, last };
    }
    return { met: false, last };
  };
  const noRenewal = await until((s) => s.status === 'unauthorized' && s.retryAt === undefined && s.message === undefined);
  check('with the renewal refused too, the status holds no time of a next renewal', noRenewal.met, JSON.stringify(noRenewal.last));
  const account = await mustInvoke(pageA, 'get_account', {});
  check('the account says it cannot renew', account?.canRenew === false, JSON.stringify(account));
  const signIn = /^Sync paused: the server rejected our token\. Sign in to your Calvorine account again\.$/;
  const boardSays = await pageA
    .waitForFunction((re) => new RegExp(re).test(document.querySelector('.sync-indicator .sync-detail')?.textContent ?? ''), signIn.source, { timeout: 15_000 })
    .then(() => true, () => false);
  check('the board asks to sign in again and counts down to nothing', boardSays, (await pageA.locator('.sync-indicator .sync-detail').textContent().catch(() => '')) ?? '');
  const settingsSayIt = await settingsTab
    .waitForFunction(() => /Sign in to your Calvorine account again\.$/.test(document.querySelector('section.cloud-sync .cloud-binding')?.textContent ?? ''), null, { timeout: 15_000 })
    .then(() => true, () => false);
  const settingsText = (await settingsTab.locator('section.cloud-sync .cloud-binding').textContent().catch(() => '')) ?? '';
  check('Project Settings asks the same, with no renewal promised', settingsSayIt && !/Renewing/.test(settingsText), settingsText);
  await pageA.screenshot({ path: join(out, 'sync-sign-in-again-1440.png') });

  // Signed in again while the renewal fails for a while: the board and the settings, each in its
  // own tab, count down to the next renewal from the same reading, as the clock goes.
  await fault({ status: 500, body: '{"error": "down for a moment"}', path: '/auth/refresh', count: 1_000_000 });
  await mustInvoke(pageA, 'account_login', { serverUrl: cloud.url, email: 'owner@example.com', password: 'secret' });
  const renewing = await until((s) => s.status === 'unauthorized' && typeof s.retryAt === 'number' && s.retryAt - Date.now() > 15_000);
  check('with the renewal failing for a while, the status says when it is tried again', renewing.met, JSON.stringify(renewing.last));
  for (const [page, selector] of [[pageA, '.sync-indicator .sync-detail'], [settingsTab, 'section.cloud-sync .cloud-binding']]) {
    await page.waitForFunction((sel) => /Renewing it again in \d+ s;/.test(document.querySelector(sel)?.textContent ?? ''), selector, { timeout: 15_000 }).catch(() => {});
  }
  const shownAt = (page, selector) =>
    page.evaluate((sel) => ({ at: Date.now(), text: document.querySelector(sel)?.textContent ?? '' }), selector);
  const samples = [];
  for (let i = 0; i < 9 && renewing.met; i++) {
    const board = await shownAt(pageA, '.sync-indicator .sync-detail');
    const settings = await shownAt(settingsTab, 'section.cloud-sync .cloud-binding');
    const { retryAt } = await statusOf();
    samples.push({ retryAt, board, settings });
    await new Promise((r) => setTimeout(r, 700));
  }
  // Each reading is the seconds left from the status's one time at the moment it was read (one
  // second either way, for a count read at its turn); one redrawn only at its poll lags by up to three.
  const off = (retryAt, { at, text }) => {
    const n = /Renewing it again in (\d+) s;/.exec(text);
    return n ? Math.abs(Number(n[1]) - Math.ceil((retryAt - at) / 1000)) : Infinity;
  };
  check(
    'the board and the settings count down from the same time, as the clock goes',
    samples.length === 9 && samples.every((s) => off(s.retryAt, s.board) <= 1 && off(s.retryAt, s.settings) <= 1),
    JSON.stringify(samples.map((s) => [s.retryAt, s.board.at, s.board.text.replace(/^.*Renewing/, ''), s.settings.at, s.settings.text.replace(/^.*Renewing/, '')])),
  );
  await settingsTab.close();

  // The service goes away: the first keeps working and says so, its change counted as waiting.
  await cloud.stop();
  cloud = null;
  await mustInvoke(pageA, 'create_task', { projectId: a.projectId, title: 'Written offline' });
  await pageA.click('.sync-indicator .sync-now').catch(() => {});
  check('the first program says it is offline', await says(pageA, /^Offline/), await indicator(pageA).textContent().catch(() => 'no indicator'));
  check('the offline change is counted as waiting', await says(pageA, /Offline · \d+ changes? to push/), await indicator(pageA).textContent().catch(() => ''));
  const status = await mustInvoke(pageA, 'get_sync_status', { projectId: a.projectId });
  check('get_sync_status answers offline', status?.status === 'offline', JSON.stringify(status));
  await pageA.screenshot({ path: join(out, 'sync-offline-1440.png') });

  // Sync stopped on this machine: the numbers that waited for the cloud are given here, kept as
  // they were shown, and the next task numbers on after them.
  const waiting = (await mustInvoke(pageA, 'list_tasks', { projectId: a.projectId })).filter((t) => t.numberPending);
  await pageA.evaluate((id) => (location.hash = `#/p/${id}/settings`), a.projectId);
  const stop = pageA.locator('section.cloud-sync [data-command="disable_cloud_sync"]');
  await stop.locator('.act-row > button').click();
  await clickAndAwait(stop, stop.locator('.act-confirm button', { hasText: 'Yes' }));
  const after = await mustInvoke(pageA, 'list_tasks', { projectId: a.projectId });
  const kept = waiting.map((w) => after.find((t) => t.id === w.id));
  check(
    'stopping sync here gives each waiting task its number, the one it showed',
    waiting.length >= 2 && kept.every((t, i) => t && !t.numberPending && t.number === waiting[i].number),
    JSON.stringify({ waiting: waiting.map((t) => t.number), kept: kept.map((t) => t && [t.number, t.numberPending]) }),
  );
  await pageA.evaluate((id) => (location.hash = `#/p/${id}`), a.projectId);
  await pageA.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  const cardNumber = pageA.locator(`[data-task-id="${unnumbered.id}"] .task-number`).first();
  const shownName = ((await cardNumber.textContent().catch(() => '')) ?? '').trim();
  const shownTitle = (await cardNumber.getAttribute('title').catch(() => '')) ?? '';
  check('its card loses the "*" and no longer speaks of a next sync', /^SHR-\d+$/.test(shownName) && !/next sync/.test(shownTitle), `${shownName} | ${shownTitle}`);
  const next = await mustInvoke(pageA, 'create_task', { projectId: a.projectId, title: 'After sync stopped' });
  const highest = Math.max(...after.map((t) => t.number));
  check('the next task numbers on after them', next.number === highest + 1 && !next.numberPending, `${next.number} after ${highest}`);
  check('no page error', errors.length === 0, errors.join('\n'));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  if (browser) await browser.close();
  for (const p of [a, b]) if (p) await p.app.stop();
  if (cloud) await cloud.stop();
  if (tally.failed === 0) fs.rmSync(top, { recursive: true, force: true });
  else {
    console.log(`# kept ${top} for a look`);
    for (const p of [a, b]) if (p) console.log(p.app.log().slice(-1500));
  }
}
console.log(tally.failed === 0 ? '# sync walk passed' : `# sync walk: ${tally.failed} check(s) failed`);
process.exit(tally.failed === 0 ? 0 : 1);
