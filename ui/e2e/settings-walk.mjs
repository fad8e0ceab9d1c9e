// The settings of the whole program, walked in the real program: reached by "g S", each control
// stores what the person typed (read back through its getter), a stored key shows only as a mask
// and never as itself anywhere in the page, fields refuse what the program would not take, and the
// page is saved at 1440 and 390 px wide and must not run off the narrow screen.
import { invokeInPage } from './harness.mjs';
import { act, clickAndAwait, keys } from './tools-walk.mjs';
import { shoot } from './work-walk.mjs';
import { machineViews } from './machine-walk.mjs';

const seen = (locator, timeout = 10_000) => locator.waitFor({ timeout }).then(() => true, () => false);
export const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();

async function value(page, command, args) {
  const r = await invokeInPage(page, command, args);
  return r.ok ? r.value : { refused: r.value };
}

/** Waits until a locator's text matches, and answers the text it last had. */
export async function until(locator, pattern, timeout = 10_000) {
  const end = Date.now() + timeout;
  let last = '';
  while (Date.now() < end) {
    last = await text(locator);
    if (pattern.test(last)) return last;
    await locator.page().waitForTimeout(100);
  }
  return last;
}

/** Presses an act and waits for what it says beside itself: "Saved." or the refusal. */
async function press(scope, command, label) {
  const a = act(scope, command, label);
  await clickAndAwait(a);
  const said = a.locator('.act-result, .refusal');
  // Read only when shown: reading what is not there waits for it.
  return { refused: (await a.locator('.refusal').count()) > 0, said: (await said.count()) > 0 ? await text(said) : '' };
}

