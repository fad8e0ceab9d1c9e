// The live terminal under a burst: a stand-in agent program (as "claude" on the program's PATH)
// writes 20 MB of lines, each stamped with the wall-clock time it was written, into its terminal;
// the page shows it in the task's terminal. Measured in the page: at every change of the drawn rows,
// now minus the stamp of the newest line drawn (write -> render), the longest main-thread task
// (Long Tasks), the longest gap between animation frames, and that the last line arrives. Output
// the program thinned for a page that fell behind is counted; markers in it are never drawn, so the
// latency is that of the markers drawn, and how many were written and drawn is said beside it.
//
//   node ui/e2e/bench-terminal.mjs [MEGABYTES] [SLOWDOWN]
// (default 20 MB; writes build/e2e/terminal-bench.json). SLOWDOWN > 1 slows the page's processor that
// many times (a slow machine), so that it falls behind and the program thins its output.
import fs from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { makeWorld } from '../../e2e/agent_env.mjs';
import { invokeInPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const MEGABYTES = Number(process.argv[2] ?? 20);
const SLOWDOWN = Number(process.argv[3] ?? 1);
const { chromium, program } = requirements();
const out = outputDir();

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const summary = (xs) => ({ p50: pct(xs, 50), p99: pct(xs, 99), max: Math.max(...xs), n: xs.length });

// The stand-in agent: waits for the word "go" in its terminal, writes the burst with back-pressure,
// ends with a line that says how many lines went out, and then stays until it is stopped.
const AGENT = (bytes) => `#!${process.execPath}
const total = ${bytes};
const now = () => performance.timeOrigin + performance.now();
let typed = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => {
  typed += d;
  if (!typed.includes('go')) return;
  process.stdin.removeAllListeners('data');
  burst();
});
process.stdout.write('ready for the burst\\r\\n');
function burst() {
  let sent = 0;
  let lines = 0;
  let stamps = 0;
  const pad = 'x'.repeat(70);
  const more = () => {
    while (sent < total) {
      let chunk = '';
      const at = now().toFixed(1);
      stamps++;
      for (let i = 0; i < 400 && sent + chunk.length < total; i++) {
        lines++;
        chunk += '\\x1b[32mT' + at + '\\x1b[0m L' + lines + ' ' + pad + '\\r\\n';
      }
      sent += chunk.length;
      if (!process.stdout.write(chunk)) return process.stdout.once('drain', more);
    }
    process.stdout.write('END ' + lines + ' ' + stamps + '\\r\\n');
  };
  more();
}
setInterval(() => {}, 60000);
`;

const top = fs.mkdtempSync(join(os.homedir(), '.calvorine-termbench-'));
const { home, repo } = makeWorld(top);
const bin = join(top, 'bin');
fs.mkdirSync(bin);
fs.writeFileSync(join(bin, 'claude'), AGENT(MEGABYTES * 1024 * 1024), { mode: 0o755 });
const env = { PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`, HOME: home, TERM: 'xterm-256color', LANG: 'C.UTF-8' };
const app = await startProgram(program, { dataDir: join(top, 'data'), env });
const browser = await openBrowser(chromium);
let failed = false;
try {
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 1000 } })).newPage();
  await page.goto(app.launchUrl, { waitUntil: 'load' });
  await page.waitForSelector('.create-project', { timeout: 15_000 });
  const must = async (command, args) => {
    const r = await invokeInPage(page, command, args);
    if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.value)}`);
    return r.value;
  };
  const project = await must('create_project', { name: 'Terminal bench', key: 'TRM', repoPaths: [repo] });
  const task = await must('create_task', { projectId: project.id, title: 'Burst' });
  await must('set_task_harness', { projectId: project.id, taskId: task.id, harness: 'claude' });
  await page.evaluate((route) => { location.hash = route; }, `#/p/${encodeURIComponent(project.id)}`);
  const card = page.locator('.card', { hasText: 'Burst' });
  await card.waitFor({ timeout: 15_000 });
  await card.click();
  const panel = page.locator('.task-panel');
  await panel.locator('.agent-controls button', { hasText: /^Start$/ }).click();
  await page.waitForFunction(() => /ready for the burst/.test(document.querySelector('[data-testid=agent-terminal] .xterm-rows')?.textContent ?? ''),
    null, { timeout: 60_000 });

  // The page's own record, from before the burst to its last line.
  await page.evaluate(() => {
    const m = { latencies: [], longest: 0, longTasks: 0, gapMax: 0, end: null, draws: 0, seen: new Set() };
    window.__bench = m;
    const now = () => performance.timeOrigin + performance.now();
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        m.longTasks++;
        m.longest = Math.max(m.longest, e.duration);
      }
    }).observe({ type: 'longtask', buffered: false });
    let last = performance.now();
    const frame = () => {
      const t = performance.now();
      m.gapMax = Math.max(m.gapMax, t - last);
      last = t;
      if (m.end === null) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const rows = document.querySelector('[data-testid=agent-terminal] .xterm-rows');
    let newest = 0;
    new MutationObserver(() => {
      const text = rows.textContent ?? '';
      const at = now();
      m.draws++;
      let top = 0;
      for (const s of text.matchAll(/T(\d{10,}\.\d)/g)) {
        top = Math.max(top, Number(s[1]));
        m.seen.add(s[1]);
      }
      if (top > newest) {
        newest = top;
        m.latencies.push(at - top);
      }
      const end = /END (\d+) (\d+)/.exec(text);
      if (end && m.end === null) m.end = { lines: Number(end[1]), stamps: Number(end[2]), at };
    }).observe(rows, { subtree: true, childList: true, characterData: true });
  });
  if (SLOWDOWN > 1) await (await page.context().newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: SLOWDOWN });
  const started = Date.now();
  await must('session_input', { taskId: task.id, data: 'go\r' });
  await page.waitForFunction(() => window.__bench.end !== null, null, { timeout: 600_000, polling: 500 });
  const m = await page.evaluate(() => {
    const b = window.__bench;
    const host = document.querySelector('[data-testid=agent-terminal]');
    const rows = [...document.querySelectorAll('[data-testid=agent-terminal] .xterm-rows > div')].map((r) => r.textContent ?? '');
    return { ...b, seen: b.seen.size, thinned: Number(host?.getAttribute('data-thinned-bytes') ?? 0), rows };
  });
  // What the page shows at the end is the end of what the session keeps: the numbered lines on
  // its rows are the last numbered lines of the session's buffer, in order.
  await page.waitForTimeout(300);
  const tail = await must('session_output', { taskId: task.id });
  const numbers = (text) => [...text.matchAll(/ L(\d+) /g)].map((x) => Number(x[1]));
  const shownNumbers = numbers(m.rows.join('\n'));
  const tailNumbers = numbers(tail.replace(/\x1b\[[0-9;]*m/g, ''));
  const shownIsTail = shownNumbers.length > 0 && JSON.stringify(tailNumbers.slice(-shownNumbers.length)) === JSON.stringify(shownNumbers);
  const seconds = (m.end.at - started) / 1000;
  const result = {
    megabytes: MEGABYTES,
    slowdown: SLOWDOWN,
    program,
    lines: m.end.lines,
    burstSeconds: seconds,
    throughputMBps: MEGABYTES / seconds,
    writeToRenderMs: summary(m.latencies),
    // Each drawn marker's latency, in the order drawn.
    writeToRenderSeriesMs: m.latencies.map((x) => Math.round(x * 10) / 10),
    longestTaskMs: m.longest,
    longTasks: m.longTasks,
    longestFrameGapMs: m.gapMax,
    draws: m.draws,
    markersWritten: m.end.stamps,
    markersDrawn: m.seen,
    thinnedBytes: m.thinned,
    shownIsSessionTail: shownIsTail,
  };
  fs.writeFileSync(join(out, 'terminal-bench.json'), JSON.stringify(result, null, 2));
  const f = (s) => `p50 ${s.p50.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms, max ${s.max.toFixed(1)} ms over ${s.n} draws`;
  console.log(`${MEGABYTES} MB${SLOWDOWN > 1 ? ` (page slowed ${SLOWDOWN}x)` : ''}, ${m.end.lines} lines in ${seconds.toFixed(1)} s (${result.throughputMBps.toFixed(2)} MB/s)`);
  console.log(`write -> render: ${f(result.writeToRenderMs)} (markers drawn ${m.seen} of ${m.end.stamps} written; the rest scrolled out unparsed or were thinned)`);
  console.log(`output thinned before the terminal (by the program's queue or the page's stream reader): ${m.thinned} bytes; the terminal ends on the session's kept tail: ${shownIsTail ? 'yes' : 'NO'}`);
  if (!shownIsTail) failed = true;
  console.log(`longest main-thread task: ${m.longest.toFixed(1)} ms (${m.longTasks} tasks over 50 ms); longest gap between frames: ${m.gapMax.toFixed(1)} ms`);
  console.log(`target p99 < 50 ms: ${result.writeToRenderMs.p99 < 50 ? 'met' : 'not met'}`);
  await page.screenshot({ path: join(out, 'terminal-burst.png') });
  await invokeInPage(page, 'stop_session', { projectId: project.id, taskId: task.id });
} catch (e) {
  failed = true;
  console.error(`the terminal benchmark did not run through: ${e?.stack ?? e}\n${app.log().slice(-3000)}`);
} finally {
  await browser.close();
  await app.stop();
  fs.rmSync(top, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
