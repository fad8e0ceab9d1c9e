// The feedback dialog through the real program: opened from the Help menu's "Send Feedback…", its
// context read from the program, a capture of the page's own view taken in the page and checked by
// the program, and the report sent to a stand-in feedback server on loopback (signed out, through
// CALVORINE_FEEDBACK_URL), which must receive the report and one PNG part.
//
//   node ui/e2e/feedback-walk.mjs      (CALVORINE_BIN, CHROMIUM_PATH and E2E_OUT override the defaults)
import http from 'node:http';
import { join } from 'node:path';
import { openAppPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const { chromium, program } = requirements();
const out = outputDir();
let failed = 0;
const check = (what, ok, detail = '') => {
  if (!ok) failed++;
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${ok || !detail ? '' : ` — ${detail}`}`);
};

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

const app = await startProgram(program);
const browser = await openBrowser(chromium);
const errors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, errors);
  await page.locator('.menubar-title', { hasText: /^Help$/ }).click();
  await page.locator('[data-menu-id="send-feedback"]').click();
  const dialog = page.locator('.feedback-dialog');
  check('"Send Feedback…" in the Help menu opens the dialog', await dialog.waitFor({ timeout: 10_000 }).then(() => true, () => false));
  const context = dialog.locator('li', { hasText: 'Sent anonymously' });
  check('the dialog says the report goes out anonymously', await context.waitFor({ timeout: 10_000 }).then(() => true, () => false));
  check('the dialog names the system from os-release', (await dialog.textContent()).includes(' on '), await dialog.textContent());

  await dialog.locator('input[aria-label="Report title"]').fill('  The board jumps  ');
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
console.log(`${failed === 0 ? 'ok' : 'FAILED'}: feedback walk, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