export async function appSettingsViews({ page, out, check, projectId }) {
  await page.evaluate((h) => (location.hash = h), `#/p/${encodeURIComponent(projectId)}`);
  await page.waitForSelector('.board[data-board-ready]');
  await keys(page, 'g', 'S');
  const root = page.locator('.app-settings');
  check('"g S" opens the settings of every project', (await seen(root)) && (await text(root.locator('h1'))) === 'Settings');

  // ---- The provider and its keys ----------------------------------------------------------
  await root.locator('select[aria-label="AI provider"]').selectOption('openai');
  const chose = await press(root, 'set_ai_provider');
  const nowProvider = await until(root.locator('[data-now=ai-provider]'), /OpenAI/);
  check('choosing OpenAI stores it and the page says so', !chose.refused && (await value(page, 'get_ai_provider')) === 'openai' && /OpenAI/.test(nowProvider), `${chose.said} ${nowProvider}`);

  const secret = 'sk-ant-walk-0123456789-ABCD';
  const anthropic = root.locator('.setting-key[data-provider=anthropic]');
  check('a provider without a key says so', (await until(anthropic.locator('.key-line'), /No key/)) === 'No key is stored.');
  await anthropic.locator('input[type=password]').fill(`  ${secret}  `);
  const saved = await press(anthropic, 'set_ai_api_key', 'Save key');
  const line = await until(anthropic.locator('.key-line'), /stored: /);
  const html = await page.content();
  check('a saved key is stored trimmed, shown as a mask ending in its last four, and appears nowhere else in the page',
    !saved.refused && (await value(page, 'get_ai_api_key', { provider: 'anthropic' })) === secret && line.endsWith('ABCD') &&
      !html.includes(secret.slice(0, 12)) && (await anthropic.locator('input[type=password]').inputValue()) === '',
    `${saved.said} | ${line}`);
  const openai = root.locator('.setting-key[data-provider=openai]');
  check('the other provider keeps no key', (await text(openai.locator('.key-line'))) === 'No key is stored.' && (await value(page, 'get_ai_api_key', { provider: 'openai' })) === '');

  const remove = act(anthropic, 'set_ai_api_key', 'Remove key');
  await remove.locator('.act-row > button').click();
  await remove.locator('.act-confirm button', { hasText: 'Yes' }).click();
  const removed = await until(anthropic.locator('.key-line'), /No key/);
  check('Remove key, once confirmed, leaves the provider without a key', removed === 'No key is stored.' && (await value(page, 'get_ai_api_key', { provider: 'anthropic' })) === '', removed);

  const judge = root.locator('.setting-key[data-provider=revadore]');
  check('the judgement service starts without a key', (await until(judge.locator('.key-line'), /No key/)) === 'No key is stored.' && (await value(page, 'has_revadore_api_key')) === false);
  const judgeKey = 'rv-walk-key-abcdefghij-7788';
  await judge.locator('input[type=password]').fill(judgeKey);
  await press(judge, 'set_revadore_api_key');
  const judgeLine = await until(judge.locator('.key-line'), /stored: /);
  check('the judgement key is stored and shown as a mask only',
    (await value(page, 'has_revadore_api_key')) === true && (await value(page, 'get_revadore_api_key')) === judgeKey &&
      judgeLine.endsWith('7788') && !(await page.content()).includes(judgeKey.slice(0, 10)), judgeLine);

  // ---- Counts, flags and names --------------------------------------------------------------
  const cadence = root.locator('[data-setting=set_suggestion_cadence]');
  check('the cadence starts unset', /^Not set/.test(await until(cadence.locator('.setting-now'), /Not set|Now/)));
  await cadence.locator('input').fill('soon');
  check('a cadence that is not a number is refused beside its field and cannot be sent',
    /whole number/.test(await text(cadence.locator('.field-error'))) && (await cadence.locator('.act-row > button').isDisabled()));
  await cadence.locator('input').fill('250');
  await press(cadence, 'set_suggestion_cadence');
  check('a cadence of 250 ms is stored and shown', (await value(page, 'get_suggestion_cadence')) === 250 && (await until(cadence.locator('.setting-now'), /250/)) === 'Now: 250 ms.');
  const minLen = root.locator('[data-setting=set_suggestion_min_text_len]');
  await minLen.locator('input').fill('4294967296');
  const tooBig = await cadence.page().waitForTimeout(50).then(() => minLen.locator('.act-row > button').isDisabled());
  await minLen.locator('input').fill('20');
  await press(minLen, 'set_suggestion_min_text_len');
  check('a length past 32 bits cannot be sent; 20 is stored', tooBig && (await value(page, 'get_suggestion_min_text_len')) === 20);

  await press(root, 'set_approve_cross_task_comments', 'Ask me first');
  const asked = await value(page, 'get_approve_cross_task_comments');
  await press(root, 'set_approve_cross_task_comments', 'Let them through');
  check('agents\u2019 comments on other tasks: "Ask me first" stores true and "Let them through" false',
    asked === true && (await value(page, 'get_approve_cross_task_comments')) === false);

  await root.locator('input[aria-label="Editor application"]').fill('  Cursor  ');
  await press(root, 'set_editor_app');
  check('the editor is stored trimmed', (await value(page, 'get_editor_app')) === 'Cursor');

  // The wait before a waiting agent needs you: named in the page's words, stored by the program.
  const wait = root.locator('[data-setting=set_agent_wait_attention_minutes]');
  const waitStarts = await until(wait.locator('.setting-now'), /Now/);
  await wait.locator('input').fill('0');
  const zeroRefused = /1 to 10080/.test(await text(wait.locator('.field-error'))) && (await wait.locator('.act-row > button').isDisabled());
  await wait.locator('input').fill('25');
  await press(wait, 'set_agent_wait_attention_minutes');
  check('an agent’s wait starts at 10 minutes, refuses 0, and 25 is stored and shown, with no internal name on the page',
    waitStarts === 'Now: 10 minutes.' && zeroRefused && (await value(page, 'get_agent_wait_attention_minutes')) === 25 &&
      (await until(wait.locator('.setting-now'), /25/)) === 'Now: 25 minutes.' && !(await text(root)).includes('agent_wait_attention_minutes'),
    waitStarts);

  const search = await until(root.locator('.search-status'), /\S/);
  check('the page says how task search works here', search.length > 0, search);

  // ---- One project's own ------------------------------------------------------------------
  const part = root.locator(`.setting-project[data-project="${projectId}"]`);
  await root.locator('select[aria-label="Project of these settings"]').selectOption(projectId);
  await seen(part);
  await part.locator('input[aria-label="Auto-accept threshold"]').fill('11');
  const refusedEleven = /0 to 10/.test(await text(part.locator('.field-error'))) && (await act(part, 'set_auto_accept_threshold').locator('.act-row > button').isDisabled());
  await part.locator('input[aria-label="Auto-accept threshold"]').fill('7');
  await press(part, 'set_auto_accept_threshold');
  const seven = await value(page, 'get_auto_accept_threshold', { projectId });
  const sevenShown = await until(part.locator('[data-setting=auto-accept]'), /7/);
  await part.locator('input[aria-label="Auto-accept threshold"]').fill('');
  await press(part, 'set_auto_accept_threshold');
  check('the threshold refuses 11, stores 7, and an empty field clears it',
    refusedEleven && seven === 7 && sevenShown === 'Now: 7.' && (await value(page, 'get_auto_accept_threshold', { projectId })) === null);
  // An empty terminal field says what this system then opens, not another system's program.
  const terminalWords = await text(part);
  check('the terminal field says what opens when it is empty here', /Empty: the system's default terminal \(x-terminal-emulator\)/.test(terminalWords) &&
    !/Empty: Terminal\./.test(terminalWords), terminalWords.slice(0, 400));
  await part.locator('input[aria-label="Terminal application"]').fill('iTerm');
  await press(part, 'set_terminal_app');
  check('the project\u2019s terminal is stored', (await value(page, 'get_terminal_app', { projectId })) === 'iTerm');
  check('branch names point to the project\u2019s own Settings page',
    (await part.locator(`a[href="#/p/${encodeURIComponent(projectId)}/settings"]`).count()) === 1);

  // ---- Updates: a build without a feed says so once, as the section opens -----------------
  const updates = root.locator('.updates');
  const feedKnown = await seen(root.locator('.updates[data-update-feed]'));
  const feedWords = await text(updates);
  const said = (feedWords.match(/this build has no update feed/gi) ?? []).length;
  const buttons = await updates.locator('.act[data-command^=updater_]').count();
  check('a build without an update feed says so once as Updates opens, with no updater button that cannot work',
    feedKnown && (await updates.getAttribute('data-update-feed')) === 'no' && said === 1 &&
      /^This build has no update feed: it is updated the way it was installed\.$/.test(await text(updates.locator('.update-feed-none'))) && buttons === 0,
    `${buttons} buttons: ${feedWords}`);

  const refusals = root.locator('.refusal');
  const refused = await refusals.count();
  check('no refusal on the settings page', refused === 0, refused > 0 ? await text(refusals.first()) : '');
  check('the settings page fits a 390-px screen', await shoot(page, out, 'app-settings'));
}

