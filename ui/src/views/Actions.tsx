// The project's Actions hub: the declared actions with where each would run and its latest run,
// running one (its parameters and, for a worktree action, the branch to cut from), the recent runs
// with the chosen run's log live from "actions://output" (an interactive run's terminal while it
// runs), stopping a run, the agents' asks to run an action answered with the exact command shown,
// and the form that declares, edits and deletes an action.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { LaunchPlace, ParamFields, useLaunchInfo } from '../components/ActionLaunch';
import { listen, RECONNECTED, tryInvoke } from '../ipc';
import { coalesced } from '../refetchModel';
import {
  actionOfForm,
  appendLog,
  emptyForm,
  formOf,
  formProblems,
  initialValues,
  isRunning,
  joinRead,
  latestRuns,
  launchBranch,
  launchParams,
  modeWords,
  outcomeClass,
  outcomeWords,
  plainLog,
  requestEnv,
  requestParams,
  requestWhere,
  runLine,
  undeclaredHoles,
  withRequest,
  withRun,
  type ActionForm,
  type ActionRequest,
  type ActionRun,
  type ProjectAction,
} from '../actionsModel';
import { repoName } from '../houseRulesModel';
import type { Project } from '../types';
import { LiveTerminal, type TerminalChannel } from './AgentWork';
import { ProjectNav } from './ViewNav';

const RUNS_SHOWN = 30;

/** An interactive run's terminal: its scrollback, typing and size, its output and its end. */
const RUN_TERMINAL: TerminalChannel = {
  output: 'actions://output',
  exit: 'actions://progress',
  read: 'action_run_scrollback',
  input: 'send_action_run_input',
  resize: 'resize_action_run',
  key: 'runId',
  outputOf: (p) => (p && typeof p.runId === 'string' ? { id: p.runId, data: String(p.chunk ?? '') } : null),
  exitOf: (p) => (p?.phase === 'finished' && p.run ? { id: p.run.id, reason: outcomeWords(p.run) } : null),
};

/** One run's log as the page holds it: the text, and what arrived while its file was being read. */
interface HeldLog {
  text: string;
  reading: boolean;
  held: string;
}

