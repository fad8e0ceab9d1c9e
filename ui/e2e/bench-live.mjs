// Live-update latency: a command answered in page A until page B shows the change, over many
// changes, against the bare get_task call measured in the same run.
//
//   node e2e/bench-live.mjs [CHANGES]     (default 200; writes build/e2e/live-bench.json)
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeInPage, openBrowser, openSecondPage, outputDir, requirements, startProgram } from './harness.mjs';

const CHANGES = Number(process.argv[2] ?? 200);
const { chromium, program } = requirements();
const out = outputDir();

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const summary = (xs) => ({ p50: pct(xs, 50), p99: pct(xs, 99), max: Math.max(...xs), n: xs.length });

async function must(page, command, args) {
  const r = await invokeInPage(page, command, args);
  if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.value)}`);
  return r.value;
}

const app = await startProgram(program);
const browser = await openBrowser(chromium);
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const a = await context.newPage();
  await a.goto(app.launchUrl, { waitUntil: 'load' });
  const project = await must(a, 'create_project', { name: 'Latency', key: 'LAT', repoPaths: [] });
  const task = await must(a, 'create_task', { projectId: project.id, title: 'Bench start' });
  const route = `#/p/${encodeURIComponent(project.id)}`;
  const b = await openSecondPage(context, a, app.baseUrl, route);
  await b.waitForSelector('.board[data-board-ready] .card');

  // Page B notes when a card shows the awaited title: at the DOM change, and at the next frame.
  await b.evaluate(() => {
    window.__await = (title) =>
      new Promise((resolve) => {
        const now = () => performance.timeOrigin + performance.now();
        const has = () => [...document.querySelectorAll('.card-title')].some((e) => e.textContent === title);
        const done = () => {
          const dom = now();
          requestAnimationFrame(() => resolve({ dom, frame: now() }));
        };
        if (has()) return done();
        const mo = new MutationObserver(() => {
          if (!has()) return;
          mo.disconnect();
          done();
        });
        mo.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
  });
  const timedCall = (page, command, args) =>
    page.evaluate(
      async ({ command, args }) => {
        const token = sessionStorage.getItem('calvorine_token');
        const sent = performance.timeOrigin + performance.now();
        const res = await fetch('/ipc/' + command, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': 'main', ...(token ? { 'X-Calvorine-Token': token } : {}) },
          body: JSON.stringify(args),
        });
        await res.text();
        const answered = performance.timeOrigin + performance.now();
        return { sent, answered, ok: res.headers.get('X-Calvorine-Outcome') === 'ok' };
      },
      { command, args },
    );

  const fromAnswer = [];
  const fromSend = [];
  const toFrame = [];
  for (let i = 0; i < CHANGES; i++) {
    const title = `Bench change ${i}`;
    await b.evaluate((t) => {
      window.__seen = window.__await(t);
    }, title);
    const call = await timedCall(a, 'set_title', { projectId: project.id, taskId: task.id, title });
    if (!call.ok) throw new Error('set_title failed');
    const seen = await b.evaluate(() => window.__seen);
    fromAnswer.push(Math.max(0, seen.dom - call.answered));
    fromSend.push(seen.dom - call.sent);
    toFrame.push(Math.max(0, seen.frame - call.answered));
  }
  const getTask = [];
  for (let i = 0; i < CHANGES; i++) {
    const call = await timedCall(a, 'get_task', { projectId: project.id, taskId: task.id });
    getTask.push(call.answered - call.sent);
  }
  const result = {
    changes: CHANGES,
    program,
    answeredToRenderedMs: summary(fromAnswer),
    answeredToNextFrameMs: summary(toFrame),
    sentToRenderedMs: summary(fromSend),
    bareGetTaskMs: summary(getTask),
  };
  writeFileSync(join(out, 'live-bench.json'), JSON.stringify(result, null, 2));
  const f = (s) => `p50 ${s.p50.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms`;
  console.log(`answered in A -> rendered in B: ${f(result.answeredToRenderedMs)}`);
  console.log(`answered in A -> next frame in B: ${f(result.answeredToNextFrameMs)}`);
  console.log(`sent from A -> rendered in B: ${f(result.sentToRenderedMs)}`);
  console.log(`bare get_task call: ${f(result.bareGetTaskMs)}`);
  console.log(`ratio p99 (answered -> rendered) / p99 get_task: ${(result.answeredToRenderedMs.p99 / result.bareGetTaskMs.p99).toFixed(2)}`);
} finally {
  await browser.close();
  await app.stop();
}
