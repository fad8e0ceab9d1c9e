// This computer as a self-hosted runner: its state read every 2 s, pairing it with the account,
// the account's machines, the service installed, started and stopped, the container runtime checked, the mode chosen, the agent's token set up and
// stored, and the runner's log. Shown on the Agents page and alone in the "runner-dashboard" window.
// Main thread; the program keeps the runner's files and service.
import { useEffect, useState } from 'preact/hooks';
import { openWindow, tryInvoke } from '../ipc';
import { LiveTerminal } from '../views/AgentWork';
import { SHELL_CHANNEL } from './WorkShell';
import { Act, dropRefusals } from './Act';
import { Refusal } from './Refusal';
import { SelfHostedMachines } from './SelfHostedMachines';
import type { OpenShell } from '../shellModel';
import {
  ago,
  capacityLine,
  containerLine,
  headline,
  newestFirst,
  serviceLine,
  sessionDoing,
  sessionLabel,
  machineName,
  MACHINE_NAME_MAX,
  type ContainerCheck,
  type RunnerSnapshot,
} from '../runnerModel';

/** Pairs this computer with the account under a name: on the runner's page and in Settings → Machines. */
export function PairThisComputer({ snap, onPaired }: { snap: RunnerSnapshot; onPaired: () => void }) {
  const [pairName, setPairName] = useState<string | null>(null);
  const typed = pairName ?? snap.machine?.name ?? snap.computerName;
  return (
    <div class="runner-pair">
      <Act
        label={snap.paired ? 'Pair again' : 'Pair this computer'}
        says="Registers this computer with the account and writes the runner's configuration"
        command="local_runner_pair"
        args={() => {
          const w = machineName(typed);
          return { name: 'name' in w ? w.name : '' };
        }}
        disabled={!('name' in machineName(typed))}
        onDone={() => {
          onPaired();
          return ['Paired. Install the service to start the runner.'];
        }}
      >
        <input value={typed} maxLength={MACHINE_NAME_MAX} aria-label="Name for this computer" onInput={(e) => setPairName((e.target as HTMLInputElement).value)} />
      </Act>
    </div>
  );
}

/**
 * Opens the runner's page in a window of its own from this page, as the other pop-outs open: a
 * window the program opened itself would show nowhere when it runs without a display.
 */