export function Actions({ projectId }: { projectId: string }) {
  const [actions, setActions] = useState<ProjectAction[] | null>(null);
  const [runs, setRuns] = useState<ActionRun[]>([]);
  const [asks, setAsks] = useState<ActionRequest[]>([]);
  const [repos, setRepos] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<ActionForm | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  // Logs live outside the state: output comes in many small chunks, and only the one on show draws.
  const logs = useRef(new Map<string, HeldLog>());
  const [logVersion, setLogVersion] = useState(0);
  const chosenRef = useRef<string | null>(null);
  chosenRef.current = chosen;

  const loadActions = () =>
    tryInvoke<ProjectAction[]>('list_project_actions', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setActions(r.value);
        setError(null);
      }
    });
  const loadRuns = () =>
    tryInvoke<ActionRun[]>('list_action_runs', { projectId, actionId: null, limit: RUNS_SHOWN }).then((r) => {
      if ('value' in r) setRuns(r.value);
    });
  const loadAsks = () =>
    tryInvoke<ActionRequest[]>('pending_action_requests', { projectId }).then((r) => {
      if ('value' in r) setAsks(r.value);
    });

  /** Reads a run's log from its file; what streams in meanwhile is joined after it. */
  const readLog = (runId: string) => {
    const entry: HeldLog = { text: logs.current.get(runId)?.text ?? '', reading: true, held: '' };
    logs.current.set(runId, entry);
    void tryInvoke<string>('read_action_run_log', { runId }).then((r) => {
      if (logs.current.get(runId) !== entry) return;
      const text = 'value' in r ? r.value : `The log could not be read: ${r.error}`;
      logs.current.set(runId, { text: appendLog(joinRead(text, entry.held), ''), reading: false, held: '' });
      setLogVersion((v) => v + 1);
    });
  };

  useEffect(() => {
    void loadActions();
    void loadRuns();
    void loadAsks();
    void tryInvoke<Project>('get_project', { projectId }).then((r) => 'value' in r && setRepos(r.value.repoPaths ?? []));
    const actionsAgain = coalesced(() => void loadActions());
    let drawTimer = 0;
    const offUpdated = listen<{ projectId?: string }>('actions://updated', (p) => {
      if (p?.projectId === projectId) actionsAgain.request();
    });
    const offProgress = listen<{ projectId: string; phase: string; run: ActionRun }>('actions://progress', (p) => {
      if (p?.projectId !== projectId || !p.run) return;
      setRuns((rs) => withRun(rs, p.run, RUNS_SHOWN));
      // A run seen from its start has its whole log in the events.
      if (p.phase === 'started' && !logs.current.has(p.run.id)) logs.current.set(p.run.id, { text: '', reading: false, held: '' });
      // Once it has ended its file holds every byte: the one on show reads it whole.
      if (p.phase === 'finished' && chosenRef.current === p.run.id) readLog(p.run.id);
    });
    const offOutput = listen<{ projectId: string; runId: string; chunk: string }>('actions://output', (p) => {
      if (p?.projectId !== projectId) return;
      const entry = logs.current.get(p.runId);
      if (!entry) return;
      if (entry.reading) entry.held += p.chunk;
      else entry.text = appendLog(entry.text, p.chunk);
      // A burst of small chunks draws the log once per short while, not once per chunk.
      if (chosenRef.current === p.runId && drawTimer === 0) {
        drawTimer = window.setTimeout(() => {
          drawTimer = 0;
          setLogVersion((v) => v + 1);
        }, 50);
      }
    });
    const offAsk = listen<{ projectId: string; request: ActionRequest }>('actions://request', (p) => {
      if (p?.projectId === projectId && p.request) setAsks((a) => withRequest(a, p.request));
    });
    // Events missed while the stream was away: everything is read again.
    const offBack = listen(RECONNECTED, () => {
      void loadActions();
      void loadRuns();
      void loadAsks();
      if (chosenRef.current) readLog(chosenRef.current);
    });
    return () => {
      offUpdated();
      offProgress();
      offOutput();
      offAsk();
      offBack();
      actionsAgain.cancel();
      window.clearTimeout(drawTimer);
    };
  }, [projectId]);

  const anyRunning = runs.some(isRunning);
  useEffect(() => {
    if (!anyRunning) return;
    const t = window.setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [anyRunning]);

  const choose = (runId: string) => {
    setChosen(runId);
    const entry = logs.current.get(runId);
    if (!entry) readLog(runId);
    else setLogVersion((v) => v + 1);
  };
  /** A run this page started: its log is followed from here, and it is put on show. */
  const started = (run: ActionRun) => {
    if (!logs.current.has(run.id)) logs.current.set(run.id, { text: '', reading: false, held: '' });
    setRuns((rs) => withRun(rs, run, RUNS_SHOWN));
    setChosen(run.id);
    setLogVersion((v) => v + 1);
  };

  const latest = useMemo(() => latestRuns(runs), [runs]);
  const byId = useMemo(() => new Map((actions ?? []).map((a) => [a.id, a])), [actions]);
  const shown = chosen ? runs.find((r) => r.id === chosen) ?? null : null;

  return (
    <main class="view-page actions-page">
      <ProjectNav projectId={projectId} current="actions" />
      <h1>Actions hub</h1>
      <p class="muted">
        Named commands of this project's repositories, run by hand from here. An agent never runs one itself: it asks, and the ask waits below for your
        answer.
      </p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {asks.length > 0 && (
        <section class="section action-asks" aria-label="Asks to run an action">
          <h2>Agents ask to run ({asks.length})</h2>
          <ul class="plain-list">
            {asks.map((a) => (
              <AskItem key={a.id} ask={a} onLaunched={started} />
            ))}
          </ul>
        </section>
      )}
      <section class="section">
        <div class="section-head">
          <h2>Declared actions</h2>
          <button class="new-action" onClick={() => setEditing(emptyForm(repos))} disabled={repos.length === 0} title={repos.length === 0 ? 'The project has no repository' : undefined}>
            New action
          </button>
        </div>
        {editing && (
          <ActionEditor
            key={editing.id || 'new'}
            projectId={projectId}
            initial={editing}
            kept={byId.get(editing.id)}
            repos={repos}
            onDone={() => {
              setEditing(null);
              void loadActions();
            }}
          />
        )}
        {actions === null ? (
          !error && <p class="muted">Loading…</p>
        ) : actions.length === 0 ? (
          <p class="muted">This project declares no actions yet.</p>
        ) : (
          <ul class="plain-list action-list">
            {actions.map((a) => (
              <ActionItem
                key={a.id}
                projectId={projectId}
                action={a}
                latest={latest.get(a.id)}
                now={now}
                onStarted={started}
                onChoose={choose}
                onEdit={() => setEditing(formOf(a))}
              />
            ))}
          </ul>
        )}
      </section>
      <section class="section action-runs-section">
        <h2>Recent runs</h2>
        {runs.length === 0 ? (
          <p class="muted">No action has run yet.</p>
        ) : (
          <div class="action-runs-columns">
            <ul class="plain-list action-runs">
              {runs.map((r) => (
                <li key={r.id} class={`action-run run-${outcomeClass(r)}${r.id === chosen ? ' chosen' : ''}`} data-run-id={r.id}>
                  <button class="link-like" aria-pressed={r.id === chosen} onClick={() => choose(r.id)}>
                    {runLine(r, now)}
                  </button>
                  <span class="muted small"> {new Date(r.startedAt).toLocaleString()}</span>
                </li>
              ))}
            </ul>
            {shown && (
              <RunView
                key={shown.id}
                run={shown}
                interactive={byId.get(shown.actionId)?.interactive === true}
                log={logs.current.get(shown.id)}
                logVersion={logVersion}
                now={now}
              />
            )}
          </div>
        )}
      </section>
    </main>
  );
}

