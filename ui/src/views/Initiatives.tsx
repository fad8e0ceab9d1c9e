// A project's initiatives: the list with each one's state and spend, and an initiative's own page:
// its goal, criteria, target date, landing and Steward, its plan, proposals and Goal Claim to answer,
// its members as a small board, its state, branch and thread with history. Every control runs one
// command and shows its answer or refusal beside itself. Main thread only.
import { useEffect, useRef, useState } from 'preact/hooks';
import { changedFiles, statusWord, type RepoDiff } from '../changesModel';
import { Act, dropRefusals } from '../components/Act';
import { DiffView } from '../components/DiffView';
import { InitiativeShell } from '../components/InitiativeShell';
import { listen, tryInvoke } from '../ipc';
import {
  RETRY_WORDS,
  STATE_WORDS,
  abandonedLines,
  blockedRetry,
  contentFingerprint,
  endingActs,
  findingLine,
  findingTexts,
  keepShape,
  markedReachedLines,
  rebaseEndLines,
  shapeArgs,
  shapeLines,
  shapeRefusal,
  shapeRunId,
  shapeWordsAfter,
  type ShapeWords,
  signedOffNow,
  stateMoves,
  branchStatusLines,
  criteriaFromText,
  criterionLine,
  currentPlan,
  dollars,
  historyWords,
  isMember,
  landingLines,
  memberColumns,
  openProposals,
  proposalWords,
  refreshLines,
  waitingClaim,
  type AbandonedInitiative,
  type BranchStatus,
  type Call,
  type Initiative,
  type InitiativeFinding,
  type InitiativeShape,
  type MarkedReached,
  type RebaseRetry,
  type ShapeParts,
  type Landing,
  type LedgerEvent,
  type Refresh,
  type StewardSettings,
} from '../initiativeModel';
import { nameOf, useProjectLabel, type ProjectLabel } from '../projectNames';
import { coalesced } from '../refetchModel';
import { go, href } from '../router';
import { SafeMarkdown } from '../components/SafeMarkdown';
import { ProjectNav } from './ViewNav';

interface MemberTask {
  id: string;
  number: number;
  title: string;
  state: string;
  initiative?: string | null;
}

export function Initiatives({ projectId, initiativeId }: { projectId: string; initiativeId: string | null }) {
  const label = useProjectLabel(projectId);
  const [list, setList] = useState<Initiative[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The initiative the list was last read for: one just created is not missing from an older list.
  const [readFor, setReadFor] = useState<string | null | undefined>(undefined);
  const load = () =>
    void tryInvoke<Initiative[]>('list_initiatives', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setError(null);
        setList(r.value);
        setReadFor(initiativeId);
      }
    });
  useEffect(load, [projectId, initiativeId]);
  const shown = initiativeId ? list?.find((i) => i.id === initiativeId) ?? null : null;
  return (
    <main class="view-page initiatives-page">
      <ProjectNav projectId={projectId} current="initiatives" />
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {initiativeId ? (
        list && !shown && readFor === initiativeId ? (
          <p class="refusal" role="alert">
            No initiative of this project has the id {initiativeId}.
          </p>
        ) : (
          shown && <InitiativePage key={shown.id} projectId={projectId} label={label} initiative={shown} onChanged={load} />
        )
      ) : (
        <InitiativeList projectId={projectId} list={list} />
      )}
    </main>
  );
}

