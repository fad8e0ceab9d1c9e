// The settings of the whole program on this computer: the AI provider and its keys, the judgement
// service's key, the suggestions' pace, whether agents' comments on other tasks wait for the
// person, the editor, how long a waiting agent may wait before it needs you, how task search
// works here, per project the auto-accept threshold and the terminal, and updates of the program. Each control runs one
// command and shows its answer or refusal beside itself; keys are shown only as a mask.
import { useEffect, useState } from 'preact/hooks';
import { Act, dropRefusals } from '../components/Act';
import { Refusal } from '../components/Refusal';
import { SelfHostedMachines } from '../components/SelfHostedMachines';
import { PairThisComputer } from '../components/RunnerPanel';
import type { RunnerSnapshot } from '../runnerModel';
import { AccountDevices } from '../components/AccountDevices';
import { listen, tryInvoke } from '../ipc';
import { href } from '../router';
import {
  AI_PROVIDERS,
  keyLine,
  parseCount,
  parseThreshold,
  parseWaitMinutes,
  storedCount,
  updateCheckLines,
  updateDownloadLines,
  updateFeed,
  updateInstallLines,
  type AiProvider,
  type UpdateCheck,
} from '../settingsModel';
import {
  accountLines,
  credentialStoreLine,
  formProblem,
  offersMachines,
  signInCall,
  type Account,
  type CredentialStoreInfo,
  type SignInMode,
} from '../accountModel';
import { AcceptInvite } from '../components/CloudInvites';
import type { Project } from '../types';

/** One getter's answer, read when the page opens and again after a save. */
function useSetting<T>(command: string, args: Record<string, unknown> = {}, deps: unknown[] = []) {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    tryInvoke<T>(command, args).then((r) => {
      if ('error' in r) {
        setError(r.error);
        return;
      }
      setValue(r.value);
      setError(null);
    });
  useEffect(() => void load(), deps);
  /** After a save: read the setting back, and say it was saved beside the control. */
  const reload = () => {
    void load();
    return ['Saved.'];
  };
  return { value, error, reload };
}

function LoadRefusal({ error }: { error: string | null }) {
  if (!error) return null;
  return <Refusal text={error} />;
}

export function AppSettings() {
  return (
    <main class="view-page settings-page app-settings">
      <nav class="view-nav" aria-label="Pages">
        <a class="back" href={href({ view: 'projects' })}>
          ← Projects
        </a>
      </nav>
      <h1>Settings</h1>
      <p class="muted">For every project on this computer. A project's own settings are on its Settings page (g then e).</p>
      <CloudAccount />
      <Machines />
      <AiAssists />
      <JudgementKey />
      <Suggestions />
      <CrossTaskComments />
      <Editor />
      <WaitingAgents />
      <Search />
      <PerProject />
      <Updates />
    </main>
  );
}