/**
 * The places of the last commands without one, on the quiet project: a file attached by its path
 * and read back in the page, where a task moved, the circuits' figures, and "Merge now" on a task
 * of its own (it lands nothing here, as the project has no repository, and says what came of it);
 * then what the pages say of this computer (machine-walk.mjs).
 */
export async function lastPlaces({ page, out, check, projectId, taskId }) {
  const p = encodeURIComponent(projectId);
  const { mkdtempSync, writeFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const scratch = mkdtempSync(join(tmpdir(), 'calvorine-walk-'));
  const file = join(scratch, 'walk-notes.txt');
  writeFileSync(file, 'Notes from the walk: <b>not bold</b>\n');

  await page.evaluate((h) => (location.hash = h), `#/p/${p}/t/${encodeURIComponent(taskId)}/more`);
  const more = page.locator('.more-page');
  await seen(more.locator('.attachments-more'));
  await more.locator('input[aria-label="Path of the file to attach"]').fill(file);
  const attached = await press(more, 'attach_file');
  const row = more.locator('.attachment-row', { hasText: 'walk-notes.txt' });
  const listed = await seen(row);
  const task = await value(page, 'get_task', { projectId, taskId });
  check('a file attached by its path is stored on the task and listed',
    !attached.refused && listed && (task.attachments ?? []).some((a) => a.filename === 'walk-notes.txt'), attached.said);
  if (listed) {
    await row.locator('.act[data-command=read_attachment] .act-row > button').click();
    const pre = row.locator('pre.attachment-text');
    const shown = await seen(pre);
    check('a text attachment is read in the page, as text', shown && (await text(pre)) === 'Notes from the walk: <b>not bold</b>' && (await pre.locator('b').count()) === 0);
  }
  rmSync(scratch, { recursive: true, force: true });
  const refs = await press(more, 'resolve_code_refs');
  check('checking the code references of a task that has none says so', refs.said === 'The task has no code reference.', refs.said);
  const moved = await press(more, 'task_move');
  check('"Where it moved" says the task never moved', moved.said === 'This task was never moved between projects.', moved.said);
  await more.locator('input[aria-label="Upstream task"]').fill('ZZZ-4');
  const named = await until(more.locator('.upstream-named'), /\S/);
  check('a typed reference that names no upstream task says so as it is typed', named === 'No task of an upstream project is called that.', named);
  check('the More page fits a 390-px screen', await shoot(page, out, 'more-places'));

  await page.evaluate((h) => (location.hash = h), `#/p/${p}/settings`);
  const figures = page.locator('.circuit-figures');
  const rows = figures.locator('li[data-circuit-id]');
  const some = await seen(rows.first());
  const headlines = await value(page, 'circuit_headlines', { projectId });
  check('the project\u2019s Settings list each circuit with how its runs went',
    some && Array.isArray(headlines) && (await rows.count()) === headlines.length && /Never run here\./.test(await text(rows.first())),
    `${await rows.count()} rows, ${Array.isArray(headlines) ? headlines.length : JSON.stringify(headlines)} circuits`);

  const made = await value(page, 'create_task', { projectId, title: 'Landed by the walk' });
  await page.evaluate((h) => (location.hash = h), `#/p/${p}/reviews/${encodeURIComponent(made.id)}`);
  const verdicts = page.locator('.review-task .verdicts');
  await seen(verdicts);
  const merge = act(verdicts, 'merge_task');
  check('the review with "Merge now" beside its strategy fits a 390-px screen', (await seen(merge)) && (await shoot(page, out, 'review-merge')));
  await merge.locator('.act-row > button').click();
  // The answer is caught in the page the moment it is drawn: once the task is done, the verdicts
  // take "Merge now" off the page, and its answer with it.
  await page.evaluate(() => {
    const seen = { said: '', busy: false };
    window.__mergeAnswer = seen;
    const look = () => {
      const act = document.querySelector('.review-task .verdicts .act[data-command=merge_task]');
      if (act?.getAttribute('aria-busy') === 'true') seen.busy = true;
      const words = act?.querySelector(':is(.act-result, .refusal)')?.textContent?.trim() ?? '';
      if (words && !seen.said) seen.said = words;
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await merge.locator('.act-confirm button', { hasText: 'Yes' }).click();
  await page.waitForFunction(() => window.__mergeAnswer.said !== '', null, { timeout: 60_000 }).catch(() => {});
  const { said: words, busy } = await page.evaluate(() => window.__mergeAnswer);
  const after = await value(page, 'get_task', { projectId, taskId: made.id });
  check('"Merge now" answers beside itself, in the page\u2019s words or the program\u2019s refusal, and the task is as it says',
    words.length > 0 && (/^Merged/.test(words) ? after.state === 'done' : after.state !== 'done'),
    `${words} | ${after.state} | ${busy ? 'it ran' : 'it never ran'}`);
  await machineViews({ page, check, projectId, taskId });
}
