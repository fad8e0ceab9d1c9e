// The project's review queue, and one queued task read for review: its Case, its review run, the
// findings with their status, sign-offs of the whole or of one slice, sending it back, what changed
// since the last sign-off, the tours and probe checks recorded on it, and the house rules its agents
// work under.
import { useEffect, useState } from 'preact/hooks';
import { changedFiles, statusWord, type Changes } from '../changesModel';
import { AgentChoiceFields } from '../components/HarnessChoice';
import { listen, tryInvoke } from '../ipc';
import { nameOf, useProjectLabel } from '../projectNames';
import { href } from '../router';
import {
  findingPlace,
  findingRows,
  reviewCommentTexts,
  queueFacts,
  reviewedTips,
  signOffOf,
  waited,
  type RepoSinceReview,
  type ReviewFinding,
  type ReviewQueueEntry,
  type SignOff,
  sessionStatusLines,
  type ReviewSessionStatus,
} from '../reviewModel';
import {
  askMapAction,
  choiceArgs,
  circuitRefOf,
  NO_CHOICE,
  probeTally,
  recordsOfTask,
  REVIEW_ASPECTS,
  REVIEW_DEPTHS,
  reviewRequestOf,
  sliceSignOffs,
  sliceSigned,
  stopPlace,
  type AgentChoice,
  type Subject,
  type TourStop,
} from '../reviewStartModel';
import type { CaseRevision, LedgerEvent, RunState, Task } from '../types';
import { RunProgress } from './AgentWork';
import { coalesced, type CoalesceOptions } from '../refetchModel';
import { Act as ActButton } from '../components/Act';
import { CaseView, onReaderFocus, ReviewChanges, Verdicts } from '../components/ReviewParts';
import { useReviewSessionReloads } from '../components/useReviewSessionReloads';
import { SideTerminal } from './SideTerminal';
import { ReviewImpact } from './ReviewImpact';
import { reviewDiffLines, type RepoDiff } from '../changesModel';
import { ProjectNav } from './ViewNav';
import { scopeLine, type HouseRuleRow } from '../houseRulesModel';

/** A task as the review view reads it: the board's fields and the review records. */
type ReviewTask = Task & {
  reviewRun?: RunState | null;
  reviewFindings?: ReviewFinding[];
  signOffs?: SignOff[];
};

/** Calls `load` now and whenever the project or, when given, the task changes in the ledger. */
function useLedgerRefresh(projectId: string, taskId: string | null, load: () => unknown, pace?: CoalesceOptions) {
  useEffect(() => {
    load();
    // A burst of changes (an import, a split into many tasks) is one read, not one per change.
    const again = coalesced(load, pace);
    const offTask = listen<{ projectId: string; taskId: string }>('task://updated', (p) => {
      if (p?.projectId === projectId && (taskId === null || p.taskId === taskId)) again.request();
    });
    const offProject = listen<{ projectId: string }>('project://updated', (p) => {
      if (p?.projectId === projectId) again.request();
    });
    return () => {
      offTask();
      offProject();
      again.cancel();
    };
  }, [projectId, taskId]);
}

const QUEUE_PACE: CoalesceOptions = { quietMs: 250, maxWaitMs: 2000 };