function InitiativeList({ projectId, list }: { projectId: string; list: Initiative[] | null }) {
  const [spend, setSpend] = useState<Record<string, string>>({});
  const [name, setName] = useState('');
  useEffect(() => {
    for (const i of list ?? []) {
      void tryInvoke<number>('initiative_spend', { projectId, initiativeId: i.id }).then((r) =>
        setSpend((s) => ({ ...s, [i.id]: 'error' in r ? r.error : dollars(r.value) })),
      );
    }
  }, [list]);
  return (
    <>
      <h1>Initiatives</h1>
      <section class="initiative-create" aria-label="New initiative">
        <Act<Initiative>
          label="Create"
          says="A draft initiative; give it a goal and members next."
          command="create_initiative"
          args={() => ({ projectId, name })}
          onDone={(i) => {
            setName('');
            go({ view: 'initiatives', projectId, initiativeId: i.id });
          }}
        >
          <input aria-label="Initiative name" placeholder="Name of the initiative" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Act>
        {/* Turning to the agent's draft is another subject: a refusal of Create goes. */}
        <details class="initiative-new-shape">
          <summary onClick={() => dropRefusals()}>Or have an agent draft it</summary>
          <Shaping
            command="shape_initiative_draft"
            extra={() => ({ projectId, name, goal: null, criteria: [], fromTaskId: null, agents: null })}
            keepLabel="Create it from this draft"
            keepSays="A draft initiative with the drafted goal, criteria and tasks."
            onKeep={async (shape, parts) => {
              const made = await tryInvoke<Initiative>('create_initiative', { projectId, name: name.trim() || shape.name || '' });
              if ('error' in made) return { lines: [], refused: made.error };
              const kept = await keepShape({ projectId, initiativeId: made.value.id }, shape, parts, callProgram);
              setName('');
              // Half kept, the person stays here to read what refused; the new draft is in the list.
              if (!kept.refused) go({ view: 'initiatives', projectId, initiativeId: made.value.id });
              return { ...kept, lines: [`“${made.value.name}” was created as a draft.`, ...kept.lines] };
            }}
          />
        </details>
      </section>
      {list && list.length === 0 && <p class="muted">This project has no initiative yet.</p>}
      {list && list.length > 0 && (
        <table class="initiative-list">
          <thead>
            <tr>
              <th>Initiative</th>
              <th>State</th>
              <th>Target</th>
              <th>Spent</th>
            </tr>
          </thead>
          <tbody>
            {list.map((i) => (
              <tr key={i.id} data-initiative-id={i.id}>
                <td>
                  <a href={href({ view: 'initiatives', projectId, initiativeId: i.id })}>{i.name}</a>
                  {i.goal && <div class="muted small">{i.goal}</div>}
                </td>
                <td>
                  <span class={`badge initiative-${i.state}`}>{STATE_WORDS[i.state] ?? i.state}</span>
                </td>
                <td>{i.targetDate ?? '—'}</td>
                <td class="spend">{spend[i.id] ?? '…'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}

function InitiativePage({ projectId, label, initiative: i, onChanged }: { projectId: string; label: ProjectLabel | null; initiative: Initiative; onChanged: () => void }) {
  const [tasks, setTasks] = useState<MemberTask[]>([]);
  const [history, setHistory] = useState<LedgerEvent[]>([]);
  const loadTasks = () => void tryInvoke<MemberTask[]>('list_tasks', { projectId }).then((r) => 'value' in r && setTasks(r.value));
  const loadHistory = () =>
    void tryInvoke<LedgerEvent[]>('initiative_history', { projectId, initiativeId: i.id }).then((r) => 'value' in r && setHistory(r.value));
  useEffect(() => {
    loadTasks();
    loadHistory();
    const again = coalesced(loadTasks);
    const stop = listen<{ projectId: string }>('task://updated', (p) => p?.projectId === projectId && again.request());
    // The Steward, the driver and the criteria runs change the initiative too (its plan, proposals,
    // claim and verdicts), in the project's own stream: the page shows them as they come.
    const reread = coalesced(() => (onChanged(), loadHistory()));
    const stopProject = listen<{ projectId: string }>('project://updated', (p) => p?.projectId === projectId && reread.request());
    return () => {
      stop();
      stopProject();
      again.cancel();
      reread.cancel();
    };
  }, [projectId, i.id]);
  // Every change re-reads the initiative and its history.
  const changed = () => {
    onChanged();
    loadHistory();
  };
  const taskName = (id: string) => {
    const t = tasks.find((x) => x.id === id);
    return t ? `${nameOf(label, t.number)} ${t.title}` : id;
  };
  const base = { projectId, initiativeId: i.id };
  return (
    <article class="initiative" data-initiative-id={i.id} data-state={i.state}>
      <p>
        <a href={href({ view: 'initiatives', projectId, initiativeId: null })}>← All initiatives</a>
      </p>
      <h1>
        {i.name} <span class={`badge initiative-${i.state}`}>{STATE_WORDS[i.state] ?? i.state}</span>
      </h1>
      {i.parked && <p class="waiting">Parked: {i.parked.reason}</p>}
      <div class="initiative-grid">
        <div>
          <Fields projectId={projectId} i={i} onChanged={changed} />
          {stateMoves(i.state).length > 0 && (
            <section class="initiative-shape" aria-label="Shape it with an agent">
              <h2>Shape it with an agent</h2>
              <Shaping
                command="shape_initiative"
                extra={() => ({ ...base, agents: null })}
                keepLabel="Use this draft"
                keepSays="The goal and criteria drafted replace the current ones; drafted tasks are filed as members."
                onKeep={(shape, parts) => keepShape(base, shape, parts, callProgram).then((r) => (changed(), loadTasks(), r))}
              />
            </section>
          )}
          <StateControls base={base} i={i} onChanged={changed} />
          <Plan base={base} i={i} onChanged={changed} />
          <Proposals base={base} i={i} taskName={taskName} onChanged={() => (changed(), loadTasks())} />
          <Claim base={base} i={i} onChanged={changed} />
          <Branch base={base} i={i} onChanged={changed} />
          {/* Landing member by member, it has no combined diff to read. */}
          {(i.branch || !i.landAsItGoes) && <Changes base={base} i={i} history={history} onChanged={changed} />}
        </div>
        <div>
          <Members projectId={projectId} label={label} i={i} tasks={tasks} onChanged={() => (loadTasks(), loadHistory())} />
          <Steward base={base} i={i} onChanged={changed} />
          <Thread base={base} history={history} onChanged={changed} />
        </div>
      </div>
    </article>
  );
}

type Base = { projectId: string; initiativeId: string };

function Fields({ projectId, i, onChanged }: { projectId: string; i: Initiative; onChanged: () => void }) {
  const [name, setName] = useState(i.name);
  const [goal, setGoal] = useState(i.goal ?? '');
  const stored = i.successCriteria.map(criterionLine).join('\n');
  const [criteria, setCriteria] = useState(stored);
  const [storedBefore, setStoredBefore] = useState(stored);
  // Criteria changed elsewhere (a proposal accepted) replace the editor's text unless the person has
  // edited it since: saving a stale text would put the old criteria back.
  useEffect(() => {
    setCriteria((now) => (now === storedBefore ? stored : now));
    setStoredBefore(stored);
  }, [stored]);
  const [date, setDate] = useState(i.targetDate ?? '');
  const base = { projectId, initiativeId: i.id };
  const done = () => (onChanged(), ['Saved.']);
  return (
    <section class="initiative-fields" aria-label="Goal and criteria">
      <h2>Goal</h2>
      <Act label="Set the goal" says="" command="set_initiative_goal" args={() => ({ ...base, goal })} onDone={done}>
        <textarea aria-label="Goal" rows={2} value={goal} onInput={(e) => setGoal(e.currentTarget.value)} />
      </Act>
      <h2>Success criteria</h2>
      <p class="muted small">One a line: “check: NAME” for a declared check, “run: COMMAND” for a command, any other line a sentence a person judges.</p>
      <Act label="Set the criteria" says="" command="set_initiative_criteria" args={() => ({ ...base, criteria: criteriaFromText(criteria) })} onDone={done}>
        <textarea aria-label="Success criteria" rows={3} value={criteria} onInput={(e) => setCriteria(e.currentTarget.value)} />
      </Act>
      {i.successCriteria.length > 0 && (
        <ul class="criteria small">
          {i.successCriteria.map((c, n) => {
            const v = i.verdicts[n];
            return (
              <li key={n}>
                {criterionLine(c)} — {v ? `${v.outcome}${v.evidence ? `: ${v.evidence}` : ''}` : 'not run yet'}
              </li>
            );
          })}
        </ul>
      )}
      <Act label="Run the criteria" says="Runs the check and command criteria on the initiative's work." command="evaluate_initiative_criteria" args={() => ({ ...base, criterion: null })} onDone={done} />
      <CriteriaStop initiativeId={i.id} />
      <div class="row">
        <Act label="Set the target date" says="" command="set_initiative_target_date" args={() => ({ ...base, targetDate: date })} onDone={done}>
          <input aria-label="Target date" placeholder="YYYY-MM-DD" value={date} onInput={(e) => setDate(e.currentTarget.value)} />
        </Act>
        <Act label="Rename" says="" command="rename_initiative" args={() => ({ ...base, name })} onDone={done}>
          <input aria-label="Name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Act>
      </div>
      <Act
        label={i.landAsItGoes ? 'Land the work once, at the end' : 'Land each member as it finishes'}
        says={i.landAsItGoes ? 'Now each member lands on the base as it finishes.' : "Now the work collects on the initiative's branch and lands once."}
        command="set_initiative_landing"
        args={() => ({ ...base, landAsItGoes: !i.landAsItGoes })}
        onDone={done}
      />
    </section>
  );
}

// Offered while a criteria run of this initiative goes on, as "initiatives://criteria" tells it.
function CriteriaStop({ initiativeId }: { initiativeId: string }) {
  const [running, setRunning] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  useEffect(
    () =>
      listen<{ initiativeId?: string; phase?: string }>('initiatives://criteria', (p) => {
        if (p?.initiativeId !== initiativeId) return;
        setRunning(p.phase !== 'done');
        if (p.phase !== 'done') setNote(null);
      }),
    [initiativeId],
  );
  if (!running) return note ? <p class="small act-result" role="status">{note}</p> : null;
  return (
    <Act<boolean>
      label="Stop the criteria run"
      says="Criteria not run yet keep their last verdict."
      command="stop_initiative_criteria"
      args={() => ({ initiativeId })}
      onDone={(stopped) => (setNote(stopped ? 'The criteria run was stopped.' : 'The criteria run had already ended.'), [])}
    />
  );
}

function StateControls({ base, i, onChanged }: { base: Base; i: Initiative; onChanged: () => void }) {
  const moves = stateMoves(i.state);
  const ending = endingActs(i.state);
  const [landFirst, setLandFirst] = useState(false);
  // An ending's answer outlives its button, which goes once the initiative has ended.
  const [endedLines, setEndedLines] = useState<string[]>([]);
  return (
    <section class="initiative-state" aria-label="State">
      <h2>State</h2>
      <EndedLines lines={endedLines} />
      {!ending.abandon ? (
        <p class="muted">It has ended: an initiative that has ended stays ended.</p>
      ) : (
        <div class="state-buttons">
          {moves.map((s) => (
            <Act key={s} label={`Make it ${STATE_WORDS[s].toLowerCase()}`} says="" command="set_initiative_state" args={() => ({ ...base, initiativeState: s })} onDone={() => (onChanged(), [])} />
          ))}
          {ending.markReached && (
            <Act<MarkedReached>
              label="Mark it reached"
              says="Without landing: its branch stays, its worktrees here go."
              command="mark_initiative_reached"
              args={() => base}
              confirm={`An ended initiative stays ended. Mark "${i.name}" reached without landing its branch?`}
              onDone={(m) => (setEndedLines(markedReachedLines(m)), onChanged(), [])}
            />
          )}
          <Act<AbandonedInitiative>
            label="Abandon it"
            says={landFirst ? 'Lands what is there first; the tasks its Steward filed are canceled, the others kept.' : 'Its branch stays; the tasks its Steward filed are canceled, the others kept.'}
            command="abandon_initiative"
            args={() => ({ ...base, land: landFirst })}
            confirm={`An ended initiative stays ended. Abandon "${i.name}"?`}
            danger
            onDone={(a) => (setEndedLines(abandonedLines(a)), onChanged(), [])}
          >
            {i.branch && (
              <label class="small">
                <input type="checkbox" checked={landFirst} onChange={(e) => setLandFirst(e.currentTarget.checked)} /> Land what is there first
              </label>
            )}
          </Act>
        </div>
      )}
    </section>
  );
}

function Plan({ base, i, onChanged }: { base: Base; i: Initiative; onChanged: () => void }) {
  const plan = currentPlan(i);
  const [feedback, setFeedback] = useState('');
  return (
    <section class="initiative-plan" aria-label="Plan">
      <h2>Plan</h2>
      {!plan ? (
        <p class="muted">The Steward has proposed no plan yet.</p>
      ) : (
        <div class="plan-on-view" data-revision-id={plan.id}>
          <h3>
            Plan v{plan.number} — {plan.status === 'proposed' ? 'waiting for you' : plan.status.replace('_', ' ')}
          </h3>
          <SafeMarkdown text={plan.text} />
          {plan.status === 'proposed' && (
            <div class="row">
              <Act label="Approve" primary says="" command="decide_initiative_plan" args={() => ({ ...base, revisionId: plan.id, approve: true, feedback: null })} onDone={() => (onChanged(), [])} />
              <Act label="Send back" says="" command="decide_initiative_plan" args={() => ({ ...base, revisionId: plan.id, approve: false, feedback })} onDone={() => (setFeedback(''), onChanged(), [])}>
                <input aria-label="What should change" value={feedback} onInput={(e) => setFeedback(e.currentTarget.value)} />
              </Act>
            </div>
          )}
        </div>
      )}
      {!plan && <Act label="Ask for a plan" says="The Steward writes one on its next wake." command="plan_initiative" args={() => base} onDone={() => (onChanged(), ['Asked.'])} />}
    </section>
  );
}

function Proposals({ base, i, taskName, onChanged }: { base: Base; i: Initiative; taskName: (id: string) => string; onChanged: () => void }) {
  const open = openProposals(i);
  const [reason, setReason] = useState<Record<string, string>>({});
  if (open.length === 0) return null;
  return (
    <section class="initiative-proposals" aria-label="Proposals">
      <h2>Proposals</h2>
      <ul>
        {open.map((p) => (
          <li key={p.id} class="proposal" data-proposal-id={p.id}>
            <strong>{proposalWords(p, taskName)}</strong>
            <p class="small">{p.reason}</p>
            <div class="row">
              <Act label="Accept" primary says="" command="answer_initiative_proposal" args={() => ({ ...base, proposalId: p.id, accepted: true, reason: reason[p.id] || null })} onDone={() => (onChanged(), [])} />
              <Act label="Reject" says="" command="answer_initiative_proposal" args={() => ({ ...base, proposalId: p.id, accepted: false, reason: reason[p.id] || null })} onDone={() => (onChanged(), [])}>
                <input aria-label="Why" value={reason[p.id] ?? ''} onInput={(e) => setReason({ ...reason, [p.id]: e.currentTarget.value })} />
              </Act>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Claim({ base, i, onChanged }: { base: Base; i: Initiative; onChanged: () => void }) {
  const claim = waitingClaim(i);
  const [missing, setMissing] = useState('');
  const [summary, setSummary] = useState('');
  // By the criterion's place; the criteria may change while the page is open.
  const [evidence, setEvidence] = useState<Record<number, string>>({});
  const ended = i.state === 'reached' || i.state === 'abandoned';
  // Approved but not landed yet: the claim is decided, not one to make again.
  const approved = i.state === 'claimed' && !!i.claim?.approvedAt;
  const [endedLines, setEndedLines] = useState<string[]>([]);
  return (
    <section class="initiative-claim" aria-label="Goal Claim">
      <h2>Goal Claim</h2>
      <EndedLines lines={endedLines} />
      {claim ? (
        <div class="claim-waiting">
          <p>{claim.summary ?? 'The goal is claimed reached.'}</p>
          <ul class="small">
            {claim.evidence.map((e, n) => (
              <li key={n}>
                {criterionLine(e.criterion)}: {e.evidence || 'no evidence given'}
              </li>
            ))}
          </ul>
          <div class="row">
            <Act label="Approve the claim" primary says="" command="approve_goal_claim" args={() => base} onDone={() => (onChanged(), [])} />
            <Act label="Reject the claim" says="" command="reject_goal_claim" args={() => ({ ...base, missing })} onDone={() => (setMissing(''), onChanged(), [])}>
              <input aria-label="What is still missing" value={missing} onInput={(e) => setMissing(e.currentTarget.value)} />
            </Act>
          </div>
          <Accepting base={base} i={i} onChanged={onChanged} onEnded={setEndedLines} />
        </div>
      ) : approved ? (
        <div class="claim-approved">
          <p>{i.claim?.summary ?? 'The goal is claimed reached.'}</p>
          <p class="small">You approved the claim: landing the branch is next.</p>
          <Accepting base={base} i={i} onChanged={onChanged} onEnded={setEndedLines} />
        </div>
      ) : ended ? (
        <p class="muted">It has ended.</p>
      ) : (
        <div class="claim-make">
          {i.claim?.rejected && <p class="small">The last claim was rejected: {i.claim.rejected.missing}</p>}
          {i.successCriteria.map((c, n) => (
            <label key={n} class="small">
              Evidence for {criterionLine(c)}
              <input value={evidence[n] ?? ''} onInput={(e) => setEvidence({ ...evidence, [n]: e.currentTarget.value })} />
            </label>
          ))}
          <Act label="Claim the goal is reached" says="" command="make_goal_claim" args={() => ({ ...base, summary: summary || null, evidence: i.successCriteria.map((_, n) => evidence[n] ?? '') })} onDone={() => (onChanged(), [])}>
            <input aria-label="Summary" placeholder="What was reached" value={summary} onInput={(e) => setSummary(e.currentTarget.value)} />
          </Act>
        </div>
      )}
    </section>
  );
}

function EndedLines({ lines }: { lines: string[] }) {
  if (lines.length === 0) return null;
  return (
    <ul class="act-result ended-lines" role="status">
      {lines.map((l, n) => (
        <li key={n}>{l}</li>
      ))}
    </ul>
  );
}

// A claimed initiative reached in one step: landed and accepted, or accepted with its branch left as it is.
function Accepting({ base, i, onChanged, onEnded }: { base: Base; i: Initiative; onChanged: () => void; onEnded: (lines: string[]) => void }) {
  if (!endingActs(i.state).acceptClaim) return null;
  return (
    <div class="row">
      <Act<Landing>
        label="Accept and land"
        says="Lands the branch on the base and marks the goal reached."
        command="accept_goal_claim"
        args={() => base}
        confirm={`Land "${i.name}" on the base and mark it reached?`}
        onDone={(l) => {
          // A blocked landing leaves the claim waiting, its answer beside the button.
          if (l.outcome === 'blocked') return landingLines(l);
          onEnded(landingLines(l));
          onChanged();
          return [];
        }}
      />
      <Act<MarkedReached>
        label="Accept without landing"
        says="The goal is reached; its branch stays unmerged, its worktrees here go."
        command="mark_initiative_reached"
        args={() => base}
        confirm={`Mark "${i.name}" reached without landing its branch?`}
        onDone={(m) => (onEnded(markedReachedLines(m)), onChanged(), [])}
      />
    </div>
  );
}

function Branch({ base, i, onChanged }: { base: Base; i: Initiative; onChanged: () => void }) {
  // The operation last answered as blocked: what an agent's rebase would try again.
  const [blocked, setBlocked] = useState<RebaseRetry | null>(null);
  const ended = !endingActs(i.state).abandon;
  return (
    <section class="initiative-branch" aria-label="Branch">
      <h2>Branch</h2>
      <p class="small muted">{i.branch ? `The work collects on ${i.branch}.` : i.landAsItGoes ? 'Members land on the base as each finishes.' : 'The branch is made when the first member starts.'}</p>
      <Act label="Branch status" says="" command="initiative_branch_status" args={() => base} onDone={(v: unknown) => branchStatusLines(v as BranchStatus)} />
      <Act label="Open the workspace" says="Makes its worktrees on this machine." command="open_initiative_workspace" args={() => base} onDone={() => (onChanged(), ['The worktrees are there.'])} />
      <InitiativeShell {...base} label={i.name} onOpened={onChanged} />
      <Act label="Open in your terminal" says="Its workspace in the project's Preferred terminal." command="open_initiative_in_terminal" args={() => base} onDone={() => (onChanged(), ['Opened.'])} />
      <Act
        label="Refresh the branch"
        says="Rebases it onto the base and re-roots the members."
        command="refresh_initiative_branch"
        args={() => base}
        onDone={(v: unknown) => (onChanged(), setBlocked(blockedRetry(v as Refresh, null)), refreshLines(v as Refresh))}
      />
      <Act
        label="Land"
        says="Lands the branch on the base and marks the goal reached."
        command="land_initiative"
        args={() => base}
        confirm={`Land "${i.name}" on the base?`}
        onDone={(v: unknown) => (onChanged(), setBlocked(blockedRetry(null, v as Landing)), landingLines(v as Landing))}
      />
      {i.branch && !ended && <AiRebase base={base} blocked={blocked} onChanged={onChanged} />}
    </section>
  );
}

// An agent rebasing the branch where a plain rebase stopped on a conflict, the blocked operation
// tried again when it is done; its start and end come as "initiatives://ai-rebase".
function AiRebase({ base, blocked, onChanged }: { base: Base; blocked: RebaseRetry | null; onChanged: () => void }) {
  const [retry, setRetry] = useState<RebaseRetry>(blocked ?? 'refresh');
  const [running, setRunning] = useState(false);
  const [ended, setEnded] = useState<string[]>([]);
  useEffect(() => {
    if (blocked) setRetry(blocked);
  }, [blocked]);
  useEffect(
    () =>
      listen<{ initiativeId?: string; phase?: string }>('initiatives://ai-rebase', (p) => {
        if (p?.initiativeId !== base.initiativeId) return;
        if (p.phase === 'started') return setRunning(true);
        if (p.phase !== 'done') return;
        setRunning(false);
        setEnded(rebaseEndLines(p as Parameters<typeof rebaseEndLines>[0]));
        onChanged();
      }),
    [base.initiativeId],
  );
  return (
    <div class="initiative-ai-rebase">
      {running ? (
        <Act<boolean>
          label="Stop the agent's rebase"
          says="The branch goes back to where it was."
          command="stop_initiative_ai_rebase"
          args={() => ({ initiativeId: base.initiativeId })}
          onDone={(stopped) => (stopped ? ['Stopping…'] : (setRunning(false), ['No agent was rebasing it.']))}
        />
      ) : (
        <Act
          label="Rebase with an agent"
          says="For a conflict a plain rebase stops on."
          command="rebase_initiative_with_ai"
          args={() => ({ ...base, retry })}
          onDone={() => (setEnded([]), setRunning(true), ['An agent is rebasing it.'])}
        >
          <select aria-label="When the agent is done" value={retry} onChange={(e) => setRetry(e.currentTarget.value as RebaseRetry)}>
            {(Object.keys(RETRY_WORDS) as RebaseRetry[]).map((r) => (
              <option key={r} value={r}>
                {RETRY_WORDS[r]}
              </option>
            ))}
          </select>
        </Act>
      )}
      {ended.length > 0 && (
        <ul class="act-result" role="status">
          {ended.map((l, n) => (
            <li key={n}>{l}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Members({ projectId, label, i, tasks, onChanged }: { projectId: string; label: ProjectLabel | null; i: Initiative; tasks: MemberTask[]; onChanged: () => void }) {
  const [title, setTitle] = useState('');
  const [adding, setAdding] = useState('');
  const cols = memberColumns(tasks, i.name);
  const others = tasks.filter((t) => !isMember(t.initiative, i.name) && t.state !== 'done' && t.state !== 'canceled');
  // A new member is a new task put into the initiative at once.
  const fileMember = async (): Promise<unknown> => {
    const made = await tryInvoke<MemberTask>('create_task', { projectId, title });
    if ('error' in made) throw new Error(made.error);
    return made.value;
  };
  const [note, setNote] = useState<string | null>(null);
  return (
    <section class="initiative-members" aria-label="Members">
      <h2>Members</h2>
      {cols.length === 0 ? (
        <p class="muted">No task is part of it yet.</p>
      ) : (
        <div class="mini-board">
          {cols.map((c) => (
            <div key={c.state} class="mini-column" data-state={c.state}>
              <h3 class="small">
                {c.words} ({c.tasks.length})
              </h3>
              {c.tasks.map((t) => (
                <a key={t.id} class="mini-card" href={href({ view: 'board', projectId, taskId: t.id })} data-task-id={t.id}>
                  <span class="muted small">{nameOf(label, t.number)}</span> {t.title}
                </a>
              ))}
            </div>
          ))}
        </div>
      )}
      <form
        class="act-row"
        onSubmit={(e) => {
          e.preventDefault();
          void fileMember().then(
            (t) =>
              void tryInvoke('set_initiative', { projectId, taskId: (t as MemberTask).id, initiative: i.id }).then((r) => {
                setNote('error' in r ? r.error : null);
                setTitle('');
                onChanged();
              }),
            (err: Error) => setNote(err.message),
          );
        }}
      >
        <input aria-label="New member task" placeholder="Title of a new task" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        <button type="submit" disabled={!title.trim()}>
          Add a new task
        </button>
      </form>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {others.length > 0 && (
        <Act label="Add to the initiative" says="" command="set_initiative" args={() => ({ projectId, taskId: adding, initiative: i.id })} disabled={!adding} onDone={() => (setAdding(''), onChanged(), [])}>
          <select aria-label="Existing task" value={adding} onChange={(e) => setAdding(e.currentTarget.value)}>
            <option value="">An existing task…</option>
            {others.map((t) => (
              <option key={t.id} value={t.id}>
                {nameOf(label, t.number)} {t.title}
              </option>
            ))}
          </select>
        </Act>
      )}
    </section>
  );
}

function Steward({ base, i, onChanged }: { base: Base; i: Initiative; onChanged: () => void }) {
  const s = i.steward ?? null;
  const [width, setWidth] = useState(String(s?.width ?? 2));
  const [budget, setBudget] = useState(s?.budgetCents !== undefined ? (s.budgetCents / 100).toFixed(2) : '');
  const [maxOpen, setMaxOpen] = useState(String(s?.maxOpenFiled ?? 5));
  const [checkIn, setCheckIn] = useState(s?.checkInMinutes !== undefined ? String(s.checkInMinutes) : '');
  const [instructions, setInstructions] = useState(s?.instructions ?? '');
  const [model, setModel] = useState(s?.model ?? '');
  const [review, setReview] = useState(!!s?.reviewMembers);
  const settings = (): StewardSettings => {
    const out: StewardSettings = { width: Number(width) || 1, maxOpenFiled: Number(maxOpen) || 1, instructions, reviewMembers: review, agents: s?.agents ?? '' };
    if (budget.trim()) out.budgetCents = Math.round(Number(budget) * 100);
    if (checkIn.trim()) out.checkInMinutes = Number(checkIn);
    if (model.trim()) out.model = model.trim();
    return out;
  };
  return (
    <section class="initiative-steward" aria-label="Steward">
      <h2>Steward</h2>
      <p class="small muted">
        {s ? `A Steward runs it${i.driver ? `, driven from ${i.driver.replicaLabel ?? 'another machine'}` : ''}.` : 'No Steward: its members are started by hand.'}
      </p>
      <div class="row steward-form">
        <label class="small">
          Members at once <input type="number" min={1} value={width} onInput={(e) => setWidth(e.currentTarget.value)} />
        </label>
        <label class="small">
          Budget ($) <input value={budget} placeholder="none" onInput={(e) => setBudget(e.currentTarget.value)} />
        </label>
        <label class="small">
          Open tasks it may file <input type="number" min={1} value={maxOpen} onInput={(e) => setMaxOpen(e.currentTarget.value)} />
        </label>
        <label class="small">
          Check in every (minutes) <input value={checkIn} placeholder="never" onInput={(e) => setCheckIn(e.currentTarget.value)} />
        </label>
        <label class="small">
          Model <input value={model} placeholder="the default" onInput={(e) => setModel(e.currentTarget.value)} />
        </label>
        <label class="small">
          <input type="checkbox" checked={review} onChange={(e) => setReview(e.currentTarget.checked)} /> Reviews members' work
        </label>
      </div>
      <Act label={s ? 'Save the Steward settings' : 'Hand it to a Steward'} says="" command="set_initiative_steward" args={() => ({ ...base, steward: settings() })} onDone={() => (onChanged(), ['Saved.'])}>
        <textarea aria-label="Standing instructions" rows={2} placeholder="Standing instructions" value={instructions} onInput={(e) => setInstructions(e.currentTarget.value)} />
      </Act>
      {s && (
        <>
          <Act label="Take the Steward off" says="" command="set_initiative_steward" args={() => ({ ...base, steward: null })} onDone={() => (onChanged(), [])} />
          <Act label="Wake the Steward" says="It looks over where the initiative stands now." command="wake_steward" args={() => base} onDone={() => (onChanged(), ['Asked to wake.'])} />
          <Act label="Stop its wake" says="" command="stop_steward_wake" args={() => base} onDone={() => (onChanged(), [])} />
          {endingActs(i.state).abandon && (
            <Act
              label={i.driver ? 'Drive it from this machine' : 'Start driving it here'}
              says={i.driver ? 'This machine takes over from the one that drives it now.' : 'Its Steward wakes on this machine.'}
              command="take_over_initiative"
              args={() => base}
              onDone={() => (onChanged(), ['This machine drives it now.'])}
            />
          )}
        </>
      )}
      {i.parked && <Act label="Let it carry on" says="" command="resume_initiative" args={() => base} onDone={() => (onChanged(), [])} />}
    </section>
  );
}

function Thread({ base, history, onChanged }: { base: Base; history: LedgerEvent[]; onChanged: () => void }) {
  const [body, setBody] = useState('');
  return (
    <section class="initiative-thread" aria-label="Thread and history">
      <h2>Thread and history</h2>
      <Act label="Comment" says="The Steward reads the thread." command="comment_on_initiative" args={() => ({ ...base, body })} onDone={() => (setBody(''), onChanged(), [])}>
        <textarea aria-label="Comment" rows={2} value={body} onInput={(e) => setBody(e.currentTarget.value)} />
      </Act>
      <ol class="initiative-history small" reversed>
        {[...history].reverse().map((e) => (
          <li key={e.id} class={e.payload.type === 'initiative_commented' ? 'said' : undefined}>
            <span class="muted">{new Date(e.timestamp).toLocaleString()}</span> {historyWords(e)}
          </li>
        ))}
      </ol>
    </section>
  );
}

const NO_PARTS: ShapeParts = { goal: true, criteria: true, tasks: true };

/**
 * A shaping pass: the person says what they are after and which parts to draft, an agent drafts them
 * (minutes; Stop ends it), and the draft is shown to be kept, or drafted again with what to change.
 * Nothing is stored until the person keeps it.
 */
function Shaping({ command, extra, keepLabel, keepSays, onKeep }: {
  command: 'shape_initiative' | 'shape_initiative_draft';
  extra: () => Record<string, unknown>;
  keepLabel: string;
  keepSays: string;
  onKeep: (shape: InitiativeShape, parts: ShapeParts) => Promise<{ lines: string[]; refused: string | null }>;
}) {
  const [intent, setIntent] = useState('');
  const [parts, setParts] = useState<ShapeParts>(NO_PARTS);
  const [runId, setRunId] = useState<string | null>(null);
  const [draft, setDraft] = useState<{ shape: InitiativeShape; parts: ShapeParts } | null>(null);
  const [feedback, setFeedback] = useState('');
  const [kept, setKept] = useState<{ lines: string[]; refused: string | null } | null>(null);
  const [keeping, setKeeping] = useState(false);
  // What the agent of the pass on show said, from its activity: a pass that ends without a draft
  // points at its last words.
  const [words, setWords] = useState<ShapeWords>({ current: '', last: '' });
  const pass = useRef<string | null>(null);
  useEffect(
    () =>
      listen<{ taskId?: string; kind?: string; event: string; value?: unknown }>('session://headless-activity', (a) => {
        if (a.kind === 'shape' && pass.current && a.taskId === `shape:${pass.current}`) setWords((w) => shapeWordsAfter(w, a));
      }),
    [],
  );
  const start = () => {
    // The pass is stopped by this id, so it is chosen here, as the pass starts.
    const id = shapeRunId();
    pass.current = id;
    setWords({ current: '', last: '' });
    setRunId(id);
    setKept(null);
    return { ...extra(), runId: id, ...shapeArgs(intent, parts, draft?.shape ?? null, feedback) };
  };
  const flag = (k: keyof ShapeParts, words: string) => (
    <label class="small">
      <input type="checkbox" checked={parts[k]} onChange={(e) => setParts({ ...parts, [k]: e.currentTarget.checked })} /> {words}
    </label>
  );
  return (
    <div class="initiative-shaping">
      <div class="row">
        {flag('goal', 'Goal')}
        {flag('criteria', 'Success criteria')}
        {flag('tasks', 'Tasks')}
      </div>
      <Act<InitiativeShape>
        label={draft ? 'Draft again' : 'Draft with an agent'}
        says="An agent reads the project's repositories and drafts the parts ticked; it takes a few minutes."
        busyLabel="The agent is drafting…"
        command={command}
        args={start}
        disabled={!parts.goal && !parts.criteria && !parts.tasks}
        onDone={(shape) => (setRunId(null), setDraft({ shape, parts }), setFeedback(''), [])}
        onRefused={() => setRunId(null)}
        refusalText={(e) => shapeRefusal(e, words.last).text}
        aboveRefusal={
          words.last ? (
            <blockquote class="shape-last-words small" aria-label="The agent's last words">
              {words.last}
            </blockquote>
          ) : null
        }
      >
        {draft ? (
          <input aria-label="What should change in the draft" placeholder="What should change" value={feedback} onInput={(e) => setFeedback(e.currentTarget.value)} />
        ) : (
          <textarea aria-label="What you are after" rows={2} placeholder="What you are after" value={intent} onInput={(e) => setIntent(e.currentTarget.value)} />
        )}
      </Act>
      {runId && <Act<boolean> label="Stop" says="" command="stop_initiative_shaping" args={() => ({ runId })} onDone={(stopped) => (stopped ? [] : ['It had already finished.'])} />}
      {draft && (
        <div class="shape-draft">
          <h3>The agent's draft</h3>
          <ul class="small">
            {shapeLines(draft.shape).map((l, n) => (
              <li key={n}>{l}</li>
            ))}
          </ul>
          <div class="act-row">
            <button
              class="primary"
              title={keepSays}
              disabled={keeping}
              onClick={() => {
                setKeeping(true);
                void onKeep(draft.shape, draft.parts).then((r) => {
                  setKeeping(false);
                  setKept(r);
                  if (!r.refused) setDraft(null);
                });
              }}
            >
              {keeping ? `${keepLabel}…` : keepLabel}
            </button>
            <span class="muted small act-says">{keepSays}</span>
          </div>
        </div>
      )}
      {kept?.refused && (
        <p class="refusal" role="alert">
          {kept.refused}
        </p>
      )}
      {kept && kept.lines.length > 0 && (
        <ul class="act-result" role="status">
          {kept.lines.map((l, n) => (
            <li key={n}>{l}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

const callProgram: Call = (command, args) => tryInvoke(command, args);

const FINDING_MOVES: Record<InitiativeFinding['status'], { status: InitiativeFinding['status']; label: string }[]> = {
  open: [
    { status: 'addressed', label: 'Addressed' },
    { status: 'dismissed', label: 'Dismiss' },
  ],
  addressed: [{ status: 'open', label: 'Reopen' }],
  dismissed: [{ status: 'open', label: 'Reopen' }],
};

// The initiative's branch against its base, repository by repository, read as one body of Changes:
// findings on it and a sign-off of the diff as it stands, before it lands.
function Changes({ base, i, history, onChanged }: { base: Base; i: Initiative; history: LedgerEvent[]; onChanged: () => void }) {
  const [repos, setRepos] = useState<RepoDiff[] | null>(null);
  const [print, setPrint] = useState<string | null>(null);
  const [body, setBody] = useState('');
  const [file, setFile] = useState('');
  const [line, setLine] = useState('');
  const [severity, setSeverity] = useState('should_fix');
  const texts = findingTexts(history);
  const findings = i.reviewFindings ?? [];
  const signed = signedOffNow(i.signOffs ?? [], print);
  const shown = (v: RepoDiff[]) => {
    setRepos(v);
    setPrint(null);
    const files = v.flatMap((r) => r.files);
    if (files.length) void contentFingerprint(files).then(setPrint);
    if (!v.length) return ['Its branch has no diff on this machine yet.'];
    return [];
  };
  const paths = [...new Set((repos ?? []).flatMap((r) => r.files.map((f) => f.path)))];
  return (
    <section class="initiative-changes" aria-label="Changes">
      <h2>Changes</h2>
      <Act<RepoDiff[]> label={repos ? 'Read the changes again' : 'Show the changes'} says="Its branch against the base, in every repository." command="initiative_diff" args={() => base} onDone={shown} />
      {repos?.map((r) => (
        <div key={r.repo} class="initiative-repo-diff" data-repo={r.repo}>
          <h3 class="small">
            {r.repo}: {r.branch} on {r.base} — {r.files.length === 0 ? 'no changes' : `${r.files.length} file${r.files.length === 1 ? '' : 's'}`}
          </h3>
          {changedFiles({ whole: r, point: '', tip: '', hasUncommitted: false, hunks: [] }).map((f) => (
            <details key={f.path} class="diff-file">
              <summary>
                {f.path} <span class="muted small">({statusWord(f.status)}, +{f.added} −{f.removed})</span>
              </summary>
              <DiffView file={f} mode="unified" />
            </details>
          ))}
        </div>
      ))}
      {findings.length > 0 && (
        <ul class="initiative-findings small">
          {findings.map((f) => (
            <li key={f.commentId} data-comment-id={f.commentId} data-status={f.status}>
              <span>{findingLine(f, texts.get(f.commentId))}</span> <span class="muted">({f.status})</span>
              <div class="row">
                {FINDING_MOVES[f.status].map((m) => (
                  <Act
                    key={m.status}
                    label={m.label}
                    says=""
                    command="set_initiative_review_comment_status"
                    args={() => ({ ...base, commentId: f.commentId, status: m.status })}
                    onDone={() => (onChanged(), [])}
                  />
                ))}
              </div>
            </li>
          ))}
        </ul>
      )}
      <Act
        label="Add a finding"
        says=""
        command="add_initiative_review_comment"
        args={() => {
          const n = Number(line);
          const at = Number.isInteger(n) && n > 0 ? n : null;
          const question = severity === 'question';
          return { ...base, body, file: file || null, line: file ? at : null, endLine: null, severity: question ? null : severity, kind: question ? 'question' : 'change', ranges: [] };
        }}
        onDone={() => (setBody(''), onChanged(), [])}
      >
        <textarea aria-label="Finding" rows={2} placeholder="What should change, or what you ask" value={body} onInput={(e) => setBody(e.currentTarget.value)} />
        <select aria-label="File" value={file} onChange={(e) => setFile(e.currentTarget.value)}>
          <option value="">No file</option>
          {paths.map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
        <input aria-label="Line" class="narrow" placeholder="line" value={line} disabled={!file} onInput={(e) => setLine(e.currentTarget.value)} />
        <select aria-label="Severity" value={severity} onChange={(e) => setSeverity(e.currentTarget.value)}>
          <option value="blocker">Blocker</option>
          <option value="should_fix">Should fix</option>
          <option value="nit">Nit</option>
          <option value="question">A question</option>
        </select>
      </Act>
      {signed && (
        <p class="small sign-off-state">
          Signed off {new Date(signed.signedAt).toLocaleString()}
          {print === null ? '.' : signed.current ? ': the changes are as you signed them.' : '; the changes have moved since.'}
        </p>
      )}
      {repos && print && !signed?.current && (
        <Act<Initiative>
          label="Sign off the changes"
          says="You have read them as they stand."
          command="sign_off_initiative"
          args={() => ({ ...base, tips: [], contentFingerprint: print })}
          onDone={() => (onChanged(), ['Signed off.'])}
        />
      )}
    </section>
  );
}