function ActionItem(p: {
  projectId: string;
  action: ProjectAction;
  latest: ActionRun | undefined;
  now: number;
  onStarted: (run: ActionRun) => void;
  onChoose: (runId: string) => void;
  onEdit: () => void;
}) {
  const { action } = p;
  const [values, setValues] = useState<Record<string, string>>(() => initialValues(action));
  const [branch, setBranch] = useState('');
  const [open, setOpen] = useState(false);
  // Where it would run follows its runs: a checkout action shows what holds the checkout now.
  const [info, infoError] = useLaunchInfo('action_launch_info', { projectId: p.projectId, actionId: action.id }, action, p.latest);
  const needsForm = action.parameters.length > 0 || action.mode === 'worktree';
  const runAct = (
    <Act<ActionRun>
      label="Run"
      says=""
      primary
      command="run_project_action"
      args={() => ({ projectId: p.projectId, actionId: action.id, params: launchParams(action, values), branch: launchBranch(action, branch) })}
      confirm={action.confirm ? `Run "${action.name}" now?` : undefined}
      onDone={(run) => {
        p.onStarted(run);
        return [`Started on ${run.branch ?? 'a detached HEAD'}.`];
      }}
    />
  );
  return (
    <li class="action-item" data-action-id={action.id}>
      <div class="action-head">
        <strong class="action-name">{action.name}</strong>
        <span class="muted small">
          {' '}
          in {repoName(action.repo)}, {modeWords(action.mode)}
          {action.interactive ? ', asks for input while it runs' : ''}
          {action.confirm ? ', asks before every run' : ''}
        </span>
      </div>
      {action.description && <p class="small">{action.description}</p>}
      <pre class="action-command">
        <code>{action.command}</code>
      </pre>
      <LaunchPlace action={action} info={info} error={infoError} />
      {p.latest && (
        <p class="small">
          Last run:{' '}
          <button class={`link-like run-${outcomeClass(p.latest)}`} onClick={() => p.onChoose(p.latest!.id)}>
            {outcomeWords(p.latest)}
          </button>
        </p>
      )}
      {needsForm && !open ? (
        <p>
          <button onClick={() => setOpen(true)}>Run…</button> <button onClick={p.onEdit}>Edit</button>
        </p>
      ) : (
        <div class="launch-form" aria-label={`Run ${action.name}`}>
          {needsForm && (
            <div class="row">
              <ParamFields action={action} values={values} onChange={setValues} />
              {action.mode === 'worktree' && (
                <label>
                  <span>Branch to cut from</span>
                  <select aria-label="Branch" value={branch} onChange={(e) => setBranch(e.currentTarget.value)}>
                    <option value="">{info?.branch ? `${info.branch} (the default)` : 'The default branch'}</option>
                    {(info?.branches ?? [])
                      .filter((b) => b !== info?.branch)
                      .map((b) => (
                        <option key={b} value={b}>
                          {b}
                        </option>
                      ))}
                  </select>
                </label>
              )}
            </div>
          )}
          <div class="row">
            {runAct}
            {needsForm && <button onClick={() => setOpen(false)}>Close</button>}
            <button onClick={p.onEdit}>Edit</button>
          </div>
        </div>
      )}
    </li>
  );
}