export function Reviews({ projectId, taskId }: { projectId: string; taskId: string | null }) {
  const [queue, setQueue] = useState<ReviewQueueEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const label = useProjectLabel(projectId);
  // Every task's change reaches the queue's events, so a slow program's stream of creations comes
  // in with short stalls: the queue waits out a longer stall and reads at most every two seconds.
  useLedgerRefresh(
    projectId,
    null,
    () =>
      tryInvoke<ReviewQueueEntry[]>('review_queue', { projectId }).then((r) => {
        if ('error' in r) setError(r.error);
        else {
          setQueue(r.value);
          setError(null);
        }
      }),
    QUEUE_PACE,
  );
  const now = Date.now();
  return (
    <main class="view-page reviews-page">
      <ProjectNav projectId={projectId} current="reviews" />
      <div class="view-columns">
        <section class="review-queue" aria-label="Review queue">
          <h1>Waiting for review{label ? ` in ${label.name}` : ''}</h1>
          {error && (
            <p class="refusal" role="alert">
              {error}
            </p>
          )}
          {queue === null ? (
            !error && <p class="muted">Loading…</p>
          ) : queue.length === 0 ? (
            // Beside a task open for review, the empty queue speaks of the others.
            <p class="muted">{taskId ? 'No other task is waiting for review.' : 'No task is waiting for review.'}</p>
          ) : (
            <ol class="queue">
              {queue.map((e) => (
                <li key={e.taskId} data-task-id={e.taskId} class={e.taskId === taskId ? 'current' : ''}>
                  <a href={href({ view: 'reviews', projectId, taskId: e.taskId })}>
                    <span class="task-number">{nameOf(label, e.number)}</span> <span class="queue-title">{e.title}</span>
                  </a>{' '}
                  <span class={`state state-${e.state}`}>{e.state === 'in_review' ? 'in review' : 'changes requested'}</span>
                  <span class="muted small"> · waiting {waited(now, e.waitingSince)}</span>
                  <p class="queue-facts small">{queueFacts(e).join(' · ')}</p>
                  {e.verdict && e.verdict.summary && <p class="verdict-summary small">{e.verdict.summary}</p>}
                </li>
              ))}
            </ol>
          )}
        </section>
        {taskId && <ReviewTaskView key={taskId} projectId={projectId} taskId={taskId} />}
      </div>
    </main>
  );
}

function latestCase(task: Task): CaseRevision | null {
  const live = (task.caseRevisions ?? []).filter((c) => !c.superseded);
  return live.length ? live[live.length - 1] : null;
}

function ReviewTaskView({ projectId, taskId }: { projectId: string; taskId: string }) {
  const label = useProjectLabel(projectId);
  const [task, setTask] = useState<ReviewTask | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const load = () =>
    tryInvoke<ReviewTask>('get_task', { projectId, taskId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setTask(r.value);
        setError(null);
      }
    });
  useLedgerRefresh(projectId, taskId, load);
  // Every action answers the task as it now is, or a refusal shown here in the program's words.
  const act = async (command: string, args: Record<string, unknown>) => {
    const r = await tryInvoke<ReviewTask>(command, { projectId, taskId, ...args });
    if ('error' in r) {
      setNote(r.error);
      return false;
    }
    setNote(null);
    if (r.value && typeof r.value === 'object' && 'id' in r.value) setTask(r.value);
    else load();
    return true;
  };
  if (error) {
    return (
      <section class="review-task">
        <p class="refusal" role="alert">
          {error}
        </p>
      </section>
    );
  }
  if (!task) return <section class="review-task muted">Loading…</section>;
  const kase = latestCase(task);
  return (
    <section class="review-task" aria-label="Review of the task" data-task-id={task.id}>
      <h2>
        {nameOf(label, task.number)} {task.title}
      </h2>
      <p class="small">
        <a href={href({ view: 'board', projectId, taskId })}>Open on the board</a> ·{' '}
        <a href={href({ view: 'commits', projectId, taskId, repo: null, sha: null })}>Commits</a>
      </p>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      <h3>Case</h3>
      {kase ? <CaseView kase={kase} /> : <p class="muted">The agent has filed no Case.</p>}
      <ReviewChanges projectId={projectId} taskId={task.id} tip={((task as { commits?: unknown[] }).commits ?? []).length} />
      <ActButton<RepoDiff[]>
        label="Read the diffs as they stand"
        says="Each repository's diff from the task's worktree, else its branch against the base, else its recorded merge"
        command="get_review"
        args={() => ({ projectId, taskId: task.id })}
        onDone={(repos) => reviewDiffLines(repos)}
      />
      <ReviewImpact projectId={projectId} taskId={task.id} kase={kase as Record<string, unknown> | null} tip={((task as { commits?: unknown[] }).commits ?? []).length} />
      <Verdicts projectId={projectId} task={task} act={act} />
      <h3>Review run</h3>
      {task.reviewRun ? <RunProgress run={task.reviewRun} /> : <p class="muted review-run-none">No review run on this task.</p>}
      {task.reviewRun?.status === 'running' ? (
        <button onClick={() => void act('cancel_review_run', {})}>Cancel the review run</button>
      ) : (
        <ReviewRunStart projectId={projectId} act={act} />
      )}
      <ReviewAgents projectId={projectId} taskId={task.id} />
      <ReviewHouseRules projectId={projectId} />
      <Findings projectId={projectId} task={task} act={act} />
      <SignOffs projectId={projectId} task={task} act={act} />
      <SinceReview projectId={projectId} task={task} />
      <ToursAndProbes projectId={projectId} taskId={task.id} />
    </section>
  );
}

