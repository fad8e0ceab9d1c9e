// The runner section of the Agents page through the real program, against scripted systemctl and
// docker programs and a stand-in runner on PATH, in a home of its own, and the fake cloud service
// as account server and control plane: unpaired, refused install, paired from the page (the
// configuration written owner-only, the machine in the account's list), installed, the runner connected with its session, the container check, a refused and
// a stored token, the log, the runner stopped, and the runner's own window. Screenshots at 1440
// and 390 px.
//
//   node ui/e2e/runner-walk.mjs      (CALVORINE_BIN, CALVORINE_FAKE_CLOUD, CHROMIUM_PATH and E2E_OUT override the defaults)
import fs from 'node:fs';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { isolate } from '../../e2e/agent_env.mjs';
import { invokeInPage, openAppPage, openBrowser, outputDir, requirements, startFakeCloud, startProgram } from './harness.mjs';
import { checks } from './walk-world.mjs';

isolate();
const { chromium, program } = requirements();
const fakeCloud = process.env.CALVORINE_FAKE_CLOUD ?? join(dirname(program), 'calvorine_fake_cloud');
if (!fs.existsSync(fakeCloud)) {
  console.error(`cannot run the runner walk: no fake cloud service at ${fakeCloud}`);
  process.exit(2);
}
const out = outputDir();
const tally = checks();
const { check } = tally;

// systemctl --user as far as the page needs it: "start"/"restart" run the unit's ExecStart in the
// background with its output appended to the unit's log, "stop" ends it, "show" reports it.
const systemctl = `#!/bin/sh
echo "$*" >> "$SANDBOX/systemctl.log"
shift
unit="\${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/$2"
case "$1" in
  start|restart)
    [ -f "$SANDBOX/runner.pid" ] && kill "$(cat "$SANDBOX/runner.pid")" 2>/dev/null
    line=$(sed -n 's/^ExecStart=//p' "$unit")
    log=$(sed -n 's/^StandardOutput=append://p' "$unit")
    eval "set -- $line"
    "$@" >> "$log" 2>&1 &
    echo $! > "$SANDBOX/runner.pid"
    echo active > "$SANDBOX/unit-state" ;;
  stop)
    kill "$(cat "$SANDBOX/runner.pid")" 2>/dev/null
    rm -f "$SANDBOX/runner.pid"
    echo inactive > "$SANDBOX/unit-state" ;;
  show)
    state=$(cat "$SANDBOX/unit-state" 2>/dev/null || echo inactive)
    pid=0
    [ -f "$SANDBOX/runner.pid" ] && pid=$(cat "$SANDBOX/runner.pid")
    printf 'LoadState=loaded\\nActiveState=%s\\nMainPID=%s\\nExecMainCode=0\\nExecMainStatus=0\\n' "$state" "$pid" ;;
esac
exit 0
`;

// The stand-in runner: "run" "--config" path; a status beside the configuration every 0.3 s with
// one session, and "stopped" written when it is ended.
const runner = `#!/bin/sh
[ "$1" = run ] && [ "$2" = --config ] || exit 64
status="\${3%.json}.status.json"
started=$(date +%s%3N)
write() {
  printf '{"pid":%s,"version":"walk","machineId":"m-1","name":"desk","controlPlaneUrl":"https://cp.example","mode":"process","concurrency":2,"connection":"%s","connectionSince":%s,"startedAt":%s,"updatedAt":%s,"sessions":%s,"activity":[{"at":%s,"text":"took task t-1"}]}' \\
    $$ "$1" "$started" "$started" "$(date +%s%3N)" "$2" "$started" > "$status.part"
  mv "$status.part" "$status"
}
trap 'write stopped "[]"; exit 0' TERM
echo "runner: started with $3"
while :; do
  write connected '[{"sandboxId":"sb-1","taskId":"t-1","projectKey":"APP","startedAt":1,"step":"running tests"}]'
  sleep 0.3 &
  wait $!
done
`;

const docker = `#!/bin/sh
echo "Cannot connect to the Docker daemon" >&2
exit 1
`;

const top = fs.mkdtempSync(join(os.homedir(), '.calvorine-runner-'));
const home = join(top, 'home');
const bin = join(top, 'bin');
fs.mkdirSync(join(home, '.local', 'bin'), { recursive: true });
fs.mkdirSync(bin, { recursive: true });
fs.writeFileSync(join(bin, 'systemctl'), systemctl, { mode: 0o755 });
fs.writeFileSync(join(bin, 'calvorine-self-hosted'), runner, { mode: 0o755 });
fs.writeFileSync(join(home, '.local', 'bin', 'docker'), docker, { mode: 0o755 });
const cloud = await startFakeCloud(fakeCloud);
const env = { ...process.env, HOME: home, SANDBOX: top, PATH: `${bin}:/usr/bin:/bin`, CALVORINE_CONTROL_PLANE_URL: cloud.url };
for (const name of ['XDG_CONFIG_HOME', 'XDG_STATE_HOME', 'CALVORINE_SELF_HOSTED_CONFIG', 'CLAUDE_CODE_OAUTH_TOKEN']) delete env[name];
const configPath = join(home, '.config', 'calvorine', 'self-hosted.json');