function RunView({ run, interactive, log, logVersion, now }: { run: ActionRun; interactive: boolean; log: HeldLog | undefined; logVersion: number; now: number }) {
  const pre = useRef<HTMLPreElement>(null);
  const text = useMemo(() => plainLog(log?.text ?? ''), [log, logVersion]);
  // The newest output stays in sight unless the person has scrolled up to read.
  useEffect(() => {
    const el = pre.current;
    if (!el) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < 80) el.scrollTop = el.scrollHeight;
  }, [text]);
  const running = isRunning(run);
  // The run's record says it was stopped only once the program has had its next look.
  const [stopAsked, setStopAsked] = useState<string | null>(null);
  const outcome = outcomeWords(run, stopAsked === run.id);
  return (
    <div class="action-run-view" aria-label={`Run of ${run.actionName}`} data-run-id={run.id} data-state={outcomeClass(run)}>
      <h3>
        {run.actionName} — <span class="run-outcome">{outcome}</span>
      </h3>
      <p class="muted small">
        {run.branch ? `On ${run.branch}` : 'On a detached HEAD'}
        {run.commit ? ` at ${run.commit.slice(0, 10)}` : ''}
        {run.dirty ? ', with uncommitted changes' : ''}, {run.requestedBy === 'user' ? 'run by hand' : `asked by ${run.requestedBy === 'agent' ? 'an agent' : 'a circuit'}`}, {runLine(run, now, stopAsked === run.id).split(' — ').pop()}
      </p>
      <pre class="action-run-command">
        <code>{run.command}</code>
      </pre>
      {running && (
        <Act<boolean>
          label="Stop"
          says="Ends the command and everything it started"
          danger
          command="stop_action_run"
          args={() => ({ runId: run.id })}
          onDone={(stopped) => {
            if (stopped) setStopAsked(run.id);
            return stopped ? [] : ['That run has already ended.'];
          }}
        />
      )}
      {running && interactive ? (
        <LiveTerminal id={run.id} channel={RUN_TERMINAL} testId="action-terminal" endedLabel="The run ended" extraClass="action-terminal" />
      ) : log?.reading && text === '' ? (
        <p class="muted">Reading the log…</p>
      ) : (
        <pre class="action-log" ref={pre} tabIndex={0} aria-label="Output">
          {text || (running ? 'No output yet.' : 'The run wrote nothing.')}
        </pre>
      )}
    </div>
  );
}

function AskItem({ ask, onLaunched }: { ask: ActionRequest; onLaunched: (run: ActionRun) => void }) {
  const params = requestParams(ask);
  const env = requestEnv(ask);
  return (
    <li class="action-ask" data-request-id={ask.id}>
      <p>
        An agent asks to run <strong>{ask.actionName}</strong>
        {ask.branch ? ` on ${ask.branch}` : ''} <span class="muted small">({new Date(ask.createdAt).toLocaleString()})</span>. It would run:
      </p>
      <pre class="ask-command">
        <code>{ask.command}</code>
      </pre>
      {params.length > 0 && (
        <ul class="small ask-params">
          {params.map((l) => (
            <li key={l}>{l}</li>
          ))}
        </ul>
      )}
      <p class="small ask-where">{requestWhere(ask)}</p>
      {env.length > 0 ? (
        <>
          <p class="small">with these variables set:</p>
          <pre class="ask-env">
            <code>{env.join('\n')}</code>
          </pre>
        </>
      ) : (
        <p class="small muted ask-env">with no variables of its own</p>
      )}
      <div class="row">
        <Act<ActionRun | null>
          label="Approve"
          says="Runs it now, as asked"
          primary
          command="resolve_action_request"
          args={() => ({ requestId: ask.id, approved: true })}
          onDone={(run) => {
            if (run) onLaunched(run);
          }}
        />
        <Act<null> label="Deny" says="The agent learns that you said no" command="resolve_action_request" args={() => ({ requestId: ask.id, approved: false })} />
      </div>
    </li>
  );
}