function OpenOwnWindow() {
  const [note, setNote] = useState<string | null>(null);
  const open = async () => {
    setNote(null);
    dropRefusals();
    try {
      const child = await openWindow('', 'runner-dashboard', 'runner-dashboard');
      if (!child) setNote('The browser kept the window from opening: allow pop-ups for this page, then press again.');
      else child.focus();
    } catch (e) {
      setNote(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <div class="runner-own-window">
      <button title="Opens the runner's page in a window of its own" onClick={() => void open()}>
        Open in its own window
      </button>
      {note && <Refusal text={note} />}
    </div>
  );
}

export function RunnerPanel({ standalone }: { standalone?: boolean }) {
  const [snap, setSnap] = useState<RunnerSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [token, setToken] = useState('');
  const [setupShell, setSetupShell] = useState<OpenShell | null>(null);
  const [log, setLog] = useState<string | null>(null);
  const [now, setNow] = useState(Date.now());
  const [machinesVersion, setMachinesVersion] = useState(0);
  const refresh = async () => {
    const r = await tryInvoke<RunnerSnapshot>('local_runner_snapshot');
    setNow(Date.now());
    if ('error' in r) setError(r.error);
    else {
      setSnap(r.value);
      setError(null);
    }
  };
  useEffect(() => {
    void refresh();
    const timer = window.setInterval(() => void refresh(), 2000);
    return () => clearInterval(timer);
  }, []);
  const readLog = async () => {
    const r = await tryInvoke<string>('local_runner_log', { lines: 200 });
    setLog('error' in r ? r.error : r.value);
  };
  return (
    <section class="runner-panel" aria-label="This computer as a runner">
      <h2>{standalone ? 'Local Runner' : 'This computer as a runner'}</h2>
      {!standalone && <OpenOwnWindow />}
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {snap === null ? (
        !error && <p class="muted">Loading…</p>
      ) : (
        <div class="runner-state">
          <p class="runner-headline" data-live={String(snap.live)}>
            {headline(snap)}
          </p>
          <dl class="runner-facts">
            <dt>Configuration</dt>
            <dd class="wrap-anywhere">
              <code>{snap.configPath}</code> {snap.paired ? '' : '(not paired yet: sign in to the account and pair it below)'}
            </dd>
            {snap.machine && (
              <>
                <dt>Machine</dt>
                <dd>
                  {snap.machine.name} · {snap.machine.concurrency} at once · {snap.machine.modeChosen ? snap.machine.mode : 'no mode chosen'}
                  {snap.machine.image && ` · ${snap.machine.runtime} image ${snap.machine.image}`}
                </dd>
              </>
            )}
            <dt>Runner program</dt>
            <dd class="wrap-anywhere">{snap.binary ? <code>{snap.binary}</code> : 'calvorine-self-hosted is not on this computer'}</dd>
            <dt>Service</dt>
            <dd class="runner-service">{serviceLine(snap.service)}</dd>
            {snap.status && (
              <>
                <dt>Status</dt>
                <dd class="runner-status">
                  {snap.status.connection}, written {ago(snap.status.updatedAt, now)}
                  {snap.status.lastError && <span class="refusal"> · {snap.status.lastError}</span>}
                </dd>
              </>
            )}
            {capacityLine(snap) && (
              <>
                <dt>Sessions</dt>
                <dd>{capacityLine(snap)}</dd>
              </>
            )}
            <dt>Agent program</dt>
            <dd>
              {snap.claudeCli ? <code>{snap.claudeCli}</code> : 'claude is not on this computer'} ·{' '}
              {snap.claudeSignedIn ? 'has its token' : 'no token yet'}
            </dd>
          </dl>
          {snap.sessions.length > 0 && (
            <ul class="plain-list runner-sessions" aria-label="Runner sessions">
              {snap.sessions.map((s) => (
                <li key={s.sandboxId} data-sandbox={s.sandboxId}>
                  <span>{sessionLabel(s)}</span>
                  {sessionDoing(s) && <span class="muted"> — {sessionDoing(s)}</span>}
                  {s.localProjectId && (
                    <Act
                      label="Open task"
                      says="Shows the session's task in the main window"
                      command="local_runner_open_task"
                      args={() => ({ projectId: s.localProjectId, taskId: s.taskId })}
                    />
                  )}
                </li>
              ))}
            </ul>
          )}
          <PairThisComputer
            snap={snap}
            onPaired={() => {
              void refresh();
              setMachinesVersion((v) => v + 1);
            }}
          />
          <div class="runner-actions">
            <Act label="Install the service" says="Installs the runner as a systemd user service and starts it" command="local_runner_install_service" args={() => ({})} onDone={() => (void refresh(), ['Installed and started.'])} />
            <Act label="Start" says="Starts the runner service" command="local_runner_control" args={() => ({ action: 'start' })} onDone={() => (void refresh(), [])} />
            <Act label="Restart" says="Restarts the runner service" command="local_runner_control" args={() => ({ action: 'restart' })} onDone={() => (void refresh(), [])} />
            <Act label="Stop" says="Stops the runner service" command="local_runner_control" args={() => ({ action: 'stop' })} onDone={() => (void refresh(), [])} />
          </div>
          <div class="runner-mode">
            <Act label="Run sessions in containers" says="Sets the runner's mode to container" command="local_runner_set_mode" args={() => ({ mode: 'container' })} onDone={() => (void refresh(), ['The runner takes the mode at its next start.'])} />
            <Act label="Run sessions as processes" says="Sets the runner's mode to process" command="local_runner_set_mode" args={() => ({ mode: 'process' })} onDone={() => (void refresh(), ['The runner takes the mode at its next start.'])} />
            <Act<ContainerCheck> label="Check the container runtime" says="Asks the container runtime whether it answers and has the runner's image" command="local_runner_check_container" args={() => ({})} onDone={(c) => [containerLine(c)]} />
          </div>
          <div class="runner-token">
            <Act<OpenShell>
              label="Get a token"
              says="Runs claude setup-token in a terminal here"
              command="local_runner_open_claude_setup_token"
              args={() => ({})}
              onDone={(h) => {
                setSetupShell(h);
                return [];
              }}
            />
            {setupShell && <LiveTerminal id={setupShell.id} channel={SHELL_CHANNEL} testId="runner-token-shell" endedLabel="The terminal ended" />}
            <label>
              Token{' '}
              <input type="password" autocomplete="off" value={token} onInput={(e) => setToken((e.target as HTMLInputElement).value)} aria-label="Claude token" />
            </label>
            <Act
              label="Store the token"
              says="Stores the token owner-only where the runner reads it"
              command="local_runner_set_claude_token"
              args={() => ({ token })}
              disabled={token.trim() === ''}
              onDone={() => {
                setToken('');
                void refresh();
                return [`Stored in ${snap.claudeTokenPath}.`];
              }}
            />
          </div>
          {newestFirst(snap.status).length > 0 && (
            <ul class="plain-list runner-activity" aria-label="Runner activity">
              {newestFirst(snap.status).slice(0, 20).map((a, i) => (
                <li key={i}>
                  <span class="muted small">{ago(a.at, now)}</span> {a.text}
                </li>
              ))}
            </ul>
          )}
          <SelfHostedMachines thisMachineId={snap.machine?.machineId ?? null} version={machinesVersion} />
          <div class="runner-log">
            <button onClick={() => void readLog()}>Show the log</button> {snap.logPath && <code class="small wrap-anywhere">{snap.logPath}</code>}
            {log !== null && <pre class="runner-log-text">{log || 'The log is empty.'}</pre>}
          </div>
        </div>
      )}
    </section>
  );
}
