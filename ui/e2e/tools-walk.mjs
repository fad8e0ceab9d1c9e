// The project's Settings, Imports and Templates pages, a task's More page and the Inbox, walked in
// the real program on a project with no repository: each is reached by its "g" key, its acts
// answer beside their buttons (and what they store is read back through the commands), typed
// fields are checked as they are typed, and each page is saved at 1440 and 390 px wide and must
// not run off the narrow screen. Runs no command that would reach a tracker over the network.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeInPage } from './harness.mjs';
import { shoot } from './work-walk.mjs';

const seen = (locator, timeout = 10_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();

async function value(page, command, args) {
  const r = await invokeInPage(page, command, args);
  return r.ok ? r.value : { refused: r.value };
}

/** An act's own box by its command (the first, or the one whose button reads `label`). */
export function act(scope, command, label) {
  const all = scope.locator(`.act[data-command=${command}]`);
  return label ? all.filter({ has: scope.page().locator('.act-row > button', { hasText: label }) }) : all.first();
}

/** How many answers the page's acts have drawn. */
const answersDrawn = (page) => page.evaluate(() => Number(document.documentElement.dataset.actAnswers ?? 0));

/** Clicks an act's button and waits (20 s at most) for the answer to be drawn, or for the act to go:
 *  not for its button, which stays off when what it saves is already stored. An earlier act's count
 *  may land after the click, so the act must also have stopped running. */
export async function clickAndAwait(a, button = a.locator('.act-row > button')) {
  const page = a.page();
  const before = await answersDrawn(page);
  await button.click();
  const end = Date.now() + 20_000;
  const running = () => a.evaluateAll((shown) => shown.some((e) => e.getAttribute('aria-busy') === 'true'));
  while (((await answersDrawn(page)) <= before || (await running())) && (await a.count()) > 0 && Date.now() < end) await page.waitForTimeout(25);
}

/** Presses an act and waits until it answered: `answered` when it showed lines or a refusal. */
export async function press(scope, command, label) {
  const a = act(scope, command, label);
  await clickAndAwait(a);
  const answered = (await a.locator('.act-result, .refusal').count()) > 0;
  // Read only when shown: reading what is not there waits for it.
  return { answered, refused: (await a.locator('.refusal').count()) > 0, said: answered ? await text(a.locator('.act-result, .refusal')) : '' };
}

export async function keys(page, ...pressed) {
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  for (const k of pressed) await page.keyboard.press(k);
}

export async function toolViews({ page, out, check, projectId, taskId }) {
  const p = encodeURIComponent(projectId);
  const t = encodeURIComponent(taskId);

  // ---- A label's description, agent briefing and deletion, in the board's label manager --------
  await page.evaluate((h) => (location.hash = h), `#/p/${p}`);
  await page.waitForSelector('.board[data-board-ready]');
  const label = await value(page, 'create_label', { projectId, name: 'walked-label', color: '#123456' });
  await page.locator('.board-header button', { hasText: 'Labels…' }).click();
  const manager = page.locator('.label-manager');
  const row = manager.locator('.label-row', { has: page.locator('input[aria-label="Name of walked-label"]') });
  await row.locator('summary').click();
  await row.locator('textarea[aria-label="Agent briefing of walked-label"]').fill('Keep the public API stable.');
  await press(row, 'set_label_agent_briefing');
  await row.locator('textarea[aria-label="Description of walked-label"]').fill('Work on the API');
  await press(row, 'describe_label');
  const labels = await value(page, 'list_labels', { projectId });
  const kept = Array.isArray(labels) ? labels.find((l) => l.id === label.id) : null;
  check(
    'Labels: a label\'s description and agent briefing are stored from its details',
    kept?.description === 'Work on the API' && kept?.agentBriefing === 'Keep the public API stable.',
    JSON.stringify(kept),
  );
  await row.locator('.act[data-command=delete_label] .act-row > button').click();
  await row.locator('.act-confirm button', { hasText: 'Yes' }).click();
  const deleted = await row.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
  const labelsLeft = await value(page, 'list_labels', { projectId });
  check('Labels: Delete asks first, then the label is gone', deleted && Array.isArray(labelsLeft) && !labelsLeft.some((l) => l.id === label.id), JSON.stringify(labelsLeft));
  await page.keyboard.press('Escape');

  // ---- Settings, reached with "g e" from the board ---------------------------------------------
  await keys(page, 'g', 'e');
  const settings = page.locator('.settings-page');
  check('"g then e" opens the project\'s Settings', await seen(settings.locator('h1', { hasText: 'Settings of' })), await page.evaluate(() => location.hash));
  const before = await value(page, 'get_project', { projectId });
  await settings.locator('input[aria-label="Project name"]').fill(`${before.name} (renamed)`);
  const renamed = await press(settings, 'rename_project');
  const after = await value(page, 'get_project', { projectId });
  check('Settings: Rename stores the new name', !renamed.refused && after.name === `${before.name} (renamed)`, JSON.stringify(after?.name) + renamed.said);
  await settings.locator('input[aria-label="Project name"]').fill(before.name);
  await press(settings, 'rename_project');

  await settings.locator('textarea[aria-label="Repositories to add"]').fill('relative/path');
  const finding = await seen(settings.locator('.repo-checks li'), 5_000);
  check(
    'Settings: a repository typed to add is checked as it is typed, and Add stays off until it is ready',
    finding && (await act(settings, 'add_project_repos').locator('.act-row > button').isDisabled()),
    await text(settings.locator('.repo-checks')),
  );
  await settings.locator('textarea[aria-label="Repositories to add"]').fill('');

  await settings.locator('input[aria-label="GitHub repository"]').fill('octo');
  const badRepo = await seen(settings.locator('.field-error', { hasText: 'owner/name' }), 3_000);
  await settings.locator('input[aria-label="GitHub repository"]').fill('octo/app');
  await press(settings, 'set_github_repo');
  const stored = await value(page, 'get_github_repo', { projectId });
  check('Settings: the GitHub repository is checked as typed and stored', badRepo && stored === 'octo/app', JSON.stringify(stored));
  // Cleared again, so nothing later reaches GitHub over the network.
  await settings.locator('input[aria-label="GitHub repository"]').fill('');
  const cleared = await press(settings, 'set_github_repo');
  const left = await value(page, 'get_github_repo', { projectId });
  check('Settings: an empty GitHub repository clears it', !cleared.refused && !left, JSON.stringify(left) + cleared.said);

  for (const command of ['measure_workspaces', 'list_uncleaned_tasks', 'preview_branch_template']) {
    const r = await press(settings, command);
    check(`Settings: ${command} answers beside its button`, r.answered, r.said);
  }
  await repositorySettings({ page, check, projectId, settings });
  await agentProgramSettings({ page, check, projectId, settings });
  // The Linear key is stored from its field and shown only as a mask, never as itself.
  const linear = settings.locator('section.linear-key');
  await linear.locator('input[aria-label="Linear API key"]').fill('lin_walk_0123456789abcdef');
  const linearSaved = await press(linear, 'set_linear_api_key', 'Save key');
  const linearKept = await value(page, 'get_linear_api_key', { projectId });
  await page.waitForTimeout(200);
  const linearLine = await text(linear.locator('.key-line'));
  const pageText = (await page.locator('body').innerText()) + (await page.locator('input[aria-label="Linear API key"]').inputValue());
  check('Settings: the Linear key is stored and shown only as a mask', !linearSaved.refused && linearKept === 'lin_walk_0123456789abcdef' && /^A key is stored: /.test(linearLine) && !pageText.includes('lin_walk_0123456789abcdef'),
    `${linearSaved.said} / ${linearLine}`);
  await linear.locator('.act[data-command=set_linear_api_key]', { has: page.locator('button', { hasText: 'Remove key' }) }).locator('.act-row > button').click();
  await linear.locator('.act-confirm button', { hasText: 'Yes' }).click();
  await page.waitForTimeout(300);
  check('Settings: Remove key asks first, then no Linear key is stored', !(await value(page, 'get_linear_api_key', { projectId })), await text(linear));
  // Transcript keeping is shown as the program holds it, with the size kept, and follows a change.
  const keptBefore = await value(page, 'get_store_transcripts', {});
  const transcripts = settings.locator('section.transcripts');
  await press(transcripts, 'set_store_transcripts', keptBefore ? 'Stop keeping them' : 'Keep transcripts');
  const keptAfter = await value(page, 'get_store_transcripts', {});
  const nowLine = transcripts.locator('.transcripts-now');
  const wantLine = keptAfter ? /^Transcripts are kept; [\d.]+ (B|KB|MB) stored now\.$/ : /^Transcripts are not kept; [\d.]+ (B|KB|MB) stored now\.$/;
  let transcriptText = '';
  for (let i = 0; i < 40 && !wantLine.test(transcriptText); i++) {
    if (i > 0) await page.waitForTimeout(100);
    transcriptText = await text(nowLine);
  }
  check('Settings: transcript keeping is said as the program holds it, with the size stored, and follows a change', keptAfter === !keptBefore && wantLine.test(transcriptText), `${keptBefore} → ${keptAfter}: ${transcriptText}`);
  await press(transcripts, 'set_store_transcripts', keptBefore ? 'Keep transcripts' : 'Stop keeping them');
  const upstreamList = await seen(settings.locator('h2', { hasText: 'Upstream projects' }).locator('xpath=..').locator('p.muted', { hasText: 'None.' }));
  check('Settings: the upstream projects are listed (none yet)', upstreamList);
  check('Settings fits at 390 px', await shoot(page, out, 'settings'));

  // ---- Templates ("g l"): one begun from empty, a task made from it, deleted ------------------
  await keys(page, 'g', 'l');
  const templates = page.locator('.templates-page');
  check('"g then l" opens the Templates', await seen(templates.locator('h1', { hasText: 'Task templates' })));
  await templates.locator('button', { hasText: 'Begin an empty template' }).click();
  const editor = templates.locator('textarea[aria-label="Template text"]');
  await editor.waitFor();
  await editor.fill(JSON.stringify({ name: 'Walked template', description: 'made by the walk', projectId, parameters: [{ name: 'topic' }], task: { title: 'Look into {{ topic }}' }, subtasks: [] }));
  await templates.locator('.template-editor').locator('.act[data-command=save_task_template] .act-row > button').click();
  const listed = await seen(templates.locator('.templates li', { hasText: 'Walked template' }));
  check('Templates: a template written in the page is saved and listed', listed, listed ? '' : await text(templates));
  const item = templates.locator('.templates li', { hasText: 'Walked template' });
  await item.locator('input[aria-label="Parameter topic"]').fill('caching');
  const made = await press(item, 'create_task_from_template');
  const tasks = await value(page, 'list_tasks', { projectId });
  check(
    'Templates: "Make the task" fills the parameter into a new task',
    made.answered && Array.isArray(tasks) && tasks.some((x) => x.title === 'Look into caching'),
    made.said,
  );
  // Edit reads the template as stored now, and the editor (closed by the save) opens on that text.
  const closedBefore = (await templates.locator('textarea[aria-label="Template text"]').count()) === 0;
  await item.locator('.act[data-command=get_task_template] .act-row > button').click();
  const reread = await seen(templates.locator('textarea[aria-label="Template text"]'));
  const editing = reread ? await templates.locator('textarea[aria-label="Template text"]').inputValue() : '';
  check('Templates: Edit opens the stored template in the editor', closedBefore && reread && editing.includes('Walked template') && editing.includes('Look into {{ topic }}'), editing.slice(0, 200));
  await item.locator('.act[data-command=delete_task_template] .act-row > button').click();
  await item.locator('.act-confirm button', { hasText: 'Yes' }).click();
  const gone = await item.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
  check('Templates: Delete asks first, then the template is gone', gone);
  check('Templates fit at 390 px', await shoot(page, out, 'templates'));

  // ---- The task's More page ("g x" with the task open) ----------------------------------------
  await value(page, 'save_agent_config', { config: { name: 'Walk task account', harness: 'claude', home: null, env: [] } });
  await page.evaluate((h) => (location.hash = h), `#/p/${p}/t/${t}`);
  await page.waitForSelector('.task-panel .title-input');
  await keys(page, 'g', 'x');
  const more = page.locator('.more-page');
  check('"g then x" opens the task\'s More page', await seen(more.locator('h2', { hasText: 'Dates and people' })), await page.evaluate(() => location.hash));
  await more.locator('input[aria-label="Start date"]').fill('2027-01-05');
  await press(more, 'set_start_date');
  await more.locator('input[aria-label="Remind days before"]').fill('two');
  const badDays = await seen(more.locator('.field-error', { hasText: 'whole number' }), 3_000);
  await more.locator('input[aria-label="Remind days before"]').fill('2');
  const reminded = await press(more, 'set_task_reminder');
  await more.locator('input[aria-label="Assignee"]').fill('sam');
  await press(more, 'set_assignee');
  const task = await value(page, 'get_task', { projectId, taskId });
  check(
    'More: the start date and assignee are stored; the reminder is stored or refused beside its button',
    task.startDate === '2027-01-05' && task.assignee === 'sam' && badDays && reminded.answered && (task.remindDaysBefore === 2 || /due/i.test(reminded.said)),
    JSON.stringify({ startDate: task.startDate, assignee: task.assignee, remind: task.remindDaysBefore, said: reminded.said }),
  );
  // A saved configuration (saved before the page opened) is offered on the task; choosing it is stored on the task.
  await more.locator('select[aria-label="Task\'s agent configuration"]').selectOption('Walk task account');
  const configured = await press(more, 'set_task_agent_config');
  const withConfig = await value(page, 'get_task', { projectId, taskId });
  check('More: the task\'s agent configuration is chosen from the saved ones and stored', !configured.refused && withConfig.agentConfig === 'Walk task account'
    && (await text(more.locator('h2', { hasText: 'Agent configuration' }).locator('xpath=..'))).includes('runs under Walk task account'), configured.said + JSON.stringify(withConfig.agentConfig));
  await more.locator('select[aria-label="Task\'s agent configuration"]').selectOption('');
  await press(more, 'set_task_agent_config');
  await value(page, 'delete_agent_config', { harness: 'claude', name: 'Walk task account' });
  const branch = await press(more, 'check_task_base_branch');
  check('More: checking the base branch answers beside its button', branch.answered, branch.said);
  // The task never ran, so there is no workspace to open: the refusal stands beside the button.
  const inEditor = await press(more, 'open_task_in_editor');
  check('More: "Open in your editor" says why a task that never started has nothing to open', inEditor.answered
    && inEditor.said.includes('This task has no workspace yet — Start it first to create its worktree'), inEditor.said);
  const copied = await press(more, 'copy_task_bundle', 'Copy as portable task');
  const bundle = (await more.locator('textarea[aria-label="Task bundle"]').inputValue().catch(() => '')) ?? '';
  check('More: "Copy as portable task" shows the bundle', copied.answered && bundle.length > 0, copied.said);
  check('More fits at 390 px', await shoot(page, out, 'task-more'));

  // ---- Imports ("g i"): the bundle pasted back makes a task; offers listed ---------------------
  await keys(page, 'g', 'i');
  const imports = page.locator('.imports-page');
  check('"g then i" opens the Imports', await seen(imports.locator('h1', { hasText: 'Imports' })));
  const count = (await value(page, 'list_tasks', { projectId })).length;
  if (bundle) {
    await imports.locator('textarea[aria-label="Task bundle to paste"]').fill(bundle);
    const pasted = await press(imports, 'paste_task_bundle');
    const now = await value(page, 'list_tasks', { projectId });
    check('Imports: a pasted bundle makes its task here', pasted.answered && Array.isArray(now) && now.length > count, `${pasted.said} (${count} → ${now.length})`);
  }
  await imports.locator('input[aria-label="GitHub issue number"]').fill('#x');
  check('Imports: an issue number is checked as it is typed', await seen(imports.locator('.field-error', { hasText: 'number' }), 3_000));
  check('Imports fit at 390 px', await shoot(page, out, 'imports'));

  // ---- The Inbox ("g u"): a draft captured and filed as a task; reminders taken ----------------
  await keys(page, 'g', 'u');
  const inbox = page.locator('.inbox-page');
  check('"g then u" opens the Inbox', await seen(inbox.locator('h1', { hasText: 'Inbox' })));
  check('Inbox: the notifications are listed (none here)', await seen(inbox.locator('p.muted', { hasText: 'No notifications.' })));
  await inbox.locator('input[aria-label="Draft title"]').fill('Drafted <idea>');
  await inbox.locator('textarea[aria-label="Draft text"]').fill('filed later');
  await press(inbox, 'capture_draft');
  const drafted = await seen(inbox.locator('.drafts li'));
  check('Inbox: a captured draft is listed', drafted);
  if (drafted) {
    const first = inbox.locator('.drafts li').first();
    await first.locator('select[aria-label="Project to file the draft in"]').selectOption(projectId);
    await act(first, 'file_draft').locator('.act-row > button').click();
    const note = await seen(inbox.locator('.draft-note', { hasText: 'was filed as' }));
    const all = await value(page, 'list_tasks', { projectId });
    check(
      'Inbox: a draft filed into a project becomes its task, and the page says which',
      note && Array.isArray(all) && all.some((x) => x.title === 'Drafted <idea>') && (await inbox.locator('.drafts li').count()) === 0,
      await text(inbox.locator('.drafts').locator('xpath=..')),
    );
  }
  const due = await press(inbox, 'take_due_reminders');
  check('Inbox: taking today\'s reminders answers beside the button', due.answered, due.said);
  check('Inbox fits at 390 px', await shoot(page, out, 'inbox'));
}

// A repository bound for a moment: its status line, read-only switch, base branch and variables,
// each read back through the commands, then unbound again so the rest of the walk has none.
// The project's agent program, model and configuration, and the machine's named configurations:
// each stored through its control and read back; put back to none after, for the walks that follow.
async function agentProgramSettings({ page, check, projectId, settings }) {
  const section = settings.locator('section.agent-programs');
  check('Settings: the agent programs of this machine are listed', await seen(section.locator('.program-row[data-harness=claude]')), await text(section));
  const before = await text(section.locator('.program-now'));
  await section.locator('select[aria-label="Project\'s agent program"]').selectOption('codex');
  const saved = await press(section, 'set_agent_harness');
  const harness = await value(page, 'get_agent_harness', { projectId });
  check('Settings: the project\'s agent program is stored and said as what tasks that name none run',
    /None chosen/.test(before) && !saved.refused && harness === 'codex' && (await text(section.locator('.program-now'))).includes('run Codex'), `${before} | ${saved.said} | ${JSON.stringify(harness)}`);
  await section.locator('input[aria-label="Project\'s agent model"]').fill(' walk-model ');
  await press(section, 'set_agent_model');
  const model = await value(page, 'get_agent_model', { projectId });
  check('Settings: the project\'s agent model is stored trimmed', model === 'walk-model' && (await text(section.locator('.model-now'))).includes('use walk-model'), JSON.stringify(model));

  const configs = section.locator('.agent-configs');
  await configs.locator('input[aria-label="Configuration name"]').fill('Walk account');
  await configs.locator('select[aria-label="Configuration\'s program"]').selectOption('codex');
  const made = await press(configs, 'save_agent_config');
  const row = configs.locator('.config-row[data-config="Walk account"]');
  check('Settings: a named configuration is saved and listed', !made.refused && (await seen(row)), made.said);
  await row.locator('input[aria-label="New name for Walk account"]').fill('Walk second');
  const renamed = await press(row, 'rename_agent_config');
  const listed = await value(page, 'list_agent_configs', {});
  check('Settings: Rename stores the configuration\'s new name', !renamed.refused && Array.isArray(listed) && listed.some((c) => c.name === 'Walk second' && c.harness === 'codex') && !listed.some((c) => c.name === 'Walk account'), JSON.stringify(listed));
  await section.locator('select[aria-label="Project\'s agent configuration"]').selectOption('Walk second');
  await press(section, 'set_agent_config');
  const chosen = await value(page, 'get_agent_config', { projectId });
  check('Settings: the project\'s configuration is chosen from those of its program', chosen === 'Walk second', JSON.stringify(chosen));
  const second = configs.locator('.config-row[data-config="Walk second"]');
  await second.locator('.act[data-command=delete_agent_config] .act-row > button').click();
  await second.locator('.act-confirm button', { hasText: 'Yes' }).click();
  const gone = await second.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
  const after = await value(page, 'get_agent_config', { projectId });
  check('Settings: Delete asks first; the configuration is gone and the project\'s choice of it cleared', gone && after === '', JSON.stringify(after));
  const skills = await press(section, 'list_skills');
  check('Settings: the program\'s skills are listed beside their button', skills.answered, skills.said);

  await section.locator('select[aria-label="Project\'s agent program"]').selectOption('');
  await press(section, 'set_agent_harness');
  const reset = await value(page, 'get_agent_harness', { projectId });
  check('Settings: the project\'s program is put back to this machine\'s default', reset === '', JSON.stringify(reset));
}

async function repositorySettings({ page, check, projectId, settings }) {
  const dir = mkdtempSync(join(tmpdir(), 'calvorine-walk-repo-'));
  const git = (...args) => execFileSync('git', ['-C', dir, ...args], { stdio: 'pipe' });
  try {
    git('init', '--quiet', '--initial-branch=main');
    writeFileSync(join(dir, 'README.md'), 'walk\n');
    git('add', 'README.md');
    git('-c', 'user.name=Walk', '-c', 'user.email=walk@example.com', 'commit', '--quiet', '-m', 'first');
    const bound = await value(page, 'add_project_repos', { projectId, repoPaths: [dir] });
    await page.reload();
    const row = settings.locator('.repo-row', { hasText: dir });
    const status = await seen(row.locator('.repo-settings p', { hasText: 'main at' }));
    check('Settings: a repository shows where it stands', status && Array.isArray(bound?.repoPaths), await text(row));
    const readOnly = await press(row, 'set_repo_read_only');
    const stored = await value(page, 'get_repo_read_only', { projectId, repoPath: dir });
    check('Settings: Make read-only stores it and says no agent must restart', stored === true && readOnly.said.includes('No running agent needs a restart'), readOnly.said);
    await row.locator(`input[aria-label="Base branch of ${dir}"]`).fill(' develop ');
    await press(row, 'set_repo_base_branch');
    const base = await value(page, 'get_repo_base_branch', { projectId, repoPath: dir });
    check('Settings: the base branch is stored trimmed', base === 'develop', JSON.stringify(base));
    await row.locator('summary', { hasText: 'Environment' }).click();
    await row.locator(`textarea[aria-label^="Environment variables of ${dir}"]`).fill('9PORT=1');
    const refused = await press(row, 'set_repo_env');
    await row.locator(`textarea[aria-label^="Environment variables of ${dir}"]`).fill('PORT=8080');
    await press(row, 'set_repo_env');
    const env = await value(page, 'get_repo_env', { projectId, repoPath: dir });
    check(
      'Settings: a variable a shell cannot use is refused beside Save, a good one stored',
      refused.refused && JSON.stringify(env) === JSON.stringify([{ name: 'PORT', value: '8080' }]),
      refused.said + JSON.stringify(env),
    );
  } finally {
    await value(page, 'remove_project_repo', { projectId, repoPath: dir });
    rmSync(dir, { recursive: true, force: true });
    await page.reload();
  }
}
