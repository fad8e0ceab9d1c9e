// The live terminal under a burst: a stand-in agent program (as "claude" on the program's PATH)
// writes 20 MB of lines, each stamped with the wall-clock time it was written, into its terminal;
// the page shows it in the task's terminal. Measured in the page: at every change of the drawn rows,
// now minus the stamp of the newest line drawn (write -> render), the longest main-thread task
// (Long Tasks), the longest gap between animation frames, and that the last line arrives. Output
// the program thinned for a page that fell behind is counted; markers in it are never drawn, so the
// latency is that of the markers drawn, and how many were written and drawn is said beside it.
//
//   node ui/e2e/bench-terminal.mjs [MEGABYTES] [SLOWDOWN] [--trace] [--profile]
// (default 20 MB; writes build/e2e/terminal-bench.json). SLOWDOWN > 1 slows the page's processor that
// many times (a slow machine), so that it falls behind and the program thins its output. --trace
// also says, for the first markers drawn, when each was read by the stream's worker, handed over,
// decoded on the page, given to the terminal, parsed and drawn (hooks the bench puts into the page;
// the page itself is unchanged). --profile samples the page's main thread
// through the burst and says where its time went (build/e2e/terminal-burst.cpuprofile).
import fs from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { makeWorld } from '../../e2e/agent_env.mjs';
import { invokeInPage, openBrowser, outputDir, requirements, startProgram } from './harness.mjs';

const args = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const TRACE = process.argv.includes('--trace');
const PROFILE = process.argv.includes('--profile');
const MEGABYTES = Number(args[0] ?? 20);
const SLOWDOWN = Number(args[1] ?? 1);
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

// Hooks for --trace: each stage notes, for every piece it handles, the time and the newest marker
// in it (found from the piece's end, so the hooks cost a search each, not a scan of everything):
// a marker reached a stage with the first piece whose newest marker is as new. In the stream's
// worker: chunks read off the connection and items handed to the page; on the page: output decoded
// from the worker's bytes, text given to the terminal, and text the terminal has parsed.
async function traceHooks(page) {
  const workers = page.workers();
  if (workers.length !== 1) throw new Error(`--trace expects the stream's one worker, found ${workers.length}`);
  await workers[0].evaluate(() => {
    const seen = { read: [], posted: [] };
    self.__trace = seen;
    // The newest marker in bytes (ESC [ 3 2 m T <digits and dot>), read from the end back.
    const newest = (bytes) => {
      for (let i = bytes.lastIndexOf(0x54); i >= 3; i = bytes.lastIndexOf(0x54, i - 1)) {
        if (bytes[i - 1] !== 0x6d || bytes[i - 2] !== 0x32 || bytes[i - 3] !== 0x33) continue;
        let j = i + 1;
        while (j < bytes.length && j < i + 20 && ((bytes[j] >= 0x30 && bytes[j] <= 0x39) || bytes[j] === 0x2e)) j++;
        if (j >= bytes.length || j - i < 12) continue;
        return Number(String.fromCharCode(...bytes.subarray(i + 1, j)));
      }
      return 0;
    };
    const note = (stage, bytes) => {
      const t = performance.timeOrigin + performance.now();
      const m = newest(bytes);
      if (m) seen[stage].push([t, m]);
    };
    const read = ReadableStreamDefaultReader.prototype.read;
    ReadableStreamDefaultReader.prototype.read = function () {
      return read.call(this).then((r) => {
        if (r.value) note('read', r.value);
        return r;
      });
    };
    const post = self.postMessage.bind(self);
    self.postMessage = (m, transfer) => {
      if (m?.type === 'items') for (const it of m.items) if (it.bytes) note('posted', it.bytes);
      return post(m, transfer);
    };
  });
  await page.evaluate(async () => {
    const seen = { decoded: [], write: [], parsed: [] };
    window.__trace = seen;
    const newest = (text) => {
      for (let i = text.lastIndexOf('[32mT'); i >= 0; i = i > 0 ? text.lastIndexOf('[32mT', i - 1) : -1) {
        let j = i + 5;
        while (j < text.length && j < i + 24 && text.charCodeAt(j) >= 0x2e && text.charCodeAt(j) <= 0x39 && text[j] !== '/') j++;
        if (j < text.length && j - i >= 16) return Number(text.slice(i + 5, j));
      }
      return 0;
    };
    const note = (stage, text) => {
      const t = performance.timeOrigin + performance.now();
      const m = newest(text);
      if (m) seen[stage].push([t, m]);
    };
    const decode = TextDecoder.prototype.decode;
    TextDecoder.prototype.decode = function (...a) {
      const text = decode.apply(this, a);
      note('decoded', text);
      return text;
    };
    const url = performance.getEntriesByType('resource').map((e) => e.name).find((n) => /\/assets\/xterm-[^/]*\.js$/.test(n));
    if (!url) throw new Error('the terminal module was not loaded');
    const { Terminal } = await import(url);
    const write = Terminal.prototype.write;
    Terminal.prototype.write = function (data, done) {
      note('write', data);
      return write.call(this, data, () => {
        note('parsed', data);
        done?.();
      });
    };
  });
}