/** Signing in to the Calvorine cloud service, who is signed in, and where the tokens are kept. */
function CloudAccount() {
  const account = useSetting<Account | null>('get_account');
  const store = useSetting<CredentialStoreInfo>('credential_store_info');
  const [mode, setMode] = useState<SignInMode>('signIn');
  const [serverUrl, setServerUrl] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [name, setName] = useState('');
  // The refresh loop announces the account it left (a refused renewal shows here as not renewing).
  useEffect(() => listen('account://updated', () => void account.reload()), []);
  const form = { serverUrl, email, password, name };
  const problem = formProblem(form, mode);
  const call = signInCall(form, mode);
  const signedIn = () => {
    setPassword('');
    account.reload();
    return ['Signed in.'];
  };
  // A new tab is a new subject: what the other one refused goes with it.
  const choose = (m: SignInMode) => {
    if (m !== mode) dropRefusals();
    setMode(m);
  };
  // Once signed out, the form comes back where a returning person starts: signing in.
  const signedOut = () => {
    setMode('signIn');
    return account.reload();
  };
  return (
    <section class="section cloud-account" data-signed-in={account.value ? 'yes' : 'no'}>
      <h2>Calvorine account</h2>
      <LoadRefusal error={account.error} />
      {store.value && <p class="muted small" data-credential-store={store.value.kind}>{credentialStoreLine(store.value)}</p>}
      <LoadRefusal error={store.error} />
      {account.value ? (
        <div class="account-now" key="now">
          {accountLines(account.value).map((line) => (
            <p key={line} class="small">
              {line}
            </p>
          ))}
          <AcceptInvite />
          <Act
            label="Reload profile"
            says=""
            command="account_refresh"
            args={() => ({})}
            onDone={() => {
              account.reload();
              return ['Profile reloaded.'];
            }}
          />
          <Act label="Sign out" says="" command="account_logout" args={() => ({})} confirm="Sign out of the Calvorine account on this computer?" onDone={signedOut} />
          <AccountDevices signedOut={signedOut} />
        </div>
      ) : (
        account.value === null && (
          <div class="account-form" key="form">
            <div class="act-row account-tabs" role="tablist">
              <button role="tab" aria-selected={mode === 'signIn'} onClick={() => choose('signIn')}>
                Sign in
              </button>
              <button role="tab" aria-selected={mode === 'signUp'} onClick={() => choose('signUp')}>
                Create an account
              </button>
            </div>
            <label class="field">
              <span>Server address</span>
              <input aria-label="Server address" placeholder="https://…" value={serverUrl} onInput={(e) => setServerUrl(e.currentTarget.value)} />
            </label>
            <label class="field">
              <span>Email</span>
              <input aria-label="Email" type="email" autocomplete="username" value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
            </label>
            <label class="field">
              <span>Password</span>
              <input
                aria-label="Password"
                type="password"
                autocomplete={mode === 'signUp' ? 'new-password' : 'current-password'}
                value={password}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
            </label>
            {mode === 'signUp' && (
              <label class="field">
                <span>Name (optional)</span>
                <input aria-label="Name (optional)" value={name} onInput={(e) => setName(e.currentTarget.value)} />
              </label>
            )}
            {/* The greyed button says why it is greyed, from the first look on. */}
            {problem && <p class="muted small form-problem">{problem}</p>}
            <Act
              key={mode}
              label={mode === 'signIn' ? 'Sign in' : 'Create the account'}
              says=""
              primary
              command={call.command}
              args={() => call.args}
              disabled={problem !== null}
              onDone={signedIn}
            />
          </div>
        )
      )}
    </section>
  );
}

/**
 * This computer's pairing with the account (what its runner works under) and the account's paired
 * machines, where another machine is added with the command to run on it. The runner's own page
 * has the same controls beside its service.
 */
function Machines() {
  const account = useSetting<Account | null>('get_account');
  const snap = useSetting<RunnerSnapshot>('local_runner_snapshot');
  const [cloudStarts, setCloudStarts] = useState(false);
  const [version, setVersion] = useState(0);
  useEffect(() => void tryInvoke<boolean>('cloud_start_available', {}).then((r) => setCloudStarts('value' in r && r.value)), []);
  useEffect(() => listen('account://updated', () => void account.reload()), []);
  return (
    <section class="section settings-machines" aria-label="Machines">
      <h2>Machines</h2>
      <p class="muted small">
        A paired machine's runner takes the account's cloud work. Pair this computer here; add another machine below and run the command shown on it. The
        runner's service is installed and started on the Agents page, under This computer as a runner.
      </p>
      <LoadRefusal error={snap.error} />
      {snap.value && (
        <PairThisComputer
          snap={snap.value}
          onPaired={() => {
            snap.reload();
            account.reload();
            setVersion((v) => v + 1);
          }}
        />
      )}
      {account.value && offersMachines(account.value, cloudStarts) ? (
        <SelfHostedMachines thisMachineId={snap.value?.machine?.machineId ?? null} version={version} />
      ) : (
        <p class="muted small machines-not-offered">The account's machines are listed here once you are signed in to an account that may run cloud agents on its own machines.</p>
      )}
    </section>
  );
}

