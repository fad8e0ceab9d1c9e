// A task's plan and hand-offs: the plan revisions the agent proposed, the decision on the one on
// view (implement, refine, ask, split, leave plan mode, or the person's own revision), the split's
// offers, a decision asked of the machine where the agent's session lives (and withdrawn), and the
// findings handed to the author with their answers, each of which can be reopened.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { nameOf, useProjectLabel } from '../projectNames';
import { coalesced } from '../refetchModel';
import { handedRows, planOnView, type Handoff, type PlanRevisionRow } from '../planModel';
import { href } from '../router';
import type { Task } from '../types';
import { SafeMarkdown } from '../components/SafeMarkdown';
import { DECISION_WORDS, requestWhat, requestedDecision, waitingRequest, type DecisionKind, type PlanDecisionRequest } from '../planRequestModel';
import { ProjectNav, TaskNav } from './ViewNav';

type PlanTask = Task & { planRevisions?: PlanRevisionRow[]; planAwaitsUser?: boolean; handoffs?: Handoff[]; planDecisionRequest?: PlanDecisionRequest | null };

interface SplitOffers {
  firstReadySubtask?: Task | null;
  subtaskCount?: number;
}

export function PlanDecisions({ projectId, taskId }: { projectId: string; taskId: string }) {
  const label = useProjectLabel(projectId);
  const [task, setTask] = useState<PlanTask | null>(null);
  const [offers, setOffers] = useState<SplitOffers | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [words, setWords] = useState('');
  const load = () => {
    void tryInvoke<PlanTask>('get_task', { projectId, taskId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setTask(r.value);
        setError(null);
      }
    });
    void tryInvoke<SplitOffers>('plan_split_offers', { projectId, taskId }).then((r) => {
      if ('value' in r) setOffers(r.value);
    });
  };
  useEffect(() => {
    load();
    const again = coalesced(load);
    const stop = listen<{ projectId: string; taskId: string }>('task://updated', (p) => {
      if (p?.projectId === projectId && p.taskId === taskId) again.request();
    });
    return () => {
      stop();
      again.cancel();
    };
  }, [projectId, taskId]);
  const decide = async (command: string, extra: Record<string, unknown> = {}) => {
    const onView = task ? planOnView(task.planRevisions ?? []) : null;
    if (!onView) return;
    const r = await tryInvoke<PlanTask>(command, { projectId, taskId, revisionId: onView.id, ...extra });
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    setNote(null);
    setWords('');
    setTask(r.value);
  };
  const revisions = [...(task?.planRevisions ?? [])].sort((a, b) => b.number - a.number);
  const onView = planOnView(revisions);
  return (
    <main class="view-page plan-page">
      <ProjectNav projectId={projectId} current="" />
      <TaskNav projectId={projectId} taskId={taskId} current="plan" />
      <h1>Plan{task ? ` of ${nameOf(label, task.number)} ${task.title}` : ''}</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {task && revisions.length === 0 && <p class="muted plan-none">The agent has proposed no plan for this task.</p>}
      {onView && (
        <section class="plan-on-view" aria-label="Plan on view" data-revision-id={onView.id}>
          <h2>
            Plan v{onView.number}
            {onView.userAuthored ? ' (yours)' : ''}
            {task?.planAwaitsUser && <span class="waiting"> — waiting for you</span>}
          </h2>
          <SafeMarkdown text={onView.text} />
          <textarea
            aria-label="Feedback, question or your own revision"
            value={words}
            onInput={(e) => setWords(e.currentTarget.value)}
          />
          <div class="decision">
            <button class="primary" onClick={() => void decide('implement_plan')}>
              Implement
            </button>
            <button disabled={!words.trim()} onClick={() => void decide('refine_plan', { feedback: words })}>
              Refine
            </button>
            <button disabled={!words.trim()} onClick={() => void decide('ask_about_plan', { question: words })}>
              Ask
            </button>
            <button disabled={!words.trim()} onClick={() => void decide('revise_plan', { text: words })}>
              Use my revision
            </button>
            <button onClick={() => void decide('split_plan')}>Split into sub-tasks</button>
            <button onClick={() => void decide('leave_plan_mode')}>Leave plan mode</button>
          </div>
        </section>
      )}
      {task && onView && <DecisionRequest projectId={projectId} task={task} revisionId={onView.id} words={words} onTask={setTask} />}
      {offers && (offers.subtaskCount ?? 0) > 0 && (
        <p class="split-offers">
          {offers.subtaskCount} sub-tasks
          {offers.firstReadySubtask && (
            <>
              ; the first ready:{' '}
              <a href={href({ view: 'board', projectId, taskId: offers.firstReadySubtask.id })}>
                {nameOf(label, offers.firstReadySubtask.number)} {offers.firstReadySubtask.title}
              </a>
            </>
          )}
        </p>
      )}
      {revisions.filter((r) => r !== onView).length > 0 && (
        <>
          <h2>Earlier revisions</h2>
          <ul class="plan-revisions">
            {revisions
              .filter((r) => r !== onView)
              .map((r) => (
                <li key={r.id}>
                  Plan v{r.number}: {r.status.replace('_', ' ')}
                  {r.feedback ? ` — ${r.feedback}` : ''}
                </li>
              ))}
          </ul>
        </>
      )}
      {task && <Handoffs projectId={projectId} task={task} onTask={setTask} />}
    </main>
  );
}

