// Helpers of the browser checks: finding Chromium and the program, starting the program on
// a data folder of its own, opening its main window in a headless browser, and starting the fake
// cloud service.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function findChromium() {
  const candidates = [process.env.CHROMIUM_PATH, '/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome'];
  for (const c of candidates) if (c && existsSync(c)) return c;
  return null;
}

/** CALVORINE_BIN, else the most recently built build/<dir>/app/calvorine. */
export function findProgram() {
  if (process.env.CALVORINE_BIN) return process.env.CALVORINE_BIN;
  const build = join(repoRoot, 'build');
  if (!existsSync(build)) return null;
  let best = null;
  for (const dir of readdirSync(build)) {
    const p = join(build, dir, 'app', 'calvorine');
    if (!existsSync(p)) continue;
    const t = statSync(p).mtimeMs;
    if (!best || t > best.t) best = { p, t };
  }
  return best?.p ?? null;
}

/** Where screenshots and measurements go: build/e2e (or E2E_OUT). */
export function outputDir() {
  const dir = process.env.E2E_OUT ?? join(repoRoot, 'build', 'e2e');
  mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * Starts the program with a fresh CALVORINE_DATA_DIR and waits until it prints the address of its
 * main window. Resolves with { launchUrl, baseUrl, stop }. `env`, when given, is the program's
 * whole environment.
 */
export async function startProgram(program, { timeoutMs = 30_000, dataDir: given = null, env: own = null } = {}) {
  // A given data folder is the caller's (a restart reuses it); a fresh one is removed on stop.
  const dataDir = given ?? mkdtempSync(join(tmpdir(), 'calvorine-e2e-'));
  // A caller's own environment (an agent program's, as a person has it) replaces this one's.
  const env = own ? { ...own, CALVORINE_DATA_DIR: dataDir } : { ...process.env, CALVORINE_DATA_DIR: dataDir, HOME: dataDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const found = new Promise((resolveFound, rejectFound) => {
    const timer = setTimeout(() => rejectFound(new Error(`the program printed no window address within ${timeoutMs} ms:\n${log}`)), timeoutMs);
    const onData = (chunk) => {
      log += chunk.toString();
      const m = /Calvorine window main: (http:\/\/127\.0\.0\.1:\d+\/\S+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolveFound(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      rejectFound(new Error(`the program ended (${code ?? signal}) before opening its window:\n${log}`));
    });
  });
  // SIGKILL stands for the program cut off with its agents at work.
  const stop = async (signal = 'SIGTERM') => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill(signal);
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await ended;
      clearTimeout(timer);
    }
    if (!given) rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    const launchUrl = await found;
    return { launchUrl, baseUrl: new URL(launchUrl).origin, dataDir, stop, log: () => log };
  } catch (e) {
    await stop();
    throw e;
  }
}

export async function openBrowser(executablePath) {
  const { chromium } = await import('playwright-core');
  return chromium.launch({ executablePath, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
}

/**
 * Opens the program's first page in a browser context of its own, its uncaught errors collected
 * into `errors`; `before` sees the page before it loads, for hooks of the walk's own.
 */
export async function openAppPage(browser, launchUrl, errors, { viewport = { width: 1440, height: 900 }, before = null } = {}) {
  const page = await (await browser.newContext({ viewport })).newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  if (before) before(page);
  await page.goto(launchUrl, { waitUntil: 'load' });
  return page;
}

/** Calls a command from inside the page, the way ipc.ts does; answers { ok, status, value }. */
export function invokeInPage(page, command, args = {}) {
  return page.evaluate(
    async ({ command, args }) => {
      // The page's own token, when the launch handed one over (else its cookie serves).
      const token = sessionStorage.getItem('calvorine_token');
      const res = await fetch('/ipc/' + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': 'main', ...(token ? { 'X-Calvorine-Token': token } : {}) },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      let value;
      try {
        value = JSON.parse(text);
      } catch {
        value = text;
      }
      return { ok: res.headers.get('X-Calvorine-Outcome') === 'ok', status: res.status, value };
    },
    { command, args },
  );
}

/** The same, for a command the walk needs: a refusal ends the walk with the command's name and answer. */
export async function mustInvoke(page, command, args = {}) {
  const r = await invokeInPage(page, command, args);
  if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.value)}`);
  return r.value;
}

/** Ends with a readable message when the machine lacks what a browser check needs. */
export function requirements() {
  const chromium = findChromium();
  const program = findProgram();
  const missing = [];
  if (!chromium) missing.push('Chromium (install Debian\'s "chromium" package, or set CHROMIUM_PATH)');
  if (!program) missing.push('the calvorine program (build it, or set CALVORINE_BIN)');
  if (missing.length) {
    console.error('cannot run the browser checks: missing ' + missing.join('; '));
    process.exit(2);
  }
  return { chromium, program };
}

/** Opens another page on the program in the same browser context, as a second window would be. */
export async function openSecondPage(context, firstPage, baseUrl, route = '') {
  const token = await firstPage.evaluate(() => sessionStorage.getItem('calvorine_token'));
  const page = await context.newPage();
  const fragment = [route.replace(/^#/, ''), token ? `token=${token}` : ''].filter(Boolean).join('&');
  await page.goto(`${baseUrl}/index.html?label=main${fragment ? '#' + fragment : ''}`, { waitUntil: 'load' });
  return page;
}

/**
 * The fake cloud service (account server and control plane) on a port it picks, started with
 * `args` (such as "--mirror-root DIR"); resolves with { url, stop }.
 */
export function startFakeCloud(path, args = []) {
  const child = spawn(path, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('the fake cloud printed no address')), 20_000);
    child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const m = /(http:\/\/127\.0\.0\.1:\d+)/.exec(text);
      if (!m) return;
      clearTimeout(timer);
      resolve({
        url: m[1],
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', done);
            child.kill('SIGTERM');
          }),
      });
    });
    child.on('exit', () => reject(new Error('the fake cloud ended before it listened')));
  });
}
