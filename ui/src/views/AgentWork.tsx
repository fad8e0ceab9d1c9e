import '@xterm/xterm/css/xterm.css';
import { Backlog, PRIME_ERASE, WriteBudget, answersOutsideReplay, pieces, primeText } from '../terminalFeed';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { SafeMarkdown } from '../components/SafeMarkdown';
import { ModelEffortFields, HarnessOptions, harnessKey, useHarnesses } from '../components/HarnessChoice';
import { effectiveProgram } from '../agentSetupModel';
import { RunControls } from './RunControls';
import { failures } from '../errors';
import { invoke, keepTerminalLines, listen } from '../ipc';
import { orderedSender } from '../typedInput';
import { href } from '../router';
import { changedFiles, statusWord, type ChangedFile, type Changes, type RepoChanges } from '../changesModel';
import type { ProjectStore } from '../store';
import { agentOffers, questionOf, runWord, stepLines, stoppedAtAgent, waitsForPerson } from '../runModel';
import { lastSessionChange, type SessionChange } from '../sessionsModel';
import type { CaseRevision, LedgerEvent, RunState, SessionExit, SessionOutput, Task } from '../types';
import { asSentence, formatTime } from '../util';
import { waitShown, waitedFor } from '../waitModel';
import { CaseEvidence, type FullCase } from '../components/ReviewParts';
import { ProposalReview } from '../components/ProposalReview';
import { waitingProposal } from '../proposalModel';

// Lines the live terminal keeps above its rows.
const SCROLLBACK = 1000;
// The most the terminal is given in one call (at a line end): it parses each call whole but stops
// between calls when its slice of the frame is used up, so small calls keep every task short.
const WRITE_PIECE = 16 * 1024;
// The most the terminal is handed at once; what is left waits for the next turn (more than the
// lines the terminal holds, so a burst is written at once once its old lines are dropped).
const FRAME_WRITE = 512 * 1024;
// The least it is handed at once, as it starts: a new terminal parses and draws far slower than
// one that has run a while, and one long first write would hold the page and the next output.
const FIRST_WRITE = 8 * 1024;
// How long output must pause after a burst before the scrollback gets the lines it lacks.
const SETTLE_MS = 80;
// What one write may cost the page, as measured on the last ones: with its drawing, within a frame.
const WRITE_MS = 8;

interface Props {
  store: ProjectStore;
  task: Task;
  /** The task's events, when the caller has read them: they tell when the session last changed. */
  events?: LedgerEvent[];
}

interface CircuitRow {
  id: string;
  name: string;
  builtin?: boolean;
}

/** Runs a command; its refusal is shown as text where the person acted, not thrown. */
async function attemptText<T>(command: string, args: Record<string, unknown>): Promise<{ value?: T; error?: string }> {
  try {
    return { value: await invoke<T>(command, args) };
  } catch (e) {
    return { error: asSentence(e instanceof Error ? e.message : String(e)) };
  }
}

/** The agent side of a task: choosing and starting, the live terminal, the run's steps, review. */
export function AgentWork({ store, task, events }: Props) {
  const running = Boolean(task.session?.running);
  const change = useMemo(() => (events ? lastSessionChange(events) : null), [events]);
  return (
    <section class="agent-work" aria-label="Agent work">
      <h3>Agent</h3>
      <SessionNote task={task} running={running} change={change} />
      <StartControls store={store} task={task} running={running} />
      {task.run && <RunProgress run={task.run} session={task.session} taskState={task.state} />}
      {task.run && <RunControls store={store} task={task} running={running} />}
      {task.run && <Decisions store={store} task={task} run={task.run} />}
      {(task.session || task.run) && <AgentTerminal taskId={task.id} />}
      <Review store={store} task={task} />
    </section>
  );
}