function AiAssists() {
  const provider = useSetting<string>('get_ai_provider');
  const [chosen, setChosen] = useState<AiProvider | ''>('');
  const now = provider.value === 'openai' || provider.value === 'anthropic' ? provider.value : null;
  const picked = chosen || now || 'anthropic';
  return (
    <section class="section">
      <h2>AI assists</h2>
      <p class="muted small">The one-shot assists (explaining code, drafting text) ask this provider with its key.</p>
      <LoadRefusal error={provider.error} />
      {now && <p class="muted small" data-now="ai-provider">Now: {AI_PROVIDERS.find((p) => p.id === now)?.name}.</p>}
      <Act label="Use this provider" says="" command="set_ai_provider" args={() => ({ provider: picked })} disabled={picked === now} onDone={provider.reload}>
        <select aria-label="AI provider" value={picked} onChange={(e) => setChosen(e.currentTarget.value as AiProvider)}>
          {AI_PROVIDERS.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </Act>
      {AI_PROVIDERS.map((p) => (
        <ProviderKey key={p.id} provider={p.id} name={p.name} />
      ))}
    </section>
  );
}

/** A new key is typed into an empty field; the stored one never goes back into it. */
function ProviderKey({ provider, name }: { provider: AiProvider; name: string }) {
  const stored = useSetting<string>('get_ai_api_key', { provider });
  const [typed, setTyped] = useState('');
  const line = stored.value === undefined ? '' : keyLine(stored.value);
  const saved = () => {
    setTyped('');
    return stored.reload();
  };
  return (
    <div class="setting-key" data-provider={provider}>
      <h3>{name} API key</h3>
      <LoadRefusal error={stored.error} />
      {line && <p class="muted small key-line">{line}</p>}
      <Act label="Save key" says="" command="set_ai_api_key" args={() => ({ provider, apiKey: typed })} disabled={typed.trim() === ''} onDone={saved}>
        <input type="password" autocomplete="off" aria-label={`${name} API key`} placeholder="Paste a new key" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
      </Act>
      {stored.value !== undefined && stored.value !== '' && (
        <Act label="Remove key" says="" command="set_ai_api_key" args={() => ({ provider, apiKey: '' })} confirm={`Remove the ${name} key?`} onDone={saved} />
      )}
    </div>
  );
}

function JudgementKey() {
  const has = useSetting<boolean>('has_revadore_api_key');
  const stored = useSetting<string>('get_revadore_api_key');
  const [typed, setTyped] = useState('');
  const line = stored.value === undefined || has.value === undefined ? '' : keyLine(stored.value, has.value);
  return (
    <section class="section setting-key" data-provider="revadore">
      <h2>Judgement service key</h2>
      <p class="muted small">RevaDore suggests labels, an initiative and a priority for a new task, and judges overlapping tasks. Nothing is sent to it without a key.</p>
      <LoadRefusal error={has.error ?? stored.error} />
      {line && <p class="muted small key-line">{line}</p>}
      <Act
        label="Save key"
        says=""
        command="set_revadore_api_key"
        args={() => ({ apiKey: typed })}
        disabled={typed.trim() === ''}
        onDone={() => {
          setTyped('');
          has.reload();
          return stored.reload();
        }}
      >
        <input type="password" autocomplete="off" aria-label="RevaDore API key" placeholder="Paste a new key" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

/** One count setting: what is stored, a field, and its check before it is sent. */
function CountSetting(p: { title: string; unit: string; unset: string; get: string; set: string; arg: string }) {
  const stored = useSetting<number>(p.get);
  const [typed, setTyped] = useState('');
  const parsed = parseCount(typed);
  const now = stored.value === undefined ? undefined : storedCount(stored.value);
  return (
    <div class="setting-count" data-setting={p.set}>
      <h3>{p.title}</h3>
      <LoadRefusal error={stored.error} />
      {now !== undefined && <p class="muted small setting-now">{now === null ? `Not set: ${p.unset}.` : `Now: ${now} ${p.unit}.`}</p>}
      <Act label="Save" says="" command={p.set} args={() => ({ [p.arg]: 'value' in parsed ? parsed.value : 0 })} disabled={!('value' in parsed)} onDone={() => { setTyped(''); return stored.reload(); }}>
        <input inputMode="numeric" aria-label={p.title} value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
      </Act>
      {typed.trim() !== '' && 'error' in parsed && <p class="field-error">{parsed.error}</p>}
    </div>
  );
}

function Suggestions() {
  return (
    <section class="section">
      <h2>Suggestions on a new task</h2>
      <CountSetting title="Time between suggestions" unit="ms" unset="the page's own pace" get="get_suggestion_cadence" set="set_suggestion_cadence" arg="ms" />
      <CountSetting
        title="Shortest text to suggest for"
        unit="characters"
        unset="12 characters of title and description"
        get="get_suggestion_min_text_len"
        set="set_suggestion_min_text_len"
        arg="len"
      />
    </section>
  );
}

function CrossTaskComments() {
  const on = useSetting<boolean>('get_approve_cross_task_comments');
  return (
    <section class="section">
      <h2>Agents' comments on other tasks</h2>
      <LoadRefusal error={on.error} />
      {on.value !== undefined && (
        <p class="muted small setting-now">
          {on.value ? 'Now: an agent\u2019s comment on another task waits until you allow it.' : 'Now: agents comment on other tasks without asking.'}
        </p>
      )}
      <div class="row">
        <Act label="Ask me first" says="" command="set_approve_cross_task_comments" args={() => ({ enabled: true })} disabled={on.value === true} onDone={on.reload} />
        <Act label="Let them through" says="" command="set_approve_cross_task_comments" args={() => ({ enabled: false })} disabled={on.value === false} onDone={on.reload} />
      </div>
    </section>
  );
}

function Editor() {
  const stored = useSetting<string>('get_editor_app');
  const [typed, setTyped] = useState<string | null>(null);
  const value = typed ?? stored.value ?? '';
  return (
    <section class="section">
      <h2>Editor</h2>
      <p class="muted small">The application a task's workspace opens in. Empty: the usual editors are tried in turn.</p>
      <LoadRefusal error={stored.error} />
      {stored.value !== undefined && <p class="muted small setting-now">{stored.value ? `Now: ${stored.value}.` : 'Not set.'}</p>}
      <Act label="Save" says="" command="set_editor_app" args={() => ({ app: value })} onDone={() => { setTyped(null); return stored.reload(); }}>
        <input aria-label="Editor application" placeholder="Visual Studio Code" value={value} onInput={(e) => setTyped(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

function WaitingAgents() {
  const stored = useSetting<number>('get_agent_wait_attention_minutes');
  const [typed, setTyped] = useState('');
  const parsed = parseWaitMinutes(typed);
  return (
    <section class="section waiting-agents" data-setting="set_agent_wait_attention_minutes">
      <h2>Agents that wait for you</h2>
      <p class="muted small">How long an agent may wait for your answer before its card says "needs you".</p>
      <LoadRefusal error={stored.error} />
      {stored.value !== undefined && <p class="muted small setting-now">{`Now: ${stored.value} ${stored.value === 1 ? 'minute' : 'minutes'}.`}</p>}
      <Act
        label="Save"
        says=""
        command="set_agent_wait_attention_minutes"
        args={() => ({ minutes: 'value' in parsed ? parsed.value : 0 })}
        disabled={!('value' in parsed)}
        onDone={() => {
          setTyped('');
          return stored.reload();
        }}
      >
        <input inputMode="numeric" aria-label="Minutes an agent may wait" placeholder="10" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
      </Act>
      {typed.trim() !== '' && 'error' in parsed && <p class="field-error">{parsed.error}</p>}
    </section>
  );
}

function Search() {
  const line = useSetting<string>('search_vector_status');
  return (
    <section class="section">
      <h2>Search</h2>
      <LoadRefusal error={line.error} />
      {line.value !== undefined && <p class="muted small search-status">{line.value}</p>}
    </section>
  );
}

function PerProject() {
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState('');
  useEffect(() => {
    void tryInvoke<Project[]>('list_projects').then((r) => {
      if ('error' in r) {
        setError(r.error);
        return;
      }
      const open = r.value.filter((p) => !p.archived);
      setProjects(open);
      if (open.length > 0) setChosen((c) => c || open[0].id);
    });
  }, []);
  return (
    <section class="section">
      <h2>Per project</h2>
      <LoadRefusal error={error} />
      {projects && projects.length === 0 && <p class="muted">No project yet.</p>}
      {projects && projects.length > 0 && (
        <>
          <label class="row">
            <span>Project</span>
            <select aria-label="Project of these settings" value={chosen} onChange={(e) => setChosen(e.currentTarget.value)}>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.key} {p.name}
                </option>
              ))}
            </select>
          </label>
          {chosen && <ProjectPart key={chosen} projectId={chosen} />}
        </>
      )}
    </section>
  );
}

function ProjectPart({ projectId }: { projectId: string }) {
  const threshold = useSetting<number | null>('get_auto_accept_threshold', { projectId }, [projectId]);
  const terminal = useSetting<string>('get_terminal_app', { projectId }, [projectId]);
  const [typedThreshold, setTypedThreshold] = useState('');
  const [typedTerminal, setTypedTerminal] = useState<string | null>(null);
  const parsed = parseThreshold(typedThreshold);
  const terminalValue = typedTerminal ?? terminal.value ?? '';
  return (
    <div class="setting-project" data-project={projectId}>
      <h3>Auto-accept threshold</h3>
      <p class="muted small">From 0 to 10, shared with everyone on the project. Empty clears it.</p>
      <LoadRefusal error={threshold.error} />
      {threshold.value !== undefined && (
        <p class="muted small setting-now" data-setting="auto-accept">
          {threshold.value === null ? 'Not set.' : `Now: ${threshold.value}.`}
        </p>
      )}
      <Act
        label="Save"
        says=""
        command="set_auto_accept_threshold"
        args={() => ({ projectId, threshold: 'value' in parsed ? parsed.value : null })}
        disabled={!('value' in parsed)}
        onDone={() => {
          setTypedThreshold('');
          return threshold.reload();
        }}
      >
        <input inputMode="numeric" aria-label="Auto-accept threshold" value={typedThreshold} onInput={(e) => setTypedThreshold(e.currentTarget.value)} />
      </Act>
      {'error' in parsed && <p class="field-error">{parsed.error}</p>}
      <h3>Terminal</h3>
      <p class="muted small">The terminal application a task's workspace opens in on this computer. Empty: the system's default terminal (x-terminal-emulator), else the first of GNOME Terminal, Konsole, Xfce Terminal, kitty, Alacritty and xterm that is installed.</p>
      <LoadRefusal error={terminal.error} />
      {terminal.value !== undefined && <p class="muted small setting-now" data-setting="terminal">{terminal.value ? `Now: ${terminal.value}.` : 'Not set.'}</p>}
      <Act
        label="Save"
        says=""
        command="set_terminal_app"
        args={() => ({ projectId, app: terminalValue })}
        onDone={() => {
          setTypedTerminal(null);
          return terminal.reload();
        }}
      >
        <input aria-label="Terminal application" placeholder="Terminal" value={terminalValue} onInput={(e) => setTypedTerminal(e.currentTarget.value)} />
      </Act>
      <h3>Branch names</h3>
      <p class="muted small">
        A task's branch name is set by its project's template, on{' '}
        <a href={href({ view: 'settings', projectId })}>the project's Settings page</a> (g then e).
      </p>
    </div>
  );
}

// A build without a feed has none for as long as the page runs: once told, the section does not ask
// again, since the answer would only be the same refusal.
let noFeed: ReturnType<typeof updateFeed> | null = null;

/** Updates come from the build's release feed; a release is installed only when its signature verifies. */
function Updates() {
  // Whether the build has a feed at all is learnt once, as the section opens: a build without one
  // says so once rather than under each of four buttons that cannot work. The buttons stay while it
  // is not known yet: the answer without a feed comes at once, a feed's may take the network's time.
  const [opened, setOpened] = useState<ReturnType<typeof updateFeed> | null>(noFeed);
  useEffect(() => {
    if (noFeed) return;
    let live = true;
    void tryInvoke<UpdateCheck>('updater_check', {}).then((r) => {
      const feed = updateFeed(r);
      if (!feed.feed) noFeed = feed;
      if (live) setOpened(feed);
    });
    return () => void (live = false);
  }, []);
  return (
    <section class="section updates" data-setting="updater" data-update-feed={opened ? (opened.feed ? 'yes' : 'no') : undefined}>
      <h2>Updates</h2>
      <p class="muted small">
        A new release is downloaded from this build's release feed and installed only when its signature verifies against the
        build's key. It replaces the program file in place; a program the package manager installed is updated through it.
      </p>
      {opened && !opened.feed && <p class="update-feed-none">{opened.sentence}</p>}
      {opened?.feed && opened.lines.length > 0 && (
        <ul class="muted small update-now" role="status">
          {opened.lines.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      )}
      {(!opened || opened.feed) && <UpdateButtons />}
    </section>
  );
}

/** The four updater acts, for a build with a feed. */
function UpdateButtons() {
  return (
    <>
      <Act<UpdateCheck> label="Check for an update" says="" command="updater_check" args={() => ({})} onDone={updateCheckLines} />
      <Act<{ version: string; bytes: number }> label="Download it" says="" command="updater_download" args={() => ({})} onDone={updateDownloadLines} />
      <Act<{ version: string; path: string }> label="Install it" says="" command="updater_install" args={() => ({})} onDone={updateInstallLines} />
      <Act<{ version: string; path: string }>
        label="Download and install"
        says="Check, download and install in one step"
        command="updater_download_and_install"
        args={() => ({})}
        onDone={updateInstallLines}
      />
    </>
  );
}