type Act = (command: string, args: Record<string, unknown>) => Promise<boolean>;

/** The standing rules the project's agents work under, to read the change against; kept on their own page. */
function ReviewHouseRules({ projectId }: { projectId: string }) {
  const [rules, setRules] = useState<HouseRuleRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<HouseRuleRow[]>('list_house_rules', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else setRules(r.value.filter((x) => x.status === 'accepted' && x.audience === 'agents'));
    });
  }, [projectId]);
  return (
    <section class="review-house-rules" aria-label="House rules">
      <h3>House rules</h3>
      {error && <p class="refusal">{error}</p>}
      {rules && rules.length === 0 && <p class="muted house-rules-none">No house rule is accepted for this project's agents.</p>}
      {rules && rules.length > 0 && (
        <ul>
          {rules.map((r) => (
            <li key={r.id} data-rule-id={r.id}>
              {r.text} <span class="muted small">{scopeLine(r)}</span>
            </li>
          ))}
        </ul>
      )}
      <p class="small">
        <a href={href({ view: 'house-rules', projectId })}>All house rules</a>
      </p>
    </section>
  );
}

function Findings({ projectId, task, act }: { projectId: string; task: ReviewTask; act: Act }) {
  const [body, setBody] = useState('');
  const [severity, setSeverity] = useState('should_fix');
  const [kind, setKind] = useState<'change' | 'question'>('change');
  // The task keeps each finding's status; what it says is in the event that made it.
  const [events, setEvents] = useState<LedgerEvent[]>([]);
  const findings = task.reviewFindings ?? [];
  const known = findings.map((f) => f.commentId).join(',');
  useEffect(() => {
    if (findings.length === 0) return;
    void tryInvoke<LedgerEvent[]>('list_events', { projectId, taskId: task.id }).then((r) => 'value' in r && setEvents(r.value));
  }, [projectId, task.id, known]);
  const rows = findingRows(findings, reviewCommentTexts(events));
  const add = async (e: Event) => {
    e.preventDefault();
    const args: Record<string, unknown> = { body, kind };
    if (kind === 'change') args.severity = severity;
    if (await act('add_review_comment', args)) setBody('');
  };
  return (
    <>
      <h3>Findings</h3>
      {rows.length === 0 ? (
        <p class="muted">No findings.</p>
      ) : (
        <ul class="findings">
          {rows.map((f) => (
            <li key={f.commentId} data-comment-id={f.commentId} class={`finding finding-${f.status}`}>
              <span class="finding-severity">{f.kind === 'question' ? 'question' : (f.severity ?? 'change').replace('_', ' ')}</span>{' '}
              {f.text && findingPlace(f.text) && <code class="finding-place">{findingPlace(f.text)}</code>}{' '}
              <span class="finding-body">{f.text ? f.text.body : '…'}</span>{' '}
              <select
                aria-label="Finding status"
                value={f.status}
                onChange={(e) => void act('set_review_comment_status', { commentId: f.commentId, status: e.currentTarget.value })}
              >
                <option value="open">open</option>
                <option value="addressed">addressed</option>
                <option value="dismissed">dismissed</option>
              </select>
            </li>
          ))}
        </ul>
      )}
      <form class="finding-form" onSubmit={(e) => void add(e)}>
        <textarea aria-label="New finding" value={body} onInput={(e) => setBody(e.currentTarget.value)} />
        <select aria-label="Kind" value={kind} onChange={(e) => setKind(e.currentTarget.value as 'change' | 'question')}>
          <option value="change">change</option>
          <option value="question">question</option>
        </select>
        {kind === 'change' && (
          <select aria-label="Severity" value={severity} onChange={(e) => setSeverity(e.currentTarget.value)}>
            <option value="blocker">blocker</option>
            <option value="should_fix">should fix</option>
            <option value="nit">nit</option>
          </select>
        )}
        <button type="submit">Add finding</button>
      </form>
    </>
  );
}