function ActionEditor(p: { projectId: string; initial: ActionForm; kept: ProjectAction | undefined; repos: string[]; onDone: () => void }) {
  const [form, setForm] = useState<ActionForm>(p.initial);
  const [note, setNote] = useState<string | null>(null);
  const set = (patch: Partial<ActionForm>) => setForm({ ...form, ...patch });
  const setParam = (i: number, patch: Partial<ActionForm['params'][number]>) => set({ params: form.params.map((r, n) => (n === i ? { ...r, ...patch } : r)) });
  const problems = formProblems(form);
  const holes = undeclaredHoles(form);
  const isNew = p.kept === undefined;
  const save = async (e: Event) => {
    e.preventDefault();
    if (problems.length > 0) return;
    const r = await tryInvoke<ProjectAction>('upsert_project_action', { projectId: p.projectId, action: actionOfForm(form, p.kept) });
    if ('error' in r) setNote(r.error);
    else p.onDone();
  };
  return (
    <form class="action-editor" aria-label={isNew ? 'New action' : 'Edit action'} onSubmit={(e) => void save(e)}>
      <h3>{isNew ? 'New action' : `Edit ${p.initial.name}`}</h3>
      <div class="row">
        <label>
          Name <input aria-label="Name" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
        </label>
        <label>
          Repository{' '}
          <select aria-label="Repository" value={form.repo} onChange={(e) => set({ repo: e.currentTarget.value })}>
            {!p.repos.includes(form.repo) && <option value={form.repo}>{form.repo || 'Choose a repository'}</option>}
            {p.repos.map((r) => (
              <option key={r} value={r}>
                {repoName(r)} ({r})
              </option>
            ))}
          </select>
        </label>
        <label>
          Runs{' '}
          <select aria-label="Runs" value={form.mode} onChange={(e) => set({ mode: e.currentTarget.value as ActionForm['mode'] })}>
            <option value="checkout">in the repository's own checkout</option>
            <option value="worktree">in a fresh worktree per run</option>
          </select>
        </label>
        <label>
          Time limit (seconds){' '}
          <input aria-label="Time limit" placeholder="1800" value={form.timeout} onInput={(e) => set({ timeout: e.currentTarget.value })} />
        </label>
      </div>
      <label>
        Description <input aria-label="Description" value={form.description} onInput={(e) => set({ description: e.currentTarget.value })} />
      </label>
      <label>
        Command (parameters as {'{{name}}'}){' '}
        <textarea aria-label="Command" rows={2} value={form.command} onInput={(e) => set({ command: e.currentTarget.value })} />
      </label>
      {holes.length > 0 && <p class="advice small">No parameter is declared for {holes.map((h) => `{{${h}}}`).join(', ')}: it stays in the command as written.</p>}
      <fieldset>
        <legend>Parameters</legend>
        {form.params.map((prm, i) => (
          <div class="row param-row" key={i}>
            <label>
              Name <input aria-label="Parameter name" value={prm.name} onInput={(e) => setParam(i, { name: e.currentTarget.value })} />
            </label>
            <label>
              Label <input aria-label="Parameter label" value={prm.label} onInput={(e) => setParam(i, { label: e.currentTarget.value })} />
            </label>
            <label>
              Default <input aria-label="Parameter default" value={prm.defaultValue} onInput={(e) => setParam(i, { defaultValue: e.currentTarget.value })} />
            </label>
            <label class="inline">
              <input type="checkbox" checked={prm.required} onChange={(e) => setParam(i, { required: e.currentTarget.checked })} /> Required
            </label>
            <button type="button" onClick={() => set({ params: form.params.filter((_, n) => n !== i) })}>
              Remove
            </button>
          </div>
        ))}
        <button type="button" onClick={() => set({ params: [...form.params, { name: '', label: '', defaultValue: '', required: false }] })}>
          Add a parameter
        </button>
      </fieldset>
      <label>
        Environment (one NAME=value a line){' '}
        <textarea aria-label="Environment" rows={2} value={form.env} onInput={(e) => set({ env: e.currentTarget.value })} />
      </label>
      <label class="inline">
        <input type="checkbox" checked={form.interactive} onChange={(e) => set({ interactive: e.currentTarget.checked })} /> It asks for input while it runs (gets a
        terminal)
      </label>
      <label class="inline">
        <input type="checkbox" checked={form.confirm} onChange={(e) => set({ confirm: e.currentTarget.checked })} /> Ask before every run
      </label>
      {problems.length > 0 && (
        <ul class="field-issues">
          {problems.map((m) => (
            <li key={m} class="refusal">
              {m}
            </li>
          ))}
        </ul>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      <div class="row">
        <button type="submit" class="primary" disabled={problems.length > 0}>
          Save action
        </button>
        <button type="button" onClick={p.onDone}>
          Cancel
        </button>
        {!isNew && (
          <Act<null>
            label="Delete"
            says="Its recorded runs stay"
            danger
            command="delete_project_action"
            args={() => ({ projectId: p.projectId, actionId: form.id })}
            confirm={`Delete "${p.initial.name}"?`}
            onDone={() => {
              p.onDone();
            }}
          />
        )}
      </div>
    </form>
  );
}