// For --trace: per drawn marker (the first ones and the slow ones), the time from its writing to
// each stage, in ms.
async function traceReport(page, drawnAt) {
  const inWorker = await page.workers()[0].evaluate(() => self.__trace);
  const inPage = await page.evaluate(() => window.__trace);
  const stages = { read: inWorker.read, posted: inWorker.posted, ...inPage };
  // When a marker reached a stage: the first piece there holding it or a newer one.
  const reached = (pieces, marker) => pieces.find(([, m]) => m >= marker)?.[0];
  const rows = Object.entries(drawnAt)
    .map(([marker, at]) => {
      const row = { marker, total: at - Number(marker) };
      for (const [name, pieces] of Object.entries(stages)) {
        const t = reached(pieces, Number(marker) - 0.05);
        row[name] = t === undefined ? null : t - Number(marker);
      }
      return row;
    })
    .sort((a, b) => Number(a.marker) - Number(b.marker));
  const round = (x) => (x === null ? '   -  ' : x.toFixed(1).padStart(6));
  console.log(`per drawn marker, ms after it was written: ${Object.keys(stages).join(' -> ')} -> drawn`);
  for (const [i, r] of rows.entries()) {
    if (i >= 15 && r.total < 40) continue;
    console.log(`  #${String(i).padStart(3)} ${Object.keys(stages).map((k) => round(r[k])).join(' ')} ${round(r.total)}`);
  }
  return rows;
}

// For --profile: the main thread's samples through the burst, as self time per function (the top
// ones), for the burst's first 300 ms and for the rest.
function profileReport(profile) {
  fs.writeFileSync(join(out, 'terminal-burst.cpuprofile'), JSON.stringify(profile));
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const label = (n) => `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
  const windows = [
    ['first 300 ms', 0, 300],
    ['after', 300, Infinity],
  ];
  // Sample times are microseconds on the profile's own clock, from its start.
  let t = profile.startTime;
  const spans = windows.map(() => new Map());
  for (let i = 0; i < profile.samples.length; i++) {
    t += profile.timeDeltas[i];
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const at = (t - profile.startTime) / 1000;
    const w = windows.findIndex(([, from, to]) => at >= from && at < to);
    const n = nodes.get(profile.samples[i]);
    const key = label(n);
    spans[w].set(key, (spans[w].get(key) ?? 0) + dt);
  }
  for (const [i, [name]] of windows.entries()) {
    const top = [...spans[i]].sort((a, b) => b[1] - a[1]).slice(0, 14);
    const total = [...spans[i].values()].reduce((a, b) => a + b, 0);
    console.log(`main thread, ${name} of the profile (${total.toFixed(0)} ms sampled):`);
    for (const [k, v] of top) console.log(`  ${v.toFixed(1).padStart(7)} ms  ${k}`);
  }
}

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

  // The burst starts once the page has settled: half a second with every frame on time, no request
  // answered and no long task; else it would measure the page's own start-up, not the terminal.
  const settledMs = await page.evaluate(
    () =>
      new Promise((done) => {
        const from = performance.now();
        let quietSince = from;
        const busy = new PerformanceObserver(() => {
          quietSince = performance.now();
        });
        busy.observe({ entryTypes: ['resource', 'longtask'] });
        let last = from;
        const frame = () => {
          const t = performance.now();
          if (t - last > 25) quietSince = t;
          last = t;
          if (t - quietSince < 500) return requestAnimationFrame(frame);
          busy.disconnect();
          done(t - from);
        };
        requestAnimationFrame(frame);
      }),
  );
  if (TRACE) await traceHooks(page);
  // The page's own record, from before the burst to its last line.
  await page.evaluate(() => {
    const m = { latencies: [], drawnAt: {}, longest: 0, longTasks: 0, gapMax: 0, end: null, draws: 0, seen: new Set() };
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
        m.drawnAt[top.toFixed(1)] = at;
      }
      const end = /END (\d+) (\d+)/.exec(text);
      if (end && m.end === null) m.end = { lines: Number(end[1]), stamps: Number(end[2]), at };
    }).observe(rows, { subtree: true, childList: true, characterData: true });
  });
  if (SLOWDOWN > 1) await (await page.context().newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: SLOWDOWN });
  const profiler = PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
    await profiler.send('Profiler.start');
  }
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
    settledMs,
    load: os.loadavg()[0],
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
  if (TRACE) result.trace = await traceReport(page, m.drawnAt);
  if (profiler) profileReport((await profiler.send('Profiler.stop')).profile);
  fs.writeFileSync(join(out, 'terminal-bench.json'), JSON.stringify(result, null, 2));
  const f = (s) => `p50 ${s.p50.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms, max ${s.max.toFixed(1)} ms over ${s.n} draws`;
  console.log(`${MEGABYTES} MB${SLOWDOWN > 1 ? ` (page slowed ${SLOWDOWN}x)` : ''}, ${m.end.lines} lines in ${seconds.toFixed(1)} s (${result.throughputMBps.toFixed(2)} MB/s)`);
  console.log(`write -> render: ${f(result.writeToRenderMs)} (markers drawn ${m.seen} of ${m.end.stamps} written; the rest scrolled out unparsed or were thinned)`);
  console.log(`output thinned before the terminal (by the program's queue or the page's stream reader): ${m.thinned} bytes; the terminal ends on the session's kept tail: ${shownIsTail ? 'yes' : 'NO'}`);
  if (!shownIsTail) failed = true;
  console.log(`longest main-thread task: ${m.longest.toFixed(1)} ms (${m.longTasks} tasks over 50 ms); longest gap between frames: ${m.gapMax.toFixed(1)} ms`);
  console.log(`target p99 < 50 ms: ${result.writeToRenderMs.p99 < 50 ? 'met' : 'not met'} (the page settled ${settledMs.toFixed(0)} ms after the terminal showed the stand-in's first line; load ${os.loadavg()[0].toFixed(1)})`);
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
