// The world a browser walk with the real claude program runs in: a temporary home and repository,
// the scripted model provider, the program, and a page on the board of a project made with the
// page's own form; and its end. The agent walk and the slices walk share it.
import fs from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { endEverythingIn, environmentFor, makeWorld, scripts } from '../../e2e/agent_env.mjs';
import { startFakeModel } from '../../e2e/fake_model/fake_model.mjs';
import { openBrowser, startProgram } from './harness.mjs';

/** Checks that print TAP-like lines and count their failures. */
export function checks() {
  const c = {
    failed: 0,
    check(name, ok, detail = '') {
      if (!ok) c.failed++;
      console.log(`${ok ? 'ok' : 'not ok'} - ${name}${!ok && detail ? `: ${detail}` : ''}`);
    },
  };
  return c;
}

/**
 * The world, with `page` on the board of the project `name` (`key`) over the world's repository;
 * `scenario` sets claude's environment as the end-to-end runs do for it; `oneShot` and `judge` answer
 * the application's own model and judgement requests (see the fake model).
 */
export async function openWalk({ chromium, program, prefix, name, key, initScript, scenario = 'default', oneShot = null, judge = null }) {
  const top = fs.mkdtempSync(join(os.homedir(), prefix));
  const model = await startFakeModel({ scripts, logFile: join(top, 'model.jsonl'), oneShot, judge });
  const { home, repo } = makeWorld(top);
  const env = environmentFor('claude', model, home, scenario);
  // The judgement service is the same loopback server.
  if (judge) env.REVADORE_BASE_URL = `http://127.0.0.1:${model.port}`;
  const dataDir = join(top, 'data');
  const world = { top, model, home, repo, env, dataDir, pageErrors: [] };
  world.app = await startProgram(program, { dataDir, env });
  world.browser = await openBrowser(chromium);
  try {
    world.page = await (await world.browser.newContext({ viewport: { width: 1400, height: 1000 } })).newPage();
    world.page.on('pageerror', (e) => world.pageErrors.push(String(e)));
    if (initScript) await world.page.addInitScript(initScript);
    await world.page.goto(world.app.launchUrl, { waitUntil: 'load' });
    await world.page.waitForSelector('.create-project', { timeout: 15_000 });
    await world.page.fill('.create-project input >> nth=0', name);
    await world.page.fill('.create-project input >> nth=1', key);
    await world.page.fill('.create-project textarea', repo);
    await world.page.click('.create-project button[type=submit]');
    await world.page.waitForSelector('.board[data-board-ready]', { timeout: 15_000 });
  } catch (e) {
    await closeWalk(world, 1);
    throw e;
  }
  return world;
}

/** Ends the world; its folder is kept, with the end of the program's log, when a check failed. */
export async function closeWalk(world, failed) {
  await world.browser.close();
  await world.app.stop();
  await world.model.close();
  endEverythingIn(world.top);
  if (failed === 0) fs.rmSync(world.top, { recursive: true, force: true });
  else console.log(`# kept ${world.top} for a look\n${world.app.log().slice(-2000)}`);
}