const seen = (locator, timeout = 15_000) => locator.waitFor({ timeout }).then(() => true, () => false);
const text = async (locator) => ((await locator.textContent().catch(() => '')) ?? '').trim();
async function press(scope, command, nth = 0) {
  const act = scope.locator(`.act[data-command=${command}]`).nth(nth);
  await act.locator('.act-row button').last().click();
  const shown = act.locator('.act-result, .refusal').first();
  await shown.waitFor({ timeout: 20_000 }).catch(() => {});
  return text(shown);
}
async function until(fn, timeout = 15_000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await fn()) return true;
    await new Promise((r) => setTimeout(r, 200));
  }
  return false;
}
async function shoot(page, name) {
  for (const width of [1440, 390]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(out, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

const app = await startProgram(program, { dataDir: join(top, 'data'), env });
const browser = await openBrowser(chromium);
const pageErrors = [];
try {
  const page = await openAppPage(browser, app.launchUrl, pageErrors);
  await page.waitForSelector('.create-project', { timeout: 15_000 }).catch(() => {});
  await page.evaluate(() => (location.hash = '#/agents'));
  const panel = page.locator('.runner-panel');
  const headline = panel.locator('.runner-headline');
  check('the Agents page shows this computer as a runner', await seen(headline));
  check('unpaired, it is not set up as a runner', (await text(headline)).endsWith('— Not set up as a runner'), await text(headline));
  const refused = await press(panel, 'local_runner_install_service');
  check('installing before pairing is refused in words', refused === 'Pair this computer first.', refused);
  // Each refusal sends the person somewhere that exists here.
  const notInstalled = await press(panel, 'local_runner_control', 0);
  check(
    'starting before the install names the install on this page',
    notInstalled.startsWith('The runner is not set up as a service on this computer. Set it up with "Install the service" on Calvorine\'s Agents page') &&
      !notInstalled.includes('self-hosted.sh') &&
      (await panel.locator('.act[data-command=local_runner_install_service] button', { hasText: 'Install the service' }).count()) === 1,
    notInstalled,
  );
  // Restart and Stop are refused the same way; the section keeps only the newest refusal, under Stop.
  await press(panel, 'local_runner_control', 1);
  const stopRefused = await press(panel, 'local_runner_control', 2);
  const refusals = await panel.locator('.act .refusal').count();
  const underStop = await panel.locator('.act[data-command=local_runner_control]').nth(2).locator('.refusal').count();
  check('the section shows one refusal at a time, the newest (under Stop)', refusals === 1 && underStop === 1 && stopRefused === notInstalled, `${refusals} refusal(s): ${await text(panel.locator('.runner-actions'))}`);
  const unpairedMode = await press(panel, 'local_runner_set_mode', 0);
  check('the next act there takes the last refusal away', (await panel.locator('.act .refusal').count()) === 1, await text(panel.locator('.runner-actions')));
  check("choosing containers unpaired sends the person to Settings → Machines", unpairedMode.includes("Calvorine's Settings → Machines"), unpairedMode);
  await page.evaluate(() => (location.hash = '#/settings'));
  const machines = page.locator('section.settings-machines');
  check('Settings has a Machines section', await seen(machines.locator('h2', { hasText: /^Machines$/ })));
  const pairHere = await press(machines, 'local_runner_pair');
  check('Settings → Machines pairs this computer (refused signed out, in words)', pairHere === 'Sign in to your Calvorine account first.', pairHere);
  await shoot(page, 'runner-settings-machines');
  await page.evaluate(() => (location.hash = '#/agents'));
  await headline.waitFor({ timeout: 15_000 });

  const signedOut = await press(panel, 'local_runner_pair');
  check('pairing signed out is refused in words', signedOut === 'Sign in to your Calvorine account first.', signedOut);
  const signUp = await invokeInPage(page, 'account_register', { serverUrl: cloud.url, email: 'ann@example.com', password: 'pw-1234', name: 'Ann' });
  check('the account is signed in', signUp.ok, JSON.stringify(signUp));
  await panel.locator('input[aria-label="Name for this computer"]').fill('  desk ');
  const paired = await press(panel, 'local_runner_pair');
  check('pairing says so', paired === 'Paired. Install the service to start the runner.', paired);
  const config = fs.existsSync(configPath) ? JSON.parse(fs.readFileSync(configPath, 'utf8')) : {};
  check('the configuration names the machine and the control plane', config.name === 'desk' && config.controlPlaneUrl === cloud.url && /^[0-9a-f-]{36}$/.test(config.machineId ?? ''), JSON.stringify({ ...config, credential: undefined }));
  check('the configuration is owner-only', fs.existsSync(configPath) && (fs.statSync(configPath).mode & 0o777) === 0o600);
  const row = panel.locator(`.machine-list li[data-machine="${config.machineId}"]`);
  check("the account's machines list this computer", await until(async () => (await text(row)).startsWith('desk (this computer)')), await text(panel.locator('.self-hosted-machines')));
  check('the machine credential is not shown on the page', typeof config.credential === 'string' && !(await page.content()).includes(config.credential));
  await shoot(page, 'runner-paired');
  const installed = await press(panel, 'local_runner_install_service');
  check('installing says so', installed === 'Installed and started.', installed);
  const unit = fs.readFileSync(join(home, '.config', 'systemd', 'user', 'app.calvorine.self-hosted.service'), 'utf8');
  check('the unit runs the runner with its configuration and restarts it after 10 s', unit.includes(`run --config "${configPath}"`) && unit.includes('RestartSec=10'), unit);
  check('the runner comes up connected', await until(async () => (await text(headline)) === 'desk — Connected'), await text(headline));
  check('its session is listed by the runner project and task', (await text(panel.locator('.runner-sessions li').first())).startsWith('APP task t-1 — running tests'), await text(panel.locator('.runner-sessions')));
  check('the service line names its pid', /^Running \(pid \d+\)$/.test(await text(panel.locator('.runner-service'))), await text(panel.locator('.runner-service')));
  await shoot(page, 'runner-connected');

  const container = await press(panel, 'local_runner_check_container');
  check('the container check says the runtime does not answer', container === 'docker is installed but does not answer', container);

  await panel.locator('input[aria-label="Claude token"]').fill('not-a-token');
  const badToken = await press(panel, 'local_runner_set_claude_token');
  check('a text that is no token is refused', badToken === "That doesn't look like a Claude token. `claude setup-token` prints one starting sk-ant-.", badToken);
  await panel.locator('input[aria-label="Claude token"]').fill('  sk-ant-walk-token\n');
  const stored = await press(panel, 'local_runner_set_claude_token');
  const tokenFile = join(home, '.config', 'calvorine', 'claude-token');
  check('the token is stored', stored === `Stored in ${tokenFile}.`, stored);
  check('the token file is owner-only and trimmed', (fs.statSync(tokenFile).mode & 0o777) === 0o600 && fs.readFileSync(tokenFile, 'utf8') === 'sk-ant-walk-token');
  check('the token is not shown on the page', !(await page.content()).includes('sk-ant-walk-token'));
  check('the page says the agent has its token', await until(async () => (await text(panel)).includes('has its token')));

  await panel.locator('.runner-log button').click();
  check('the log shows what the runner printed', await until(async () => (await text(panel.locator('.runner-log-text'))).includes('runner: started with')), await text(panel.locator('.runner-log-text')));

  await press(panel, 'local_runner_control', 2);
  check('stopped, the runner is not running', await until(async () => (await text(headline)) === 'desk — Not running'), await text(headline));
  check('the service line says stopped', (await text(panel.locator('.runner-service'))) === 'Stopped', await text(panel.locator('.runner-service')));
  check('no session is listed once stopped', (await panel.locator('.runner-sessions').count()) === 0);
  await shoot(page, 'runner-stopped');

  // The runner's own window, opened from the page as the other pop-outs are: a program without a
  // display has nowhere else to show it.
  const [own] = await Promise.all([
    page.context().waitForEvent('page', { timeout: 15_000 }).catch(() => null),
    panel.getByRole('button', { name: 'Open in its own window' }).click(),
  ]);
  check('"Open in its own window" opens a window from the page', own !== null);
  if (own) {
    own.on('pageerror', (e) => pageErrors.push(String(e)));
    check('the runner window shows the runner alone', await seen(own.locator('.runner-dashboard .runner-panel h2', { hasText: 'Local Runner' })), own.url());
    check('the runner window reads the runner, not a refusal', await seen(own.locator('.runner-dashboard .runner-headline', { hasText: 'desk' })), await text(own.locator('.runner-dashboard')));
  }
  check('no page error', pageErrors.length === 0, pageErrors.join('; '));
} finally {
  await browser.close();
  await app.stop();
  await cloud.stop();
  const pid = Number(fs.existsSync(join(top, 'runner.pid')) ? fs.readFileSync(join(top, 'runner.pid'), 'utf8') : 0);
  if (pid > 1) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  if (tally.failed === 0) fs.rmSync(top, { recursive: true, force: true });
  else console.log(`# kept ${top} for a look\n${app.log().slice(-2000)}`);
}
console.log(tally.failed === 0 ? '# all runner checks passed' : `# ${tally.failed} runner check(s) failed`);
process.exit(tally.failed === 0 ? 0 : 1);
