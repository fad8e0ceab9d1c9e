// The House rules page through the real program, against the scripted provider on loopback: reached
// with "g" then "H", candidates derived from the review's findings, one accepted, one edited, deleted
// and put back with Undo, then dismissed, a rule written by hand, a refusal shown beside its control,
// and the repository's rules written into its CLAUDE.md. Screenshots at 1440 and 390 px.
//
//   node ui/e2e/house-rules-walk.mjs      (CALVORINE_BIN, CHROMIUM_PATH and E2E_OUT override the defaults)
import fs from 'node:fs';
import { join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { mustInvoke, outputDir, requirements } from './harness.mjs';
import { checks, closeWalk, openWalk } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const out = outputDir();
const tally = checks();
const { check } = tally;

// The world's repository folder is named "repo".
function oneShot(body) {
  if (!String(body.system ?? '').startsWith('You distill a software project')) return null;
  return {
    text: JSON.stringify({
      rules: [
        { text: 'End every text file with a newline.', repos: ['repo'], paths: ['README.md'], evidence: 'Two blockers on README.md.' },
        { text: 'Keep commit subjects under 60 characters.', repos: [], paths: [], evidence: 'Three nits, all addressed.' },
      ],
    }),
    delayMs: 500,
  };
}

const seen = (locator, timeout = 15_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();

/** Clicks the act's button (and "Yes" when it asks) and answers what it then shows. */
async function press(scope, command, { confirm = false, timeout = 20_000 } = {}) {
  const act = scope.locator(`.act[data-command=${command}]`).first();
  await act.locator('.act-row button').last().click();
  if (confirm) await act.locator('.act-confirm button.danger').click();
  const shown = act.locator('.act-result, .refusal').first();
  await shown.waitFor({ timeout }).catch(() => {});
  return text(shown);
}

async function shoot(page, name) {
  const size = page.viewportSize();
  for (const width of [1440, 390]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(out, `${name}-${width}.png`), fullPage: true });
  }
  if (size) await page.setViewportSize(size);
}

