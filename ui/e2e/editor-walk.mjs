// The in-app editor through the real program: a task whose worktree stands in its workspace is
// opened from its Workspace page, a missing language server said so through a restart, the
// person asked before the repository's own server runs, the language server's diagnostic shown
// and a definition in another file jumped to, a definition met with unsaved changes said where it
// is, a file edited and saved in CodeMirror, a change made underneath
// shown in the unedited file, one made under an edit said so and a save over it refused with the
// text kept, a new file listed as it appears, the change staged and committed from the git panel,
// the file read back at HEAD, a small dev server's page shown in the frame through the proxy, and a
// quit held by the unsaved edit until the person quits anyway; at a phone's width the editor's
// columns come one at a time.
// git itself is asked what happened on disk.
//
//   node ui/e2e/editor-walk.mjs      (CALVORINE_BIN, CHROMIUM_PATH and E2E_OUT override the defaults)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { mustInvoke, openAppPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const { chromium, program } = requirements();
const out = outputDir();
let failed = 0;
const check = (what, ok, detail = '') => {
  if (!ok) failed++;
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}${ok || !detail ? '' : ` — ${detail}`}`);
};
const seen = (locator, timeout = 15_000) => locator.waitFor({ timeout }).then(() => true, () => false);

const top = fs.mkdtempSync(join(os.tmpdir(), 'calvorine-editor-walk-'));
const git = (dir, ...args) => execFileSync('git', ['-C', dir, ...args], { encoding: 'utf8' }).trim();
const repo = join(top, 'shop');
fs.mkdirSync(repo);
git(repo, 'init', '--quiet', '--initial-branch=main');
git(repo, 'config', 'user.name', 'Walker');
git(repo, 'config', 'user.email', 'walker@example.com');
fs.writeFileSync(join(repo, 'README.md'), '# Shop\n');
fs.mkdirSync(join(repo, 'src'));
fs.writeFileSync(join(repo, 'src', 'price.ts'), 'export const price = 1;\n');
// A file with an error put in on purpose, and a use of `price` to jump from.
fs.writeFileSync(join(repo, 'src', 'probe.ts'),
  "import { price } from './price';\nexport const wrong: number = 'text';\nexport const used = price;\n");
fs.writeFileSync(join(repo, 'src', 'lib.rs'), 'pub fn one() -> u32 { 1 }\n');
fs.writeFileSync(join(repo, '.gitignore'), 'node_modules\n');
git(repo, 'add', '-A');
git(repo, 'commit', '--quiet', '-m', 'first');

const dataDir = join(top, 'data');
// The login shell as the program reads it for its language servers: a PATH with node and the
// system's folders, and no language server of its own.
const loginShell = join(top, 'login-shell');
fs.writeFileSync(loginShell, `#!/bin/sh\nprintf 'PATH=%s\\0' '${dirname(process.execPath)}:/usr/bin:/bin'\n`, { mode: 0o755 });
const app = await startProgram(program, { dataDir, env: { ...process.env, HOME: dataDir, SHELL: loginShell } });
const browser = await openBrowser(chromium);
const errors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, errors);
  const project = await mustInvoke(page, 'create_project', { name: 'Shop', key: 'SHP', repoPaths: [repo] });
  const task = await mustInvoke(page, 'create_task', { projectId: project.id, title: 'Raise the price' });
  // The worktree the task's run would have made.
  const worktree = join(dataDir, 'workspaces', task.id, 'shop');
  fs.mkdirSync(join(dataDir, 'workspaces', task.id), { recursive: true });
  git(repo, 'worktree', 'add', '--quiet', '-b', 'raise-price', worktree);
  // The project's own language server, as a project with its node_modules has one: the pinned
  // one, behind a program that leaves a mark each time it is run.
  const servers = fs.realpathSync(new URL('../../tools/typescript-language-server/node_modules', import.meta.url).pathname);
  const ranMark = join(top, 'repository-server-ran');
  fs.mkdirSync(join(worktree, 'node_modules', '.bin'), { recursive: true });
  fs.symlinkSync(join(servers, 'typescript'), join(worktree, 'node_modules', 'typescript'), 'dir');
  fs.writeFileSync(join(worktree, 'node_modules', '.bin', 'typescript-language-server'),
    `#!/bin/sh\necho "$*" >> '${ranMark}'\nexec '${fs.realpathSync(join(servers, '.bin', 'typescript-language-server'))}' "$@"\n`, { mode: 0o755 });

  await page.evaluate((hash) => (location.hash = hash), `#/p/${project.id}/t/${task.id}/workspace`);
  const entry = page.locator('a.editor-entry');
  check("the task's Workspace page offers its editor once the worktree is there", await seen(entry));
  await entry.click();
  const file = page.locator('.editor-files button[data-path="src/price.ts"]');
  check('the editor lists the worktree\'s files', await seen(file), await page.locator('main').textContent());

  // A language server that is not installed is said so, and stays said so through a restart,
  // with where a server installed since is found.
  await page.locator('.editor-files button[data-path="src/lib.rs"]').click();
  const rustLine = page.locator('.editor-code[data-path="src/lib.rs"] .editor-lsp-status');
  const missingSaid = () => seen(rustLine.filter({ hasText: 'rust-analyzer is not installed' }), 30_000);
  check('a server that is not installed is said so', await missingSaid(), await rustLine.textContent().catch(() => ''));
  check('the line says a server installed since is found after restarting Calvorine',
    ((await rustLine.textContent().catch(() => '')) ?? '').includes('A server installed since Calvorine started is found after restarting Calvorine.'));
  await rustLine.locator('button', { hasText: 'Restart' }).click({ timeout: 15_000 }).catch(() => {});
  check('after Restart the line follows the server again, not "starting" for ever', await missingSaid(), await rustLine.textContent().catch(() => ''));

  await file.click();
  const code = page.locator('.editor-code[data-path="src/price.ts"] .cm-content');
  check('the file opens in CodeMirror', await seen(code));
  // The editor is there before the file's text is read into it.
  check('its text is the file\'s', await seen(code.filter({ hasText: 'export const price = 1;' }), 30_000),
    await code.textContent().catch(() => ''));

  // The repository brings its own language server: the person is asked before any of it runs.
  const asking = page.locator('.editor-code[data-path="src/price.ts"] .editor-lsp-status[data-status="asking"]');
  const wasAsked = await seen(asking, 30_000);
  check("the person is asked before the repository's own server runs", wasAsked,
    await page.locator('.editor-lsp-status').textContent().catch(() => ''));
  check('the question names what would run', wasAsked && (await asking.textContent()).includes('node_modules/.bin/typescript-language-server'));
  check("nothing of the repository ran before the answer, not even its --version", !fs.existsSync(ranMark));
  if (wasAsked) await asking.locator('button', { hasText: "Run the repository's own" }).click();

  // The language server: its diagnostic on the wrong line, and F12 on `price` opening its definition.
  await page.locator('.editor-files button[data-path="src/probe.ts"]').click();
  const probe = page.locator('.editor-code[data-path="src/probe.ts"] .cm-content');
  check('another file of the worktree opens', await seen(probe));
  const mark = page.locator('.editor-code[data-path="src/probe.ts"] .cm-lintRange-error');
  check('the language server marks the error', await seen(mark, 60_000) && (await mark.first().textContent()) === 'wrong',
    await page.locator('.editor-lsp-status').textContent().catch(() => ''));
  await probe.locator('.cm-line', { hasText: 'used' }).click();
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('F12');
  check('F12 on a name opens the file of its definition', await seen(code), await page.locator('.editor-main').textContent());
  check("with the yes, the repository's own server ran", fs.existsSync(ranMark));

  // With unsaved changes F12 answers from the text as it is in the editor: a line only the editor
  // holds jumps within the file, and a definition in another file is said, the text kept.
  await page.locator('.editor-files button[data-path="src/probe.ts"]').click();
  check('the file with the use opens again', await seen(probe));
  await probe.locator('.cm-line', { hasText: 'import' }).click();
  await page.keyboard.press('Home');
  await page.keyboard.type('// two lines\n// only the editor has\n');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\nexport const again = wrong;');
  check('the edits mark it unsaved', await seen(page.locator('.editor-dirty')));
  await probe.locator('.cm-line', { hasText: 'again = wrong' }).click();
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('F12');
  const jumped = await page.waitForFunction(
    () => document.querySelector('.editor-code[data-path="src/probe.ts"] .cm-activeLine')?.textContent?.startsWith('export const wrong'),
    null, { timeout: 30_000 }).then(() => true, () => false);
  check('F12 on a name in an unsaved line goes to its definition in the edited text', jumped,
    await probe.locator('.cm-activeLine').textContent().catch(() => ''));
  await probe.locator('.cm-line', { hasText: 'used = price' }).click();
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('F12');
  const elsewhere = page.locator('.editor-definition-note');
  check('F12 to another file with unsaved changes says where the definition is', await seen(elsewhere, 30_000)
    && (await elsewhere.textContent()).startsWith('Defined in src/price.ts at line 1.'), await page.locator('.editor-main').textContent());
  check('and keeps the unsaved text open', (await probe.textContent()).includes('only the editor has'));
  page.once('dialog', (d) => void d.accept());
  await file.click();
  check('the file of the definition opens once the person lets the edit go', await seen(code));

  // An edit, then a save.
  await code.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('export const tax = 2;');
  check('an edit marks the file unsaved', await seen(page.locator('.editor-dirty')));
  await page.locator('.editor-file-head button', { hasText: /^Save$/ }).click();
  check('the save says so', await seen(page.locator('.editor-save-note', { hasText: 'Saved.' })));
  const onDisk = fs.readFileSync(join(worktree, 'src', 'price.ts'), 'utf8');
  check('the file on disk holds the edit', onDisk.includes('export const tax = 2;'), onDisk);

  // Someone writes the file underneath: the unedited editor shows it, and a new file is listed.
  fs.writeFileSync(join(worktree, 'src', 'price.ts'), 'export const price = 4; // by the agent\n');
  fs.writeFileSync(join(worktree, 'src', 'tax.ts'), 'export const tax = 2;\n');
  const shownAnew = await page.waitForFunction(
    () => document.querySelector('.editor-code[data-path="src/price.ts"] .cm-content')?.textContent?.includes('price = 4'),
    null,
    { timeout: 15_000 },
  ).then(() => true, () => false);
  check('a change on disk shows in the unedited open file', shownAnew, await code.textContent());
  check('a file made on disk joins the list', await seen(page.locator('.editor-files button[data-path="src/tax.ts"]')));

  // A change underneath an edit is said, the text kept, and the save over it refused.
  await code.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' // mine');
  await seen(page.locator('.editor-dirty'));
  fs.writeFileSync(join(worktree, 'src', 'price.ts'), 'export const price = 5; // by the agent\n');
  const told = page.locator('.editor-disk-note');
  check('a change on disk under an edit is said so', await seen(told), await page.locator('.editor-main').textContent());
  check('the note says the text is kept', ((await told.textContent()) ?? '').includes('Your text is kept'));
  check('the edit is still in the editor', (await code.textContent()).includes('// mine'));
  await page.locator('.editor-file-head button', { hasText: /^Save$/ }).click();
  const refused = page.locator('.editor-save-note.error');
  check('a save over a change made underneath is refused, saying why', await seen(refused), await page.locator('.editor-main').textContent());
  check('the refusal says the text is kept', (await refused.textContent()).includes('Your text is still here'));
  check('the editor still holds the person\'s text', (await code.textContent()).includes('// mine'));
  check('the other change on disk is untouched', fs.readFileSync(join(worktree, 'src', 'price.ts'), 'utf8') === 'export const price = 5; // by the agent\n');
  await page.screenshot({ path: join(out, 'editor-refused-save.png') });

  // The git panel: the change is staged and committed.
  const unstaged = page.locator('.editor-git li[data-side="unstaged"][data-path="src/price.ts"]');
  check('the git panel lists the changed file as unstaged', await seen(unstaged), await page.locator('.editor-git').textContent());
  await unstaged.locator('button', { hasText: 'Stage' }).click();
  await page.locator('.editor-git li[data-side="untracked"][data-path="src/tax.ts"] button', { hasText: 'Stage' }).click();
  const staged = page.locator('.editor-git li[data-side="staged"][data-path="src/price.ts"]');
  check('staging moves it to the staged side', await seen(staged), await page.locator('.editor-git').textContent());
  await page.locator('.editor-commit textarea').fill('Let the agent set the price');
  await page.locator('.editor-git button', { hasText: 'Commit staged changes' }).click();
  const note = page.locator('.editor-commit-note', { hasText: 'Committed' });
  check('the commit is answered with its id and author', await seen(note), await page.locator('.editor-git').textContent());
  check('the author is the repository\'s identity', (await note.textContent()).includes('Walker <walker@example.com>'), await note.textContent());
  check('git has the commit on the task\'s branch', git(worktree, 'log', '-1', '--format=%s') === 'Let the agent set the price');
  check('and nothing is left to commit', git(worktree, 'status', '--porcelain') === '');
  check('the panel shows no changes', await seen(page.locator('.editor-git', { hasText: 'No changes.' })));

  await page.locator('.editor-compare button', { hasText: 'Show at HEAD' }).click();
  const head = page.locator('.editor-earlier-text');
  check('the file at HEAD is the committed text', await seen(head) && (await head.textContent()).includes('by the agent'));
  await page.screenshot({ path: join(out, 'editor-committed.png') });

  // At a phone's width one column at a time: the files, the code wide enough to read, then git,
  // nothing over "Open in my editor" and the commit button whole.
  await page.setViewportSize({ width: 390, height: 844 });
  const box = (selector) => page.locator(selector).first().boundingBox();
  await page.waitForFunction(() => {
    const code = document.querySelector('.editor-code');
    return code && code.getBoundingClientRect().width > 300;
  }, null, { timeout: 5_000 }).catch(() => {});
  const [files, main, gitBox, codeBox, external, commitButton] = await Promise.all([
    box('.editor-files'), box('.editor-main'), box('.editor-git'), box('.editor-code'),
    box('.editor-file-head button:has-text("Open in my editor")'), box('.editor-git button:has-text("Commit staged changes")'),
  ]);
  check('at 390 px the files, the code and git come one under the other',
    files && main && gitBox && files.y + files.height <= main.y + 1 && main.y + main.height <= gitBox.y + 1, JSON.stringify({ files, main, gitBox }));
  check('at 390 px the code column takes the width', codeBox && codeBox.width >= 300, JSON.stringify(codeBox));
  const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  check('at 390 px the git panel leaves "Open in my editor" uncovered', external && gitBox && !overlaps(external, gitBox), JSON.stringify({ external, gitBox }));
  const whole = await page.locator('.editor-git button:has-text("Commit staged changes")').evaluate((b) => b.scrollWidth <= b.clientWidth + 1);
  check('at 390 px "Commit staged changes" is whole and inside the window', commitButton && whole && commitButton.x >= 0 && commitButton.x + commitButton.width <= 390,
    JSON.stringify(commitButton));
  check('at 390 px the page does not scroll sideways', await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1));
  await page.screenshot({ path: join(out, 'editor-390.png'), fullPage: true });
  await page.setViewportSize({ width: 1440, height: 900 });

  // A dev server on this machine that refuses frames shows in the frame through the proxy.
  const devServer = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'x-frame-options': 'DENY' });
    res.end('<!doctype html><title>Shop dev</title><h1 id="dev">The shop, served at ' + req.url + '</h1>');
  });
  await new Promise((done) => devServer.listen(0, '127.0.0.1', done));
  try {
    const devUrl = `http://localhost:${devServer.address().port}/cart`;
    await page.locator('.dev-server-frame input').fill(devUrl);
    await page.locator('.dev-server-frame button', { hasText: 'Show' }).click();
    const frame = page.locator('iframe.dev-server-page');
    check('the frame is given the proxy\'s address', await seen(frame) && /^http:\/\/127\.0\.0\.1:\d+\/cart$/.test((await frame.getAttribute('src')) ?? ''), await frame.getAttribute('src'));
    const heading = page.frameLocator('iframe.dev-server-page').locator('#dev');
    check('the dev server\'s page loads in the frame', await seen(heading) && (await heading.textContent()).includes('served at /cart'), await page.locator('.dev-server-frame').textContent());
    await page.screenshot({ path: join(out, 'editor-dev-server.png') });
  } finally {
    devServer.close();
  }
  check('the page raised no errors', errors.length === 0, errors.join(' | '));

  // Another window with an unsaved edit, closed just before a quit, holds nothing: the quit names
  // only this window. A window that listens from here (this walk's own reader of its event stream)
  // hears which windows the quit names.
  const mine = await page.evaluate(() => new URLSearchParams(location.search).get('label') ?? 'main');
  const token = await page.evaluate(() => sessionStorage.getItem('calvorine_token'));
  const listener = 'main-walk-listener';
  await page.evaluate(async ({ label, mine, token }) => {
    const res = await fetch('/api/window-open/' + label, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': mine, ...(token ? { 'X-Calvorine-Token': token } : {}) }, body: '{}' });
    if (!res.ok) throw new Error(`the listener's label was refused: ${res.status}`);
  }, { label: listener, mine, token });
  const asWindow = { 'X-Calvorine-Window': listener, ...(token ? { 'X-Calvorine-Token': token } : {}) };
  // Opens the listener's stream; `next(event)` resolves with the next payload of that event.
  const openStream = async () => {
    const abort = new AbortController();
    const res = await fetch(`${app.baseUrl}/api/events?label=${listener}`, { headers: { ...asWindow, Accept: 'text/event-stream' }, signal: abort.signal });
    if (!res.ok) throw new Error(`the listener's stream was refused: ${res.status}`);
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let buffered = '';
    const waiting = [];
    const heard = [];
    (async () => {
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffered += decoder.decode(value, { stream: true });
          let cut;
          while ((cut = buffered.indexOf('\n\n')) >= 0) {
            const frame = buffered.slice(0, cut);
            buffered = buffered.slice(cut + 2);
            // Each message is one data line: {"event", "payload"}.
            const data = frame.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
            try {
              const message = JSON.parse(data);
              if (typeof message?.event === 'string') heard.push({ event: message.event, data: message.payload });
            } catch {
              // a ping or a frame of several parts
            }
          }
          for (const w of [...waiting]) {
            const i = heard.findIndex((h) => h.event === w.event);
            if (i < 0) continue;
            waiting.splice(waiting.indexOf(w), 1);
            w.done(heard.splice(i, 1)[0].data);
          }
        }
      } catch {
        // aborted
      }
    })();
    const next = (event, timeout = 15_000) =>
      new Promise((done) => {
        const i = heard.findIndex((h) => h.event === event);
        if (i >= 0) return done(heard.splice(i, 1)[0].data);
        const w = { event, done };
        waiting.push(w);
        setTimeout(() => {
          if (waiting.includes(w)) waiting.splice(waiting.indexOf(w), 1), done(null);
        }, timeout);
      });
    if ((await next('shell://window')) === null) throw new Error("the listener's stream did not open");
    return { next, close: () => abort.abort() };
  };
  const quitFromMenu = async () => {
    await page.locator('.menubar-app').click();
    await page.locator('.menubar-popup .menubar-item', { hasText: /^Quit/ }).click();
  };
  let stream = await openStream();
  // A window of its own, vouched for by this one, on the same editor.
  const secondLabel = 'main-walk-second';
  await page.evaluate(async ({ label, mine, token }) => {
    const res = await fetch('/api/window-open/' + label, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': mine, ...(token ? { 'X-Calvorine-Token': token } : {}) }, body: '{}' });
    if (!res.ok) throw new Error(`the second window's label was refused: ${res.status}`);
  }, { label: secondLabel, mine, token });
  const second = await page.context().newPage();
  const hash = new URL(page.url()).hash.replace(/^#/, '');
  await second.goto(`${app.baseUrl}/index.html?label=${secondLabel}#${hash}${token ? `&token=${token}` : ''}`, { waitUntil: 'load' });
  await second.locator('.editor-files button[data-path="README.md"]').click();
  const secondCode = second.locator('.editor-code[data-path="README.md"] .cm-content');
  await secondCode.filter({ hasText: '# Shop' }).waitFor({ timeout: 30_000 });
  await secondCode.click();
  await second.keyboard.press('Control+End');
  await second.keyboard.type('\nOnly in the closed window.');
  check('the second window\'s edit is unsaved', await seen(second.locator('.editor-dirty')));
  // Once the program has the edit, the second window holds a quit with this one.
  await quitFromMenu();
  const both = await stream.next('editor://quit-requested');
  check('a quit is held by both windows while both are open', JSON.stringify([...(both?.windows ?? [])].sort()) === JSON.stringify([mine, secondLabel].sort()), JSON.stringify(both));
  await page.locator('.quit-hold button', { hasText: 'Keep working' }).click();
  await second.close();
  await quitFromMenu();
  const named = await stream.next('editor://quit-requested');
  check('a window closed with unsaved edits just before a quit does not hold it: the quit names only this window',
    JSON.stringify(named?.windows) === JSON.stringify([mine]), JSON.stringify({ named, mine, secondLabel }));
  await page.locator('.quit-hold button', { hasText: 'Keep working' }).click();

  // A window whose stream breaks and comes back within the grace keeps its unsaved files: they hold the quit.
  const reported = await fetch(`${app.baseUrl}/ipc/editor_set_unsaved`, { method: 'POST', headers: { ...asWindow, 'Content-Type': 'application/json' }, body: '{"count":1}' });
  check("the listener's unsaved file is taken", reported.ok, String(reported.status));
  stream.close();
  stream = await openStream();
  await quitFromMenu();
  const heldBy = await stream.next('editor://quit-requested');
  check('a window that reconnected keeps its unsaved files: they still hold the quit',
    JSON.stringify([...(heldBy?.windows ?? [])].sort()) === JSON.stringify([listener, mine].sort()), JSON.stringify(heldBy));
  await page.locator('.quit-hold button', { hasText: 'Keep working' }).click();
  stream.close();

  // Quitting waits while the editor holds the unsaved edit; "Quit anyway" ends the program.
  check('the edit is still unsaved', await seen(page.locator('.editor-dirty')));
  await page.locator('.menubar-app').click();
  await page.locator('.menubar-popup .menubar-item', { hasText: /^Quit/ }).click();
  const held = page.locator('.quit-hold');
  check('a quit is held, the window told why', await seen(held) && (await held.textContent()).includes('in this window has unsaved changes'), await page.locator('body').textContent());
  check('the program still answers while the quit is held', await fetch(app.baseUrl).then(() => true, () => false));
  await held.locator('button', { hasText: 'Quit anyway' }).click();
  let gone = false;
  for (let i = 0; i < 100 && !gone; i++) {
    gone = await fetch(app.baseUrl).then(() => false, () => true);
    if (!gone) await new Promise((r) => setTimeout(r, 100));
  }
  check('"Quit anyway" ends the program', gone);
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
}
await browser.close();
await app.stop();
if (failed === 0) fs.rmSync(top, { recursive: true, force: true });
else console.log(`# kept ${top} for a look`);
console.log(`${failed === 0 ? 'ok' : 'FAILED'}: editor walk, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
