// The Calvorine account on the program's Settings page, against the fake cloud service: the page
// says where tokens are kept, an account is created (its email trimmed and lower-cased), shown
// with its renewal, signed out, refused with a wrong password in the service's words, and signed
// in again; no token ever shows in the page. Screenshots at 1440 px.
//
//   node ui/e2e/account-walk.mjs   (CALVORINE_BIN, CALVORINE_FAKE_CLOUD, CHROMIUM_PATH and E2E_OUT override the defaults)
import fs from 'node:fs';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { invokeInPage, openAppPage, openBrowser, outputDir, requirements, startFakeCloud, startProgram } from './harness.mjs';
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
  return text(act.locator('.refusal'));
}

const top = fs.mkdtempSync(join(os.homedir(), 'calvorine-account-walk-'));
const errors = [];
let cloud = null;
let app = null;
let browser = null;
try {
  cloud = await startFakeCloud(fakeCloud);
  app = await startProgram(program, { dataDir: join(top, 'data') });
  browser = await openBrowser(chromium);
  const page = await openAppPage(browser, app.launchUrl, errors);
  await page.evaluate(() => (location.hash = '#/settings'));
  const section = page.locator('.cloud-account');
  await section.waitFor({ timeout: 15_000 });
  check('signed out, the page offers the sign-in form', (await section.getAttribute('data-signed-in')) === 'no' && (await section.locator('.account-form').count()) === 1);
  const storeLine = await text(section.locator('[data-credential-store]'));
  check('the page says where tokens are kept', /^(Tokens and keys are kept in|No keyring answered)/.test(storeLine), storeLine);

  await section.locator('button[role=tab]', { hasText: 'Create an account' }).click();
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

  await section.locator('button[role=tab]', { hasText: 'Sign in' }).click();
  const wrong = await submit(section, { server: cloud.url, email: 'walker@example.com', password: 'not-it' });
  check('a wrong password is refused in the service\'s words', wrong === 'Incorrect email or password.', wrong);
  const again = await submit(section, { server: cloud.url, email: 'walker@example.com', password: 'walk-pw-1' });
  check('signing in again shows the account', again === '' && (await section.getAttribute('data-signed-in')) === 'yes', again);
  const html = await page.content();
  check('no token shows anywhere in the page', !/\b(at|rt)-[0-9a-f]{32}/.test(html));
  await page.screenshot({ path: join(out, 'account-signed-in-again-1440.png') });
  check('no page error', errors.length === 0, errors.join('\n'));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
} finally {
  if (browser) await browser.close();
  if (app) await app.stop();
  if (cloud) await cloud.stop();
  if (tally.failed === 0) fs.rmSync(top, { recursive: true, force: true });
  else {
    console.log(`# kept ${top} for a look`);
    if (app) console.log(app.log().slice(-1500));
  }
}
console.log(tally.failed === 0 ? '# account walk passed' : `# account walk: ${tally.failed} check(s) failed`);
process.exit(tally.failed === 0 ? 0 : 1);