/** The decision asked of the machine where the agent's session lives, carried out there. */
function DecisionRequest({ projectId, task, revisionId, words, onTask }: { projectId: string; task: PlanTask; revisionId: string; words: string; onTask: (t: PlanTask) => void }) {
  const [kind, setKind] = useState<DecisionKind>('implement');
  const [note, setNote] = useState<string | null>(null);
  const waiting = waitingRequest(task.planDecisionRequest, Date.now());
  const send = async (command: string, args: Record<string, unknown>) => {
    const r = await tryInvoke<PlanTask>(command, { projectId, taskId: task.id, ...args });
    if ('error' in r) return setNote(r.error);
    setNote(null);
    onTask(r.value);
  };
  const ask = () => {
    const d = requestedDecision(kind, words);
    if ('missing' in d) return setNote(d.missing);
    void send('request_plan_decision', { revisionId, decision: d.decision });
  };
  return (
    <section class="plan-request" aria-label="Decision on the agent's machine">
      <h3>Decide on the machine where the agent runs</h3>
      {waiting ? (
        <p class="plan-request-waiting" data-request-id={waiting.id}>
          Waiting there: {requestWhat(waiting)} (asked {new Date(waiting.requestedAt).toLocaleString()}; it lapses {new Date(waiting.expiresAt).toLocaleString()}).{' '}
          <button onClick={() => void send('cancel_plan_decision_request', {})}>Withdraw</button>
        </p>
      ) : (
        <div class="act-row">
          <select aria-label="Decision to ask for" value={kind} onChange={(e) => setKind(e.currentTarget.value as DecisionKind)}>
            {(Object.keys(DECISION_WORDS) as DecisionKind[]).map((k) => (
              <option key={k} value={k}>
                {DECISION_WORDS[k]}
              </option>
            ))}
          </select>
          <button onClick={ask}>Ask that machine</button>
          <span class="muted small">Refine and Ask take the words above. The decision is carried out where the agent's session lives, within a day.</span>
        </div>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
    </section>
  );
}

function Handoffs({ projectId, task, onTask }: { projectId: string; task: PlanTask; onTask: (t: PlanTask) => void }) {
  const [note, setNote] = useState<string | null>(null);
  const [reply, setReply] = useState<Record<string, string>>({});
  const handoffs = task.handoffs ?? [];
  const reopen = async (handoffId: string, commentId: string) => {
    const key = `${handoffId}:${commentId}`;
    const r = await tryInvoke<PlanTask>('reopen_finding', { projectId, taskId: task.id, handoffId, commentId, reply: reply[key] ?? '' });
    if ('error' in r) setNote(r.error);
    else {
      setNote(null);
      onTask(r.value);
    }
  };
  return (
    <section class="handoffs" aria-label="Hand-offs">
      <h2>Hand-offs</h2>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {handoffs.length === 0 ? (
        <p class="muted">No findings have been handed to the author.</p>
      ) : (
        handoffs.map((h) => (
          <div key={h.id} class="handoff">
            <p class="small muted">Handed {new Date(h.handedAt).toLocaleString()}</p>
            <ul>
              {handedRows(h).map((row) => {
                const key = `${h.id}:${row.finding.commentId}`;
                return (
                  <li key={key}>
                    <strong>{row.finding.title ?? row.finding.severity ?? 'Finding'}</strong> {row.finding.body}
                    <p class="small">{row.answer ?? 'Not answered yet.'}{row.reopened ? ' (reopened)' : ''}</p>
                    {row.answer && !row.reopened && (
                      <span>
                        <input
                          aria-label="Reply"
                          value={reply[key] ?? ''}
                          onInput={(e) => setReply({ ...reply, [key]: e.currentTarget.value })}
                        />
                        <button onClick={() => void reopen(h.id, row.finding.commentId)}>Reopen</button>
                      </span>
                    )}
                  </li>
                );
              })}
            </ul>
          </div>
        ))
      )}
    </section>
  );
}