function SignOffs({ projectId, task, act }: { projectId: string; task: ReviewTask; act: Act }) {
  const label = useProjectLabel(projectId);
  const [note, setNote] = useState<string | null>(null);
  const signOffs = task.signOffs ?? [];
  const [slices, setSlices] = useState<ReturnType<typeof sliceSignOffs>>([]);
  // Each slice's task as it keeps itself: its number, title and sign-offs.
  const [sliceTasks, setSliceTasks] = useState<Record<string, ReviewTask>>({});
  const tip = signOffs.length;
  useEffect(() => {
    void tryInvoke<Changes>('changes', { projectId, subject: { kind: 'task', id: task.id } }).then((r) => {
      if (!('value' in r)) return;
      const found = sliceSignOffs(r.value);
      setSlices(found);
      for (const s of found) {
        void tryInvoke<ReviewTask>('get_task', { projectId, taskId: s.taskId }).then(
          (t) => 'value' in t && setSliceTasks((was) => ({ ...was, [s.taskId]: t.value })),
        );
      }
    });
  }, [projectId, task.id, tip]);
  // A slice is signed off on its own task's stream, so the command names the slice's task.
  const signSlice = async (s: (typeof slices)[number]) => {
    const r = await tryInvoke<ReviewTask>('sign_off', {
      projectId,
      taskId: s.taskId,
      subject: { kind: 'slice', taskId: s.taskId },
      tips: s.tips,
      contentFingerprint: s.contentFingerprint,
    });
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    setNote(null);
    setSliceTasks((was) => ({ ...was, [s.taskId]: r.value }));
  };
  const sign = async () => {
    const r = await tryInvoke<Changes>('changes', { projectId, subject: { kind: 'task', id: task.id } });
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    const what = signOffOf(r.value);
    if (!what) {
      setNote('There are no changes to sign off.');
      return;
    }
    setNote(null);
    await act('sign_off', { subject: { kind: 'whole' }, ...what });
  };
  return (
    <>
      <h3>Sign-offs</h3>
      {signOffs.length === 0 ? (
        <p class="muted">Nobody has signed off.</p>
      ) : (
        <ul class="sign-offs">
          {signOffs.map((s) => (
            <li key={s.id}>
              Signed off {s.subject.kind === 'whole' ? 'the whole' : 'a slice'} on {new Date(s.signedAt).toLocaleString()} at{' '}
              {s.tips.map((t) => t.commit.slice(0, 8)).join(', ') || 'no tip'}
            </li>
          ))}
        </ul>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      <button class="primary" onClick={() => void sign()}>
        Sign off
      </button>
      {slices.length > 0 && (
        <ul class="slice-sign-offs">
          {slices.map((s) => (
            <li key={s.taskId} data-slice-task={s.taskId}>
              Slice of{' '}
              {sliceTasks[s.taskId] ? (
                <a href={href({ view: 'board', projectId, taskId: s.taskId })}>
                  {nameOf(label, sliceTasks[s.taskId].number)} {sliceTasks[s.taskId].title}
                </a>
              ) : (
                <>
                  task <code>{s.taskId.slice(0, 8)}</code>
                </>
              )}{' '}
              at {s.tips.map((t) => t.commit.slice(0, 8)).join(', ')}{' '}
              <SliceState signed={sliceSigned(sliceTasks[s.taskId]?.signOffs ?? [], s)} />{' '}
              <button onClick={() => void signSlice(s)}>Sign off this slice</button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function SliceState({ signed }: { signed: ReturnType<typeof sliceSigned> }) {
  if (!signed) return <span class="slice-state muted">not signed off</span>;
  const when = new Date(signed.signedAt).toLocaleString();
  return signed.current ? (
    <span class="slice-state slice-signed">signed off on {when}</span>
  ) : (
    <span class="slice-state slice-stale">signed off on {when} at other commits</span>
  );
}

function SinceReview({ projectId, task }: { projectId: string; task: ReviewTask }) {
  const [repos, setRepos] = useState<RepoSinceReview[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const tips = reviewedTips(task.signOffs ?? []);
  const key = tips.map((t) => t.sha).join(',');
  useEffect(() => {
    if (tips.length === 0) {
      setRepos(null);
      return;
    }
    void tryInvoke<RepoSinceReview[]>('changes_since_review', {
      projectId,
      reviewed: tips,
      subject: { kind: 'task', id: task.id },
    }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRepos(r.value);
        setError(null);
      }
    });
  }, [projectId, task.id, key]);
  return (
    <section class="since-review" aria-label="Changes since review">
      <h3>Changes since the last sign-off</h3>
      {tips.length === 0 ? (
        <p class="muted">Nothing has been signed off yet.</p>
      ) : error ? (
        <p class="refusal" role="alert">
          {error}
        </p>
      ) : repos === null ? (
        <p class="muted">Loading…</p>
      ) : (
        repos.map((r) => {
          const files = changedFiles({ whole: { repo: r.repo, branch: r.branch, base: '', hasChanges: true, files: r.files }, point: '', tip: r.tip, hasUncommitted: false, hunks: [] });
          return (
            <div key={r.repo} class="since-repo">
              <p class="small">
                {r.repo}: {r.reviewed ? `from ${r.reviewed.slice(0, 8)}` : 'never reviewed'} to {r.tip.slice(0, 8)}
              </p>
              {files.length === 0 ? (
                <p class="muted since-none">Nothing changed since the sign-off.</p>
              ) : (
                <ul class="changed-files">
                  {files.map((f) => (
                    <li key={f.path}>
                      {f.path} — {statusWord(f.status)}, +{f.added} −{f.removed}
                    </li>
                  ))}
                </ul>
              )}
            </div>
          );
        })
      )}
    </section>
  );
}

interface ReviewAgentsOnTask {
  sessions: number;
  run: boolean;
  headless: boolean;
}

interface ReviewSessionRow {
  id: string;
  title: string;
  harnessName: string;
  model: string | null;
  startedAt: number;
  verdict?: { verdict?: string; summary?: string } | null;
}

const REVIEW_CHANNEL = { command: 'review_session', event: 'review-session' } as const;

/** The agents reviewing the task: its Review sessions, each with its terminal, its review run and headless reviews. */
function ReviewAgents({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [agents, setAgents] = useState<ReviewAgentsOnTask | null>(null);
  const [sessions, setSessions] = useState<ReviewSessionRow[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [action, setAction] = useState('');
  const [map, setMap] = useState<MapQuestion>(NO_MAP);
  const [choice, setChoice] = useState<AgentChoice>(NO_CHOICE);
  const [starting, setStarting] = useState(false);
  const load = () => {
    void tryInvoke<ReviewAgentsOnTask>('review_agents_on_task', { projectId, taskId }).then((r) => {
      if ('error' in r) setNote(r.error);
      else setAgents(r.value);
    });
    void tryInvoke<ReviewSessionRow[]>('review_sessions_for', { projectId, subject: { kind: 'task', id: taskId } }).then((r) => {
      if ('value' in r) setSessions(r.value);
    });
  };
  useReviewSessionReloads(load, [projectId, taskId]);
  const stopAll = async () => {
    const r = await tryInvoke<ReviewAgentsOnTask>('stop_review_agents', { projectId, taskId });
    setNote('error' in r ? r.error : null);
    load();
  };
  const stopOne = async (id: string) => {
    const r = await tryInvoke<unknown>('stop_review_session', { id });
    setNote('error' in r ? r.error : null);
    load();
  };
  const start = async () => {
    setStarting(true);
    const r = await tryInvoke<ReviewSessionRow>('start_review_session', {
      projectId,
      subject: { kind: 'task', id: taskId },
      action: actionOf(action, map),
      ...choiceArgs(choice),
    });
    setStarting(false);
    if ('error' in r) setNote(r.error);
    else {
      setNote(null);
      setOpen(r.value.id);
    }
    load();
  };
  const run = async (id: string, chosen: string, question: MapQuestion) => {
    const what = actionOf(chosen, question);
    if (!what) return;
    const r = await tryInvoke<unknown>('review_session_action', { id, action: what });
    setNote('error' in r ? r.error : null);
  };
  // Each message the reader types into a Review session is sent with where the reader is looking:
  // the file of the changes last touched on this page.
  useEffect(
    () =>
      onReaderFocus((f) => {
        if (f.taskId !== taskId) return;
        const context = { scope: 'whole', repo: f.repo, sliceTaskId: null, commit: null, file: f.file, ranges: [], claim: null };
        for (const s of sessions) void tryInvoke<boolean>('set_review_session_context', { id: s.id, context });
      }),
    [sessions, taskId],
  );
  const busy = agents && (agents.sessions > 0 || agents.run || agents.headless);
  return (
    <section class="review-agents" aria-label="Review agents">
      <h3>Review agents</h3>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {agents && !busy && <p class="muted review-agents-none">No agent is reviewing this task.</p>}
      {agents && busy && (
        <p>
          {[
            agents.sessions > 0 ? `${agents.sessions} Review session${agents.sessions === 1 ? '' : 's'}` : null,
            agents.run ? 'a review run' : null,
            agents.headless ? 'a headless review' : null,
          ]
            .filter(Boolean)
            .join(', ')}{' '}
          <button onClick={() => void stopAll()}>Stop review agents</button>
        </p>
      )}
      {agents?.headless && (
        <ActButton<boolean>
          label="Stop the AI review"
          says="Ends the AI review of this task and its Review sessions; findings it filed stay"
          command="stop_ai_review"
          args={() => ({ projectId, taskId })}
          onDone={(stopped) => {
            load();
            return stopped ? [] : ['No AI review was running on this task.'];
          }}
        />
      )}
      <p class="start-review-session">
        <AgentChoiceFields value={choice} onChange={setChoice} disabled={starting} />{' '}
        <ActionPicker value={action} onChange={setAction} label="First action" />{' '}
        {action === 'ask_map' && <MapFields value={map} onChange={setMap} />}
        <button onClick={() => void start()} disabled={starting}>
          {starting ? 'Starting…' : 'Start a Review session'}
        </button>
      </p>
      {sessions.length > 0 && (
        <ul class="side-agents">
          {sessions.map((s) => (
            <li key={s.id} data-session-id={s.id}>
              <button class="link" aria-expanded={open === s.id} onClick={() => setOpen(open === s.id ? null : s.id)}>
                {s.title}
              </button>{' '}
              <span class="muted small">
                {s.harnessName}
                {s.model ? ` (${s.model})` : ''}
                {s.verdict?.verdict ? ` — ${s.verdict.verdict}${s.verdict.summary ? `: ${s.verdict.summary}` : ''}` : ''}
              </span>{' '}
              <SessionAction onRun={(chosen, question) => void run(s.id, chosen, question)} />{' '}
              <button onClick={() => void stopOne(s.id)}>Stop</button>
              <ActButton<ReviewSessionStatus>
                label="Status"
                says="What the session has spent, its verdict and its answers so far"
                command="review_session_status"
                args={() => ({ id: s.id })}
                onDone={(st) => sessionStatusLines(st)}
              />
              {open === s.id && <SideTerminal id={s.id} channel={REVIEW_CHANNEL} />}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// The reader's actions that need nothing more than the task; a full review at the usual depth.
const ACTIONS: [string, string][] = [
  ['check_case', 'Check the Case'],
  ['find_evidence', 'Find evidence'],
  ['check_fix_report', 'Check the fix report'],
  ['record_tour', 'Record a tour'],
  ['full_review', 'Full review'],
  ['ask_map', 'Ask about the code map'],
];

interface MapQuestion {
  about: string;
  context: string;
  question: string;
}

const NO_MAP: MapQuestion = { about: '', context: '', question: '' };

function actionOf(name: string, map: MapQuestion): unknown {
  if (!name) return null;
  if (name === 'ask_map') return askMapAction(map.about, map.context, map.question);
  return name === 'full_review' ? { full_review: {} } : name;
}

/** The map question's three texts; the program answers a blank question with its own refusal. */
function MapFields({ value, onChange }: { value: MapQuestion; onChange: (v: MapQuestion) => void }) {
  return (
    <span class="map-question">
      <input aria-label="About" placeholder="what on the map" value={value.about} onInput={(e) => onChange({ ...value, about: e.currentTarget.value })} />{' '}
      <input aria-label="Context" placeholder="context" value={value.context} onInput={(e) => onChange({ ...value, context: e.currentTarget.value })} />{' '}
      <input aria-label="Question" placeholder="question" value={value.question} onInput={(e) => onChange({ ...value, question: e.currentTarget.value })} />
    </span>
  );
}

function ActionPicker({ value, onChange, label }: { value: string; onChange: (v: string) => void; label: string }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="">No action</option>
      {ACTIONS.map(([k, words]) => (
        <option key={k} value={k}>
          {words}
        </option>
      ))}
    </select>
  );
}

function SessionAction({ onRun }: { onRun: (action: string, map: MapQuestion) => void }) {
  const [chosen, setChosen] = useState('');
  const [map, setMap] = useState<MapQuestion>(NO_MAP);
  return (
    <span>
      <ActionPicker value={chosen} onChange={setChosen} label="Action" />{' '}
      {chosen === 'ask_map' && <MapFields value={map} onChange={setMap} />}{' '}
      <button disabled={!chosen} onClick={() => onRun(chosen, map)}>
        Run
      </button>
    </span>
  );
}

interface ReviewCircuitRow {
  id: string;
  name: string;
}

/** Starting a review run: the circuit (the built-in panel unless a saved one is chosen) and the request. */
function ReviewRunStart({ projectId, act }: { projectId: string; act: Act }) {
  const [circuits, setCircuits] = useState<ReviewCircuitRow[]>([]);
  const [circuitId, setCircuitId] = useState('');
  const [aspects, setAspects] = useState<string[]>([]);
  const [depth, setDepth] = useState('');
  const [nits, setNits] = useState(false);
  const [instructions, setInstructions] = useState('');
  const [choice, setChoice] = useState<AgentChoice>(NO_CHOICE);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    void tryInvoke<ReviewCircuitRow[]>('list_review_circuits', { projectId }).then((r) => 'value' in r && Array.isArray(r.value) && setCircuits(r.value));
  }, [projectId]);
  const toggle = (a: string, on: boolean) => setAspects(on ? [...aspects, a] : aspects.filter((x) => x !== a));
  const start = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    await act('start_review_run', {
      circuit: circuitRefOf(circuitId),
      request: reviewRequestOf({ aspects, depth, nits, instructions }, choice),
    });
    setBusy(false);
  };
  return (
    <form class="review-run-start" aria-label="Start a review run" onSubmit={(e) => void start(e)}>
      <label>
        Circuit{' '}
        <select aria-label="Review circuit" value={circuitId} onChange={(e) => setCircuitId(e.currentTarget.value)}>
          <option value="">Built-in review panel</option>
          {circuits.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>{' '}
      <span class="aspects" role="group" aria-label="Aspects">
        {REVIEW_ASPECTS.map((a) => (
          <label key={a}>
            <input type="checkbox" checked={aspects.includes(a)} onChange={(e) => toggle(a, e.currentTarget.checked)} /> {a}
          </label>
        ))}
      </span>{' '}
      <select aria-label="Depth" value={depth} onChange={(e) => setDepth(e.currentTarget.value)}>
        <option value="">Usual depth</option>
        {REVIEW_DEPTHS.map((d) => (
          <option key={d} value={d}>
            {d}
          </option>
        ))}
      </select>{' '}
      <label>
        <input type="checkbox" checked={nits} onChange={(e) => setNits(e.currentTarget.checked)} /> Nits
      </label>{' '}
      <input aria-label="Instructions" placeholder="instructions" value={instructions} onInput={(e) => setInstructions(e.currentTarget.value)} />{' '}
      <AgentChoiceFields value={choice} onChange={setChoice} disabled={busy} />{' '}
      <button type="submit" disabled={busy} accessKey="r" title="Start a review run on this task (Alt+R)">
        {busy ? 'Starting…' : 'Start a review run'}
      </button>
    </form>
  );
}

interface TourRow {
  id: string;
  subject: Subject;
  stops: TourStop[];
  recordedAt: number;
  by?: string;
}

interface ProbeCheckRow {
  id: string;
  subject: Subject;
  probe: string;
  reading: string;
  summary: string;
  places: { n: number; anchor: string; name: string; verdict: string; why: string }[];
  recordedAt: number;
  by?: string;
}

/** The tours reviewers recorded through the task's changes and the probes they checked. */
function ToursAndProbes({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [tours, setTours] = useState<TourRow[] | null>(null);
  const [probes, setProbes] = useState<ProbeCheckRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useLedgerRefresh(projectId, null, () =>
    Promise.all([
      tryInvoke<TourRow[]>('list_tours', { projectId }).then((r) => ('error' in r ? setError(r.error) : setTours(recordsOfTask(r.value, taskId)))),
      tryInvoke<ProbeCheckRow[]>('list_probe_checks', { projectId }).then((r) =>
        'error' in r ? setError(r.error) : setProbes(recordsOfTask(r.value, taskId)),
      ),
    ]),
  );
  return (
    <section class="tours-probes" aria-label="Tours and probe checks">
      <h3>Tours</h3>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {tours === null ? (
        !error && <p class="muted">Loading…</p>
      ) : tours.length === 0 ? (
        <p class="muted tours-none">No tour has been recorded on this task.</p>
      ) : (
        <ol class="tours">
          {tours.map((t) => (
            <li key={t.id}>
              <p class="small muted">
                {new Date(t.recordedAt).toLocaleString()}
                {t.by ? ` by ${t.by}` : ''} · {t.stops.length} stop{t.stops.length === 1 ? '' : 's'}
              </p>
              <ol class="tour-stops">
                {t.stops.map((s, i) => (
                  <li key={i}>
                    <code>{stopPlace(s)}</code> {s.note}
                  </li>
                ))}
              </ol>
            </li>
          ))}
        </ol>
      )}
      <h3>Probe checks</h3>
      {probes === null ? (
        !error && <p class="muted">Loading…</p>
      ) : probes.length === 0 ? (
        <p class="muted probes-none">No probe has been checked on this task.</p>
      ) : (
        <ul class="probe-checks">
          {probes.map((p) => (
            <li key={p.id}>
              <strong>{p.probe}</strong> <span class="small">{probeTally(p.places)}</span>
              {p.summary && <p>{p.summary}</p>}
              <ul class="probe-places small">
                {p.places.map((pl) => (
                  <li key={pl.n} class={`verdict-${pl.verdict}`}>
                    {pl.n}. {pl.name || pl.anchor}: {pl.verdict.replace(/_/g, ' ')}
                    {pl.why ? ` — ${pl.why}` : ''}
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