const world = await openWalk({ chromium, program, prefix: '.calvorine-rules-', name: 'Rules walk', key: 'RUL', oneShot });
const { page, pageErrors } = world;
try {
  const must = (command, args) => mustInvoke(page, command, args);
  const projectId = (await must('list_projects', {})).find((p) => p.key === 'RUL').id;
  await must('set_ai_api_key', { provider: 'anthropic', apiKey: 'sk-ant-e2e' });
  const task = await must('create_task', { projectId, title: 'Write the readme' });
  for (const body of ['README.md has no trailing newline', 'Again no newline at the end of README.md']) {
    await must('add_review_comment', { projectId, taskId: task.id, body, file: 'README.md', severity: 'blocker', kind: 'change' });
  }

  // By keyboard from the board.
  await page.locator('body').click();
  await page.keyboard.press('g');
  await page.keyboard.press('Shift+H');
  const view = page.locator('.house-rules-page');
  check('"g" then "H" opens the House rules page', await seen(view), page.url());

  const derived = await press(view, 'derive_house_rules');
  check('"Derive house rules" says what it read', derived.includes('Read 2 review findings and 0 failing checks.'), derived);
  const candidates = view.locator('section[data-status=candidate] .house-rule');
  await candidates.nth(1).waitFor({ timeout: 10_000 }).catch(() => {});
  check('both candidates are listed', (await candidates.count()) === 2, String(await candidates.count()));
  const first = view.locator('.house-rule', { hasText: 'End every text file with a newline.' });
  check('a candidate shows its scope and why', (await text(first)).includes('In repo, under README.md') && (await text(first)).includes('Why: Two blockers on README.md.'), await text(first));
  await shoot(page, 'house-rules-candidates');

  await first.locator('.act[data-command=upsert_house_rule] button', { hasText: /^Accept$/ }).click();
  const acceptedRule = view.locator('section[data-status=accepted] .house-rule', { hasText: 'End every text file with a newline.' });
  check('an accepted rule moves to Accepted', await seen(acceptedRule));

  // Edit the other one.
  const second = view.locator('section[data-status=candidate] .house-rule').first();
  await second.locator('button', { hasText: /^Edit$/ }).click();
  await second.locator('textarea[aria-label=Rule]').fill('Keep commit subjects under 50 characters.');
  await second.locator('.rule-form .act button').click();
  const edited = view.locator('.house-rule', { hasText: 'Keep commit subjects under 50 characters.' });
  check('an edit is saved and shown', await seen(edited));

  // Delete, then Undo puts it back in its place.
  await press(edited, 'delete_house_rule', { confirm: true });
  const undo = view.locator('.undo .act[data-command=restore_house_rule]');
  check('a deleted rule offers Undo', await seen(undo));
  await undo.locator('button').click();
  check('Undo restores the rule', await seen(view.locator('.house-rule', { hasText: 'Keep commit subjects under 50 characters.' })));
  await view.locator('.house-rule', { hasText: 'Keep commit subjects under 50 characters.' }).locator('button', { hasText: /^Dismiss$/ }).click();
  check('a dismissed rule moves to Dismissed', await seen(view.locator('section[data-status=dismissed] .house-rule')));

  // A rule by hand; the same text again is refused beside the button, in the program's words.
  const form = view.locator('section', { hasText: 'Write a rule' });
  await form.locator('textarea[aria-label=Rule]').fill('Run make check before committing.');
  const added = await press(form, 'upsert_house_rule');
  check('a rule written by hand is added', added === 'Added.', added || '(nothing shown)');
  await form.locator('textarea[aria-label=Rule]').fill('run MAKE check before committing.');
  const refusal = await press(form, 'upsert_house_rule');
  check('a repeated text is refused beside its control', refusal === 'A house rule with exactly this text already exists in this project.', refusal);

  // The repository's file takes the accepted rules.
  const write = view.locator('section', { hasText: 'Write into a repository' });
  const written = await press(write, 'write_house_rules_to_repo');
  const file = fs.readFileSync(join(world.repo, 'CLAUDE.md'), 'utf8');
  check('the rules are written into CLAUDE.md', written === `Written to ${join(world.repo, 'CLAUDE.md')}.`, written);
  check('the file holds the block between its markers', file.startsWith('<!-- calvorine:house-rules start -->') &&
    file.includes('- End every text file with a newline. (applies under: README.md)') && file.includes('- Run make check before committing.') &&
    file.trimEnd().endsWith('<!-- calvorine:house-rules end -->'), file);
  check('the written rules say they live in the file', await seen(view.locator('.house-rule', { hasText: 'written into the repository' }).first()));
  await shoot(page, 'house-rules-written');

  // The review of the task lists the accepted rules its agents work under, each with its scope.
  await page.evaluate((h) => { location.hash = h; }, `#/p/${encodeURIComponent(projectId)}/reviews/${encodeURIComponent(task.id)}`);
  const onReview = page.locator('.review-task .review-house-rules');
  const reviewRule = onReview.locator('li', { hasText: 'End every text file with a newline.' });
  check('the review page lists the accepted rules with their scope, and no dismissed one',
    (await seen(reviewRule)) && (await text(reviewRule)).includes('In repo, under README.md') &&
      (await onReview.locator('li', { hasText: 'Keep commit subjects under 50 characters.' }).count()) === 0,
    await text(onReview));
  await shoot(page, 'house-rules-on-review');
  check('the page raised no errors', pageErrors.length === 0, pageErrors.join(' | '));
} catch (e) {
  check('the walk ran to its end', false, String(e?.stack ?? e));
}
await closeWalk(world, tally.failed);
console.log(`${tally.failed === 0 ? 'ok' : 'FAILED'}: house rules walk, ${tally.failed} failed`);
process.exit(tally.failed === 0 ? 0 : 1);