function StartControls({ store, task, running }: Props & { running: boolean }) {
  const projectId = store.projectId;
  const harnesses = useHarnesses();
  // The project's own choice of program, else this machine's default: what a task naming none runs.
  const [projectHarness, setProjectHarness] = useState('');
  useEffect(() => {
    void attemptText<string>('get_agent_harness', { projectId }).then((r) => typeof r.value === 'string' && setProjectHarness(r.value));
  }, [projectId]);
  const defaultHarness = effectiveProgram(
    harnesses.map((h) => ({ id: harnessKey(h), name: String(h.name ?? harnessKey(h)), isDefault: h.isDefault === true })),
    projectHarness,
  )?.name;
  const [circuits, setCircuits] = useState<CircuitRow[]>([]);
  const [circuitId, setCircuitId] = useState<string>('');
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [prompt, setPrompt] = useState('');
  const [poppedOut, setPoppedOut] = useState(false);
  const offers = new Set(agentOffers({ ...task, session: task.session && { ...task.session, running } }));

  useEffect(() => {
    void attemptText<CircuitRow[]>('list_circuits', { projectId }).then((r) =>
      setCircuits(Array.isArray(r.value) ? r.value : []),
    );
  }, [projectId]);

  const act = async (command: string, args: Record<string, unknown> = {}) => {
    setBusy(true);
    setNote(null);
    const r = await attemptText<Task>(command, { projectId, taskId: task.id, ...args });
    setBusy(false);
    if (r.error) {
      setNote(r.error);
      return false;
    }
    if (r.value && typeof r.value === 'object' && 'id' in r.value) store.upsert(r.value);
    return true;
  };

  const setModel = async (model: string, effort: string) => {
    const r = await attemptText<Task>('set_task_model', {
      projectId,
      taskId: task.id,
      model: model.trim() || null,
      effort: effort || null,
      reason: null,
    });
    // The field's refusal stays only until a change of it goes through.
    setNote(r.error ?? null);
    if (r.value) store.upsert(r.value);
  };

  const setHarness = async (harness: string) => {
    const r = await attemptText<Task>('set_task_harness', { projectId, taskId: task.id, harness: harness || null });
    setNote(r.error ?? null);
    if (r.value) store.upsert(r.value);
  };

  return (
    <div class="agent-controls">
      <label>
        Agent program{' '}
        <select
          aria-label="Agent program"
          value={task.harness ?? ''}
          disabled={running}
          onChange={(e) => void setHarness((e.target as HTMLSelectElement).value)}
        >
          <option value="" title="The program a task runs when it names none: the project's chosen program, else this one">
            {defaultHarness ? `Project default (${defaultHarness})` : 'Project default'}
          </option>
          <HarnessOptions harnesses={harnesses} />
        </select>
      </label>
      <ModelEffortFields
        harnesses={harnesses}
        harness={task.harness ?? ''}
        model={task.model ?? ''}
        effort={task.effort ?? ''}
        disabled={running}
        onChange={(model, effort) => void setModel(model, effort)}
      />
      {circuits.length > 0 && (
        <label>
          Circuit{' '}
          <select value={circuitId} disabled={running} onChange={(e) => setCircuitId((e.target as HTMLSelectElement).value)}>
            <option value="">Default</option>
            {circuits.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {offers.has('start') && (
        <button
          class="primary"
          disabled={busy}
          title="Start the agent on this task (Alt+S)"
          accessKey="s"
          onClick={() => void act('start_task', { plan: false, ...(circuitId ? { circuitId } : {}) })}
        >
          Start
        </button>
      )}
      {offers.has('stop') && (
        <button disabled={busy} title="Stop the agent (Alt+X)" accessKey="x" onClick={() => void act('stop_session')}>
          Stop
        </button>
      )}
      {offers.has('stop') && (
        <button
          disabled={busy}
          title="Pauses the agent here and carries its conversation on in the project's Preferred terminal"
          onClick={() => void act('popout_session').then((ok) => setPoppedOut(ok))}
        >
          Pop out
        </button>
      )}
      {offers.has('resume') && (
        <button disabled={busy} title="Reopens the agent's conversation, which carries on with the turn it was cut off in" onClick={() => void act('resume_task')}>
          Resume
        </button>
      )}
      {offers.has('continue') && (
        <button disabled={busy} title="Reopens the agent's conversation and tells it to go on" onClick={() => void act('continue_task')}>
          Continue
        </button>
      )}
      {offers.has('cancel') && (
        <button disabled={busy} title={running ? "Stop the agent and end the task's run" : 'End the task and its run'} onClick={() => void act('cancel_task')}>
          Cancel
        </button>
      )}
      {offers.has('finish') && (
        <button disabled={busy} title="Ends the agent's turn of work; its session stays open on stand-by" onClick={() => void act('finish_session')}>
          Finish the turn
        </button>
      )}
      {offers.has('fresh') && (
        <button
          disabled={busy}
          title="A new conversation in the same worktree; the old one stays in the task's transcripts"
          onClick={() => void act('start_fresh_session')}
        >
          Start a fresh session
        </button>
      )}
      {offers.has('message') && (
        <form
          class="inline-form continue-with"
          onSubmit={(e) => {
            e.preventDefault();
            if (prompt.trim() === '') return;
            void act('continue_with_prompt', { prompt }).then((ok) => ok && setPrompt(''));
          }}
        >
          <input
            aria-label="Message to the agent"
            placeholder="Tell the agent what to do next"
            value={prompt}
            onInput={(e) => setPrompt(e.currentTarget.value)}
          />
          <button type="submit" disabled={busy || prompt.trim() === ''} title="Reopens the agent's conversation with this message">
            Continue with this
          </button>
        </form>
      )}
      {!running && task.state === 'done' && ((task as { mergeCommits?: unknown[] }).mergeCommits ?? []).length > 0 && (
        <button disabled={busy} class="undo-merge" title="Put the base branch back as it was before this task landed" onClick={() => void act('undo_merge')}>
          Undo the merge
        </button>
      )}
      <AgentWaits session={task.session} />
      {poppedOut && !running && (
        <p class="muted small" role="status">
          Its conversation carries on in your terminal.
        </p>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
    </div>
  );
}

/** The run's questions to the person (a wait_for_user step): approve, with a proposal reviewed item by item, or send back. */
function Decisions({ store, task, run }: Props & { run: RunState }) {
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // How an approval lands the branch on its base when the run merges next.
  const [strategy, setStrategy] = useState<'merge_commit' | 'fast_forward'>('merge_commit');
  const steps = new Map(run.circuit.steps.map((s) => [s.id, s]));
  const waiting = run.status === 'running' ? run.steps.filter((s) => s.status === 'running' && steps.get(s.stepId)?.kind?.kind === 'wait_for_user') : [];
  if (waiting.length === 0) return null;
  const answer = async (stepRunId: string, approved: boolean) => {
    setBusy(true);
    setNote(null);
    const args: Record<string, unknown> = { projectId: store.projectId, taskId: task.id, stepRunId, approved };
    if (approved) args.mergeStrategy = strategy;
    const r = await attemptText<Task>('resolve_circuit_step', args);
    setBusy(false);
    if (r.error) setNote(r.error);
    else if (r.value) store.upsert(r.value);
  };
  return (
    <div class="decisions">
      {waiting.map((s) => {
        const { title, body } = questionOf(run, s);
        const proposal = waitingProposal(run, s);
        return (
          <div key={s.id} class="decision" role="group" aria-label={title}>
            <strong>{title}</strong>{' '}
            {body && <p class="decision-body">{body}</p>}
            {proposal ? (
              <ProposalReview
                key={s.id}
                projectId={store.projectId}
                taskId={task.id}
                stepRunId={s.id}
                proposal={proposal}
                extraArgs={{ mergeStrategy: strategy }}
                onAnswered={(t) => store.upsert(t)}
              />
            ) : (
              <button class="primary" disabled={busy} onClick={() => void answer(s.id, true)}>
                Approve
              </button>
            )}{' '}
            {/* A proposal's answer files tasks: it lands no branch and has no Case to read. */}
            {!proposal && (
              <>
                <select
                  class="merge-strategy"
                  aria-label="How the approved branch lands"
                  value={strategy}
                  disabled={busy}
                  onChange={(e) => setStrategy((e.currentTarget as HTMLSelectElement).value as 'merge_commit' | 'fast_forward')}
                >
                  <option value="merge_commit">with a merge commit</option>
                  <option value="fast_forward">fast-forward only</option>
                </select>{' '}
              </>
            )}
            <button disabled={busy} onClick={() => void answer(s.id, false)}>
              Send back
            </button>{' '}
            {!proposal && (
              <a class="small" href={href({ view: 'reviews', projectId: store.projectId, taskId: task.id })}>
                Review the Case and changes on one page
              </a>
            )}
          </div>
        );
      })}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
    </div>
  );
}

/** The circuit's steps as this run went through them, and why it ended. */
export function RunProgress({ run, session, taskState }: { run: RunState; session?: Task['session']; taskState?: Task['state'] }) {
  const lines = useMemo(() => stepLines(run, session, taskState), [run, session, taskState]);
  return (
    <div class="run-progress">
      <p>
        <strong>{run.circuitName || run.circuitId}</strong> — <span class="run-word">{runWord(run, session)}</span>
        {run.reason ? `: ${run.reason}` : ''}
      </p>
      {waitsForPerson(run) && (
        <p class="waiting" role="status">
          A step is waiting for you.
        </p>
      )}
      <ol class="run-steps">
        {lines.map((l) => (
          <li key={l.key} class={`step step-${l.status}`}>
            <span class="step-name">{l.name}</span> <span class="step-state">{l.state}</span>
            {l.reason && <span class="step-reason"> — {l.reason}</span>}
          </li>
        ))}
      </ol>
    </div>
  );
}

/** Where one kind of live session's terminal reads, types and resizes, and its events. */
export interface TerminalChannel {
  /** The event names of its output and its end. */
  output: string;
  exit: string;
  /** The commands that read what it wrote so far, type into it and resize it. */
  read: string;
  input: string;
  resize: string;
  /** The argument that names the session in those commands. */
  key: 'taskId' | 'id' | 'runId';
  /** For kinds whose events name the session otherwise: the id and text of an output event, the id and reason of an end. */
  outputOf?: (payload: any) => { id: string; data: string } | null;
  exitOf?: (payload: any) => { id: string; reason: string } | null;
}

/**
 * What a live terminal reads from and types into when it is not one of the program's sessions (a
 * cloud run's socket): the output so far, what comes after, its end, and where keys and sizes go.
 */
export interface TerminalLink {
  replay(): Promise<string>;
  onOutput(f: (data: string) => void): () => void;
  onExit(f: (reason: string) => void): () => void;
  type(data: string): Promise<unknown>;
  resize(rows: number, cols: number): Promise<unknown>;
}

const TASK_SESSION: TerminalChannel = {
  output: 'session://output',
  exit: 'session://exit',
  read: 'session_output',
  input: 'session_input',
  resize: 'session_resize',
  key: 'taskId',
};

/**
 * The task's live terminal: what the agent wrote so far, then every "session://output" event as it
 * comes; typing goes to the agent, and the terminal follows the panel's size.
 */
export function AgentTerminal({ taskId }: { taskId: string }) {
  return <LiveTerminal id={taskId} channel={TASK_SESSION} testId="agent-terminal" endedLabel="The agent's session ended" />;
}

/** A live session's terminal, fed and driven through its channel, or through a link of its own. */
export function LiveTerminal({
  id: taskId,
  channel,
  link,
  testId,
  endedLabel,
  extraClass,
}: {
  id: string;
  channel: TerminalChannel;
  link?: TerminalLink;
  testId: string;
  endedLabel: string;
  extraClass?: string;
}) {
  const host = useRef<HTMLDivElement>(null);
  const [ended, setEnded] = useState<string | null>(null);
  const [broken, setBroken] = useState<string | null>(null);
  useEffect(() => {
    if (!host.current) return;
    let alive = true;
    let cleanup = () => {};
    // The terminal's code is loaded when a terminal is first shown, not with the board.
    void Promise.all([import('@xterm/xterm'), import('@xterm/addon-fit')]).then(([{ Terminal }, { FitAddon }]) => {
      if (!alive || !host.current) return;
      const term = new Terminal({ convertEol: false, scrollback: SCROLLBACK, fontSize: 13 });
      const fit = new FitAddon();
      term.loadAddon(fit);
      try {
        term.open(host.current);
      } catch (e) {
        // A browser without what the terminal draws with: say so rather than show a dead box.
        term.dispose();
        setBroken(e instanceof Error ? e.message : String(e));
        return;
      }
      // Output that arrives while the replay is being read is held, then written after it. Output
      // goes to the terminal as soon as it has parsed the last write, all that waits at once, in a
      // few small calls: a burst of thousands of small chunks would otherwise cost a parse call
      // each and starve the page's drawing. What waits meanwhile is held here, where lines that
      // would scroll out before they could be seen are dropped unparsed, and never queued inside
      // the terminal, where they would delay the newest output. During a burst only the rows are
      // written; the lines the scrollback lacks follow once the output pauses (or with the next
      // output that is no burst), so that parsing a burst costs what the rows show, not the whole
      // scrollback every write. Writing without waiting for the next frame lets the terminal
      // parse before that frame and draw in it, not one frame later.
      let replayed = false;
      let writing = false;
      const held = new Backlog();
      const budget = new WriteBudget(FIRST_WRITE, FRAME_WRITE, WRITE_MS);
      const keep = () => term.rows + SCROLLBACK;
      const kept = keepTerminalLines(keep());
      let unschedule: (() => void) | null = null;
      // The next write is a task of its own, after what the page already has to do (new output,
      // input, a frame), but not a timer: a timer set from a timer's callback, as each write's end
      // is (the terminal parses in timers), waits at least 4 ms once such calls nest a few deep.
      const next = new MessageChannel();
      let nextDue = false;
      next.port1.onmessage = () => {
        if (!nextDue) return;
        nextDue = false;
        flush();
      };
      const schedule = () => {
        if (!replayed || unschedule || writing || held.empty) return;
        // A hidden page draws nothing; its output is still taken in, a little later.
        if (document.hidden) {
          const t = window.setTimeout(flush, 100);
          unschedule = () => clearTimeout(t);
          return;
        }
        nextDue = true;
        next.port2.postMessage(null);
        unschedule = () => {
          nextDue = false;
        };
      };
      // Once output has paused after a burst, the scrollback gets the lines it lacks.
      let settleTimer = 0;
      let lastOutput = 0;
      const settleLater = () => {
        window.clearTimeout(settleTimer);
        const wait = lastOutput + SETTLE_MS - performance.now();
        settleTimer = window.setTimeout(() => {
          if (!alive) return;
          if (performance.now() - lastOutput < SETTLE_MS) return settleLater();
          if (!writing && held.settle()) schedule();
        }, Math.max(0, wait));
      };
      // Output the program thinned: the terminal starts again from the session's kept tail.
      let reset = false;
      let thinned = 0;
      const flush = () => {
        unschedule = null;
        if (held.empty || writing) return;
        writing = true;
        if (reset) {
          reset = false;
          term.reset();
        }
        // Someone reading back through the scrollback sees it whole, burst or not.
        const buffer = term.buffer.active;
        const atBottom = buffer.viewportY >= buffer.baseY;
        const taken = held.take(budget.next, keep(), atBottom ? term.rows : keep());
        const parts = pieces(taken, WRITE_PIECE);
        const started = performance.now();
        parts.forEach((part, i) => {
          if (i < parts.length - 1) term.write(part);
          else
            term.write(part, () => {
              writing = false;
              budget.parsed(taken.length, performance.now() - started);
              schedule();
              if (held.empty && held.owes) settleLater();
            });
        });
      };
      // The size goes again with a session's first output: a terminal opened before its session
      // started (or outliving one) told nobody, and the agent would go on drawing for the size its
      // terminal started with, not the rows and columns shown here.
      let toldSession = false;
      const tellSize = () => {
        (link ? link.resize(term.rows, term.cols) : invoke(channel.resize, { [channel.key]: taskId, rows: term.rows, cols: term.cols })).catch(
          () => undefined,
        );
      };
      const take = (p: (SessionOutput & { gap?: number }) | null) => {
        if (p?.taskId !== taskId) return;
        setEnded(null);
        if (!toldSession && last) {
          toldSession = true;
          tellSize();
        }
        if (p.gap !== undefined) {
          held.clear();
          reset = true;
          thinned += p.gap;
          host.current?.setAttribute('data-thinned-bytes', String(thinned));
        }
        held.push(p.data);
        lastOutput = performance.now();
        schedule();
      };
      const stopOutput = link
        ? link.onOutput((data) => take({ taskId, data }))
        : listen<SessionOutput & { gap?: number }>(channel.output, (raw) => {
            const own = channel.outputOf?.(raw);
            take(channel.outputOf ? (own ? { taskId: own.id, data: own.data } : null) : raw);
          });
      const end = (reason: string) => {
        setEnded(reason);
        toldSession = false;
      };
      const stopExit = link
        ? link.onExit(end)
        : listen<SessionExit>(channel.exit, (raw) => {
            const own = channel.exitOf?.(raw);
            const p: Pick<SessionExit, 'taskId' | 'reason'> | null = channel.exitOf ? (own ? { taskId: own.id, reason: own.reason } : null) : raw;
            if (p?.taskId !== taskId) return;
            end(p.reason);
          });
      // The characters are drawn once as the terminal opens, unseen, then taken back before the
      // session's output (a hidden page draws no frames: the timer takes them back then).
      const primed = new Promise<void>((done) => {
        term.write(primeText(term.cols), () => {
          let erased = false;
          const erase = () => {
            if (erased || !alive) return;
            erased = true;
            term.write(PRIME_ERASE, done);
          };
          requestAnimationFrame(erase);
          window.setTimeout(erase, 100);
        });
      });
      const type = orderedSender(
        (data) => (link ? link.type(data) : invoke(channel.input, { [channel.key]: taskId, data })),
        (e) => failures.report(e),
      );
      const answering = answersOutsideReplay(term, type);
      const replay = link ? link.replay() : invoke<string>(channel.read, { [channel.key]: taskId });
      void Promise.all([replay.catch(() => ''), primed])
        .then(([text]) => {
          if (!alive || !text) return;
          answering.replay(text);
          held.wrote(text, keep());
        })
        .catch(() => undefined)
        .finally(() => {
          replayed = true;
          flush();
        });
      const typed = term.onData(answering.onData);
      let last = '';
      const resize = () => {
        if (!alive || !host.current || host.current.clientWidth === 0) return;
        fit.fit();
        const size = `${term.rows}x${term.cols}`;
        if (size === last) return;
        last = size;
        kept.set(keep());
        tellSize();
      };
      const observer = new ResizeObserver(resize);
      observer.observe(host.current);
      resize();
      cleanup = () => {
        unschedule?.();
        window.clearTimeout(settleTimer);
        next.port1.close();
        kept.release();
        observer.disconnect();
        typed.dispose();
        stopOutput();
        stopExit();
        term.dispose();
      };
    }, (e) => setBroken(e instanceof Error ? e.message : String(e)));
    return () => {
      alive = false;
      cleanup();
    };
  }, [taskId, channel, link]);
  return (
    <div class="agent-terminal-wrap">
      <div class={extraClass ? `agent-terminal ${extraClass}` : 'agent-terminal'} ref={host} data-testid={testId} />
      {broken && (
        <p class="muted small" role="status">
          The terminal cannot be shown in this browser: {broken}
        </p>
      )}
      {ended && (
        <p class="muted small" role="status">
          {endedLabel}: {ended}
        </p>
      )}
    </div>
  );
}

function currentCase(task: Task): CaseRevision | undefined {
  const revisions = task.caseRevisions ?? [];
  for (let i = revisions.length - 1; i >= 0; i--) if (!revisions[i].superseded) return revisions[i];
  return undefined;
}

/** The Case the agent filed and the task's changes: per repository its files and their hunks. */
function Review({ store, task }: Props) {
  const filed = currentCase(task);
  const [changes, setChanges] = useState<Changes | null>(null);
  const [reading, setReading] = useState(false);
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [error, setError] = useState<string | null>(null);
  const showChanges = async () => {
    setReading(true);
    const r = await attemptText<Changes>('changes', { projectId: store.projectId, subject: { kind: 'task', id: task.id } });
    setReading(false);
    if (r.error) {
      setError(r.error);
      return;
    }
    setError(null);
    setChanges(r.value ?? { repos: [] });
  };
  const toggle = (key: string) => setOpen({ ...open, [key]: !open[key] });
  if (!filed && task.state !== 'in_review') return null;
  return (
    <div class="review">
      {filed && (
        <div class="case">
          <h4>Case {filed.number}</h4>
          {filed.tldr && <SafeMarkdown text={filed.tldr} />}
          <h5>Need</h5>
          <SafeMarkdown text={filed.need} />
          <h5>Approach</h5>
          <SafeMarkdown text={filed.approach} />
          {filed.implications && (
            <>
              <h5>Implications</h5>
              <SafeMarkdown text={filed.implications} />
            </>
          )}
          <h5>Evidence</h5>
          <CaseEvidence kase={filed as FullCase} />
          <a class="small" href={href({ view: 'reviews', projectId: store.projectId, taskId: task.id })}>
            Each pointer opens its line in the changes on the review page
          </a>
        </div>
      )}
      <button disabled={reading} onClick={() => void showChanges()}>
        {changes ? 'Read changes again' : 'Show changes'}
      </button>
      {reading && <span class="muted small"> Reading the changes…</span>}
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {changes && (
        <div class="changes">
          {changes.repos.every((r) => r.whole.files.length === 0) && <p class="muted">No changes.</p>}
          {changes.repos.map((r) => (
            <RepoChangesView key={r.whole.repo} repo={r} open={open} toggle={toggle} />
          ))}
        </div>
      )}
    </div>
  );
}

/** One file's hunks as a patch, each line marked added, removed or context. */
export function FileHunks({ file: f }: { file: ChangedFile }) {
  return (
    <>
      {f.preamble.length > 0 && f.hunks.length === 0 && <pre class="patch">{f.preamble.join('\n')}</pre>}
      {f.hunks.map((h) => (
        <div key={h.header} class="hunk">
          <div class="hunk-header">
            <code>{h.header}</code>
            {h.from && <span class="muted small"> — merged from task {h.from}</span>}
          </div>
          <pre class="patch">
            {h.lines.map((l, i) => (
              <span key={i} class={l.startsWith('+') ? 'line-add' : l.startsWith('-') ? 'line-del' : 'line-ctx'}>
                {l}
                {'\n'}
              </span>
            ))}
          </pre>
        </div>
      ))}
    </>
  );
}

function RepoChangesView({ repo, open, toggle }: { repo: RepoChanges; open: Record<string, boolean>; toggle: (key: string) => void }) {
  const files = useMemo(() => changedFiles(repo), [repo]);
  return (
    <div class="repo-changes">
      <h5>
        {repo.whole.repo}: <code>{repo.whole.branch}</code> on <code>{repo.whole.base}</code>
        {repo.hasUncommitted && <span class="waiting"> — uncommitted changes in the worktree</span>}
      </h5>
      {files.length === 0 && <p class="muted">No changes on the branch yet.</p>}
      <ul class="changed-files">
        {files.map((f) => {
          const key = `${repo.whole.repo}:${f.path}`;
          return (
            <li key={f.path}>
              <button class="link" aria-expanded={Boolean(open[key])} onClick={() => toggle(key)}>
                <code>{f.path}</code>
              </button>{' '}
              <span class="muted small">
                {statusWord(f.status)}, <span class="added">+{f.added}</span> <span class="removed">−{f.removed}</span>,{' '}
                {f.hunks.length === 1 ? '1 hunk' : `${f.hunks.length} hunks`}
              </span>
              {open[key] && (
                <div class="file-diff" data-path={f.path}>
                  <FileHunks file={f} />
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

/** What the agent waits for and where the person answers; nothing while it does not wait. */
/** Whether the session was stopped with the run held for the person, or has just been resumed. */
function SessionNote({ task, running, change }: { task: Task; running: boolean; change: SessionChange | null }) {
  if (!running && stoppedAtAgent(task.run, task.session)) {
    const when = change && change.kind !== 'started' && change.kind !== 'resumed' ? ` at ${formatTime(change.at)}` : '';
    const why = change?.kind === 'stopped' && change.reason ? ` (${change.reason})` : '';
    return (
      <p class="session-note stopped" role="status">
        <strong>The agent's session stopped{when}{why}.</strong>{' '}
        <span class="muted small">Nobody works on this task now: Resume puts the agent back to work in its conversation, Cancel ends the task.</span>
      </p>
    );
  }
  if (running && change?.kind === 'resumed') {
    return (
      <p class="session-note resumed" role="status">
        <strong>Session resumed at {formatTime(change.at)}.</strong>{' '}
        <span class="muted small">The agent's conversation was reopened and carries on where it was cut off.</span>
      </p>
    );
  }
  return null;
}

function AgentWaits({ session }: { session: Task['session'] }) {
  const w = waitShown(session);
  if (!w) return null;
  const since = waitedFor(session?.waitingSince, Date.now());
  return (
    <div class={'agent-waits' + (w.attention ? ' attention' : '')} role="status">
      <strong>{w.attention ? 'Needs you: ' : ''}{w.line}.</strong>
      {since && <span class="muted small"> Waiting {since}.</span>}
      {w.detail && <pre class="wait-detail">{w.detail}</pre>}
      <span class="muted small"> {w.answer}</span>
    </div>
  );
}
