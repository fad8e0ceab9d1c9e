// Board-load measurement with 2,000 tasks: from navigation to the board's columns rendered,
// against the bare list_tasks call that feeds it; then 200 tasks changed from outside the page
// (titles, priorities and states, eight calls at a time) while the page's main thread is watched
// for tasks over 50 ms. Needs the task commands.
//
//   node e2e/bench-board.mjs [TASKS]     (default 2000; writes build/e2e/board-bench.json)
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeInPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const TASKS = Number(process.argv[2] ?? 2000);
const RUNS = 5;
const { chromium, program } = requirements();
const out = outputDir();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function must(page, command, args) {
  const r = await invokeInPage(page, command, args);
  if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.value)}`);
  return r.value;
}

const app = await startProgram(program);
const browser = await openBrowser(chromium);
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(app.launchUrl, { waitUntil: 'load' });
  const project = await must(page, 'create_project', { name: 'Board bench', key: 'BEN', repoPaths: [] });

  // Tasks are made from inside the page, a few calls at a time; a third of them change state.
  const seeded = await page.evaluate(
    async ({ projectId, count }) => {
      const tokenHeader = () => {
        const t = sessionStorage.getItem('calvorine_token');
        return t ? { 'X-Calvorine-Token': t } : {};
      };
      const call = async (command, args) => {
        const res = await fetch('/ipc/' + command, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': 'main', ...tokenHeader() },
          body: JSON.stringify(args),
        });
        const value = await res.json();
        if (res.headers.get('X-Calvorine-Outcome') !== 'ok') throw new Error(`${command}: ${JSON.stringify(value)}`);
        return value;
      };
      const states = ['todo', 'in_progress', 'in_review', 'done'];
      let next = 0;
      const worker = async () => {
        while (next < count) {
          const i = next++;
          const task = await call('create_task', { projectId, title: `Benchmark task ${i} with a title of ordinary length` });
          if (i % 3 === 0) await call('change_state', { projectId, taskId: task.id, newState: states[i % states.length] });
        }
      };
      const t0 = performance.now();
      await Promise.all(Array.from({ length: 8 }, worker));
      return performance.now() - t0;
    },
    { projectId: project.id, count: TASKS },
  );
  console.log(`seeded ${TASKS} tasks in ${(seeded / 1000).toFixed(1)} s`);

  const listMs = [];
  for (let i = 0; i < RUNS; i++) {
    listMs.push(
      await page.evaluate(async (projectId) => {
        const t = sessionStorage.getItem('calvorine_token');
        const tokenHeader = () => (t ? { 'X-Calvorine-Token': t } : {});
        const t0 = performance.now();
        const res = await fetch('/ipc/list_tasks', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': 'main', ...tokenHeader() },
          body: JSON.stringify({ projectId }),
        });
        const tasks = await res.json();
        if (!Array.isArray(tasks)) throw new Error(JSON.stringify(tasks));
        return performance.now() - t0;
      }, project.id),
    );
  }

  const boardMs = [];
  const boardUrl = `${app.baseUrl}/index.html?label=main#/p/${encodeURIComponent(project.id)}`;
  for (let i = 0; i < RUNS; i++) {
    await page.goto('about:blank');
    await page.goto(boardUrl, { waitUntil: 'commit' });
    await page.waitForSelector('.board[data-board-ready] .column .card', { timeout: 60_000 });
    // Milliseconds since this navigation started, measured by the page's own clock.
    boardMs.push(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now())))));
  }
  const cards = await page.locator('.card').count();
  await page.screenshot({ path: join(out, 'board-bench.png') });

  // 200 tasks change from outside (another program's calls, not this page's), with the board open.
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push(e.duration);
    }).observe({ type: 'longtask' });
  });
  const token = await page.evaluate(() => sessionStorage.getItem('calvorine_token'));
  const outside = async (command, args) => {
    const res = await fetch(`${app.baseUrl}/ipc/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': 'main', 'X-Calvorine-Token': token },
      body: JSON.stringify(args),
    });
    if (res.headers.get('X-Calvorine-Outcome') !== 'ok') throw new Error(`${command}: ${await res.text()}`);
    return res.json();
  };
  const all = await outside('list_tasks', { projectId: project.id });
  const CHANGES = Math.min(200, all.length);
  const priorities = ['urgent', 'high', 'medium', 'low'];
  const states = ['todo', 'in_progress', 'in_review', 'backlog'];
  let at = 0;
  const c0 = performance.now();
  await Promise.all(
    Array.from({ length: 8 }, async () => {
      while (at < CHANGES) {
        const i = at++;
        const t = all[i];
        if (i % 3 === 0) await outside('set_title', { projectId: project.id, taskId: t.id, title: `Changed ${i} from outside` });
        else if (i % 3 === 1) await outside('set_priority', { projectId: project.id, taskId: t.id, priority: priorities[i % 4] });
        else await outside('change_state', { projectId: project.id, taskId: t.id, newState: states[i % 4] });
      }
    }),
  );
  const changedMs = performance.now() - c0;
  // The page catches up: the last title shows on the board (or its store) and a burst's refetch ran.
  const lastTitled = CHANGES - 1 - ((CHANGES - 1) % 3);
  await page.waitForFunction((want) => [...document.querySelectorAll('.card')].some((c) => c.textContent.includes(want)), `Changed ${lastTitled} from outside`, { timeout: 30_000 }).catch(() => {});
  await page.waitForTimeout(2_000);
  const long = await page.evaluate(() => window.__long);

  const result = {
    tasks: TASKS,
    runs: RUNS,
    listTasksMs: { median: median(listMs), all: listMs },
    boardRenderedMs: { median: median(boardMs), all: boardMs },
    ratio: median(boardMs) / median(listMs),
    cardsInDom: cards,
    outsideChanges: { tasks: CHANGES, sentMs: changedMs, longTasksOver50ms: long.length, longestMs: long.length ? Math.max(...long) : 0 },
  };
  writeFileSync(join(out, 'board-bench.json'), JSON.stringify(result, null, 2));
  console.log(
    `list_tasks ${result.listTasksMs.median.toFixed(1)} ms; board rendered ${result.boardRenderedMs.median.toFixed(1)} ms ` +
      `(${result.ratio.toFixed(2)}x); ${cards} cards in the page for ${TASKS} tasks`,
  );
  console.log(
    `${CHANGES} tasks changed from outside in ${changedMs.toFixed(0)} ms: ${long.length} main-thread tasks over 50 ms` +
      (long.length ? ` (longest ${Math.max(...long).toFixed(0)} ms)` : ''),
  );
  if (long.length > 0) process.exitCode = 1;
} finally {
  await browser.close();
  await app.stop();
}
