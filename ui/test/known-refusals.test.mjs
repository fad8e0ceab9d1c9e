// Reads the page already knows the program would refuse are not sent: the account's machines while
// signed out (asked for once the account signs in), and the update check of a build without a feed
// once it has said so. The bundle runs in jsdom against a small stand-in for the commands.
//
//   npm test
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { appBundle, closeAppPages, openAppPage } from '../test-support/app-page.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, ok) {
  for (let i = 0; i < 200; i++) {
    if (ok()) return;
    await sleep(25);
  }
  assert.fail(`never seen: ${what}`);
}

const NO_FEED = 'this build has no update feed: it is updated the way it was installed';
const ACCOUNT = { email: 'me@example.com', features: [] };

function backend() {
  const db = { calls: [], streams: [], account: null };
  const commands = {
    list_projects: () => [],
    get_account: () => db.account,
    local_runner_snapshot: () => ({
      configPath: '/home/me/.config/calvorine/self-hosted.json', paired: false, machine: null, claudeSignedIn: false,
      claudeTokenPath: '/home/me/.config/calvorine/claude-token', binary: null, cloudMachine: false, claudeCli: null,
      computerName: 'box', service: { manager: 'systemd', installed: false, loaded: false, pid: null, lastExit: null },
      status: null, live: false, outdated: false, sessions: [], logPath: null,
    }),
    self_hosted_machines: () => {
      if (!db.account) throw 'not signed in to a Calvorine account';
      return [{ id: 'm1', name: 'desk', online: false, pairing: false, lastSeenAt: null }];
    },
    updater_check: () => {
      throw NO_FEED;
    },
  };
  return { db, commands };
}

let bundle;
before(async () => {
  bundle = await appBundle();
});
after(closeAppPages);

const sent = (db, command) => db.calls.filter((c) => c.command === command).length;

test("the runner's page asks for the account's machines only once signed in", async () => {
  const server = backend();
  const { w, push } = openAppPage(bundle, server, 'http://127.0.0.1:4000/index.html?view=runner-dashboard&label=main');
  const $ = (s) => w.document.querySelector(s);
  await until('the signed-out sentence', () => $('.self-hosted-machines .machines-signed-out'));
  assert.equal(sent(server.db, 'self_hosted_machines'), 0, 'signed out, the list is not asked for');
  assert.ok(sent(server.db, 'get_account') >= 1);
  assert.equal($('.self-hosted-machines .machines-unavailable'), null, 'no refusal is shown for a list not asked for');

  server.db.account = ACCOUNT;
  push('account://updated', {});
  await until('the machine list', () => $('.self-hosted-machines [data-machine=m1]'));
  assert.equal(sent(server.db, 'self_hosted_machines'), 1);
  assert.equal($('.self-hosted-machines .machines-signed-out'), null, 'the signed-out sentence goes once signed in');
});

test('a build without an update feed is asked once, and Settings opened again still says so', async () => {
  const server = backend();
  const { w } = openAppPage(bundle, server, 'http://127.0.0.1:4000/index.html?label=main#/settings');
  const $ = (s) => w.document.querySelector(s);
  const told = () => $('[data-setting=updater][data-update-feed=no]');
  await until('the no-feed sentence', told);
  assert.match(told().textContent, /This build has no update feed/);
  assert.equal(sent(server.db, 'updater_check'), 1);

  w.location.hash = '#/agents';
  await until('Settings left', () => !$('[data-setting=updater]'));
  w.location.hash = '#/settings';
  await until('Settings again, saying there is no feed', told);
  assert.match(told().textContent, /This build has no update feed/);
  assert.equal(sent(server.db, 'updater_check'), 1, 'the refusal already known is not asked for again');
});
