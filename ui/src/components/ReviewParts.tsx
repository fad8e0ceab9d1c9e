// The parts of a task's review that make it one page: the Case with its evidence and the checks
// of it, the changes with numbered lines (one under the other or side by side, files marked as
// viewed), and the run's question "Merge this work?" answered here with how the work lands, beside
// the other ways to send the work back, each saying what it does.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { changedFiles, mechanicalLines, statusWord, type Changes, type MechanicalFacts, type RepoChanges } from '../changesModel';
import { evidenceSpot, viewedMark } from '../diffModel';
import { tryInvoke } from '../ipc';
import { noQuestionLine, waitsForPerson } from '../runModel';
import { waitingProposal, type Proposal } from '../proposalModel';
import type { CaseRevision, RunState, Task } from '../types';
import { Act as ActButton } from './Act';
import { FileAssists } from './Assists';
import { ProposalReview } from './ProposalReview';
import { mergeLines, type MergeTaskResult } from '../gitWorkModel';
import { DiffView, type DiffMode } from './DiffView';
import { SafeMarkdown } from './SafeMarkdown';

interface Evidence {
  claim: string;
  pointer:
    | { kind: 'test'; repo?: string; path: string; range?: { start: number; end: number }; name?: string }
    | { kind: 'code'; repo?: string; path: string; range: { start: number; end: number }; note: string }
    | { kind: 'ran'; command: string; outcome: string }
    | { kind: 'none' };
  origin: 'author' | 'found';
}

interface EvidenceCheck {
  index: number;
  verdict: 'holds' | 'does_not_hold' | 'could_not_check';
  note: string;
  checkedAt: number;
}

export type FullCase = CaseRevision & {
  rejected?: { alternative: string; why: string }[];
  evidence?: Evidence[];
  checks?: EvidenceCheck[];
};

const VERDICT_WORDS: Record<EvidenceCheck['verdict'], string> = {
  holds: 'holds',
  does_not_hold: 'does not hold',
  could_not_check: 'could not be checked',
};

function where(p: { repo?: string; path: string; range?: { start: number; end: number } }): string {
  const at = p.range ? `:${p.range.start}${p.range.end !== p.range.start ? `–${p.range.end}` : ''}` : '';
  return `${p.repo ? `${p.repo}/` : ''}${p.path}${at}`;
}

/** Opens the changed file an evidence pointer names on this page and brings its line into view. */
function showInChanges(p: Evidence['pointer']): boolean {
  const files = [...document.querySelectorAll<HTMLDetailsElement>('.repo-changes[data-repo] details[data-path]')];
  const changed = files.map((d) => ({ repo: d.closest<HTMLElement>('.repo-changes')!.dataset.repo ?? '', path: d.dataset.path ?? '', el: d }));
  const spot = evidenceSpot(p, changed);
  if (!spot) return false;
  const file = changed.find((c) => c.repo === spot.repo && c.path === spot.path)!.el;
  file.open = true;
  const row = spot.line === null ? null : file.querySelector<HTMLElement>(`tr[data-new-line="${spot.line}"]`);
  const target = row ?? file;
  target.scrollIntoView({ block: 'center' });
  for (const old of document.querySelectorAll('.evidence-target')) old.classList.remove('evidence-target');
  target.classList.add('evidence-target');
  return true;
}

/** A pointer into the code as a link to its line in the changes below, when they hold it. */
function PlaceLink({ p }: { p: Extract<Evidence['pointer'], { path: string }> }) {
  const [missing, setMissing] = useState(false);
  return (
    <>
      <button class="link evidence-link" title="Show this line in the changes" onClick={() => setMissing(!showInChanges(p))}>
        <code>{where(p)}</code>
      </button>
      {missing && <span class="evidence-missing"> (not among the task's changes)</span>}
    </>
  );
}

function Pointer({ p, linked }: { p: Evidence['pointer']; linked: boolean }) {
  switch (p.kind) {
    case 'test':
      return (
        <span>
          test {linked ? <PlaceLink p={p} /> : <code>{where(p)}</code>}
          {p.name ? ` (${p.name})` : ''}
        </span>
      );
    case 'code':
      return (
        <span>
          code {linked ? <PlaceLink p={p} /> : <code>{where(p)}</code>}
          {p.note ? ` — ${p.note}` : ''}
        </span>
      );
    case 'ran':
      return (
        <span>
          ran <code>{p.command}</code>: {p.outcome}
        </span>
      );
    default:
      return <span class="muted">no pointer</span>;
  }
}

/** The Case as the agent filed it, with what it rejected and the evidence for its claims. */
export function CaseView({ kase }: { kase: FullCase }) {
  return (
    <div class="case review-case">
      <p class="muted small">Revision {kase.number}</p>
      {kase.tldr && <SafeMarkdown text={kase.tldr} />}
      <h4>Need</h4>
      <SafeMarkdown text={kase.need} />
      <h4>Approach</h4>
      <SafeMarkdown text={kase.approach} />
      {(kase.rejected ?? []).length > 0 && (
        <>
          <h4>Rejected</h4>
          <ul class="case-rejected">
            {kase.rejected!.map((r, i) => (
              <li key={i}>
                <strong>{r.alternative}</strong>: {r.why}
              </li>
            ))}
          </ul>
        </>
      )}
      <h4>Implications</h4>
      <SafeMarkdown text={kase.implications} />
      <h4>Evidence</h4>
      <CaseEvidence kase={kase} linked />
    </div>
  );
}

/**
 * The Case's evidence, each claim with its pointer and how its check came out. `linked`: the
 * page shows the task's changes, and a pointer into the code opens its line there.
 */
export function CaseEvidence({ kase, linked = false }: { kase: FullCase; linked?: boolean }) {
  const checks = new Map((kase.checks ?? []).map((c) => [c.index, c]));
  if ((kase.evidence ?? []).length === 0) return <p class="muted case-evidence-none">The Case gives no evidence.</p>;
  return (
    <ol class="case-evidence">
      {kase.evidence!.map((e, i) => {
        const c = checks.get(i);
        return (
          <li key={i} class={c ? `evidence-${c.verdict}` : ''}>
            <div class="evidence-claim">{e.claim}</div>
            <div class="muted small">
              <Pointer p={e.pointer} linked={linked} />
              {e.origin === 'found' ? ' · found by a reviewer' : ''}
              {c ? ` · checked: ${VERDICT_WORDS[c.verdict]}${c.note ? ` (${c.note})` : ''}` : ' · not checked yet'}
            </div>
          </li>
        );
      })}
    </ol>
  );
}

const MODE_KEY = 'calvorine:diff-mode';
const viewedKey = (projectId: string, taskId: string) => `calvorine:viewed:${projectId}:${taskId}`;

function readViewed(projectId: string, taskId: string): Set<string> {
  try {
    const raw = localStorage.getItem(viewedKey(projectId, taskId));
    return new Set(raw ? (JSON.parse(raw) as string[]) : []);
  } catch {
    return new Set();
  }
}

/** Where the reader of the changes is: the file last touched, which the task's Review sessions are told. */
export interface ReaderFocus {
  taskId: string;
  repo: string;
  file: string;
}
type FocusListener = (f: ReaderFocus) => void;
const focusListeners = new Set<FocusListener>();
let lastFocus: ReaderFocus | null = null;

function focusOn(f: ReaderFocus) {
  if (lastFocus && lastFocus.taskId === f.taskId && lastFocus.repo === f.repo && lastFocus.file === f.file) return;
  lastFocus = f;
  for (const l of focusListeners) l(f);
}

/** Follows the reader's file, starting with the one touched last, if any; answers the way to stop. */
export function onReaderFocus(l: FocusListener): () => void {
  focusListeners.add(l);
  if (lastFocus) l(lastFocus);
  return () => void focusListeners.delete(l);
}

/** The task's changes, per repository and file, read when the page opens and on demand. */
export function ReviewChanges({ projectId, taskId, tip }: { projectId: string; taskId: string; tip: number }) {
  const [changes, setChanges] = useState<Changes | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [mode, setMode] = useState<DiffMode>(() => (localStorage.getItem(MODE_KEY) === 'split' ? 'split' : 'unified'));
  const [viewed, setViewed] = useState<Set<string>>(() => readViewed(projectId, taskId));
  const read = async () => {
    setReading(true);
    const r = await tryInvoke<Changes>('changes', { projectId, subject: { kind: 'task', id: taskId } });
    setReading(false);
    if ('error' in r) {
      setError(r.error);
      return;
    }
    setError(null);
    setChanges(r.value ?? { repos: [] });
  };
  // Read again when the task's commits change (its tip is part of the task's record).
  useEffect(() => void read(), [projectId, taskId, tip]);
  const choose = (m: DiffMode) => {
    setMode(m);
    localStorage.setItem(MODE_KEY, m);
  };
  const mark = (key: string, on: boolean) => {
    const next = new Set(viewed);
    if (on) next.add(key);
    else next.delete(key);
    setViewed(next);
    localStorage.setItem(viewedKey(projectId, taskId), JSON.stringify([...next]));
  };
  return (
    <section class="review-changes" aria-label="Changes">
      <h3>Changes</h3>
      <div class="diff-controls" role="group" aria-label="How the changes are shown">
        <label class="check">
          <input type="radio" name={`mode-${taskId}`} checked={mode === 'unified'} onChange={() => choose('unified')} /> one under the other
        </label>
        <label class="check">
          <input type="radio" name={`mode-${taskId}`} checked={mode === 'split'} onChange={() => choose('split')} /> side by side
        </label>
        <button disabled={reading} onClick={() => void read()}>
          {reading ? 'Reading…' : 'Read again'}
        </button>
      </div>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {changes === null
        ? !error && <p class="muted">Reading the changes…</p>
        : changes.repos.every((r) => r.whole.files.length === 0) && <p class="muted changes-none">No changes.</p>}
      {changes?.repos.map((r) => (
        <RepoFiles key={r.whole.repo} projectId={projectId} taskId={taskId} repo={r} mode={mode} viewed={viewed} mark={mark} />
      ))}
    </section>
  );
}

function RepoFiles({
  projectId,
  taskId,
  repo,
  mode,
  viewed,
  mark,
}: {
  projectId: string;
  taskId: string;
  repo: RepoChanges;
  mode: DiffMode;
  viewed: Set<string>;
  mark: (key: string, on: boolean) => void;
}) {
  const files = useMemo(() => changedFiles(repo), [repo]);
  const diffs = new Map(repo.whole.files.map((f) => [f.path, f.diff]));
  const seen = files.filter((f) => viewed.has(viewedMark(repo.whole.repo, f.path, diffs.get(f.path) ?? ''))).length;
  return (
    <div class="repo-changes" data-repo={repo.whole.repo}>
      <h4>
        {repo.whole.repo}: <code>{repo.whole.branch}</code> on <code>{repo.whole.base}</code>{' '}
        <span class="muted small">
          {seen} of {files.length} viewed
        </span>
        {repo.hasUncommitted && <span class="waiting"> — uncommitted changes in the worktree</span>}
      </h4>
      <ActButton<MechanicalFacts>
        label="What is only mechanical"
        says="Files renamed without edits, blocks that moved, lines changed only in white space"
        command="changes_mechanical"
        args={() => ({ projectId, repo: repo.whole.repo, from: repo.whole.base, to: repo.whole.branch })}
        onDone={(f) => mechanicalLines(f)}
      />
      {files.map((f) => {
        const key = viewedMark(repo.whole.repo, f.path, diffs.get(f.path) ?? '');
        const isViewed = viewed.has(key);
        return (
          <details
            key={f.path}
            class={`review-file${isViewed ? ' viewed' : ''}`}
            open={!isViewed}
            data-path={f.path}
            onPointerDown={() => focusOn({ taskId, repo: repo.whole.repo, file: f.path })}
            onFocusIn={() => focusOn({ taskId, repo: repo.whole.repo, file: f.path })}
          >
            <summary>
              <code>{f.path}</code>{' '}
              <span class="muted small">
                {statusWord(f.status)}, <span class="added">+{f.added}</span> <span class="removed">−{f.removed}</span>
              </span>
              <label class="check viewed-mark" onClick={(e) => e.stopPropagation()}>
                <input type="checkbox" checked={isViewed} onChange={(e) => mark(key, e.currentTarget.checked)} /> viewed
              </label>
            </summary>
            <FileAssists
              change={{ projectId, taskId, repo: repo.whole.repo, path: f.path, status: f.status, diff: diffs.get(f.path) ?? '' }}
            />
            <DiffView file={f} mode={mode} />
          </details>
        );
      })}
    </div>
  );
}

/** Whether the run waits on the person at a "wait for you" step, and that step's run id and title. */
function waitingStep(run: RunState | null | undefined): { id: string; title: string; proposal: Proposal | null } | null {
  if (!run || !waitsForPerson(run)) return null;
  const steps = new Map(run.circuit.steps.map((s) => [s.id, s]));
  const s = run.steps.find((x) => x.status === 'running' && steps.get(x.stepId)?.kind?.kind === 'wait_for_user');
  if (!s) return null;
  const step = steps.get(s.stepId);
  return { id: s.id, title: String(step?.kind?.title ?? step?.name ?? s.stepId), proposal: waitingProposal(run, s) };
}

type Act = (command: string, args: Record<string, unknown>) => Promise<boolean>;

/**
 * The review's verdicts. "Approve" answers the run's question and lands the work; with no question
 * asked, "Merge now" lands it directly; "Sign off" (above) only records that a reviewer looked at
 * what it covers. The four ways back each say where the work goes.
 */
export function Verdicts({ projectId, task, act }: { projectId: string; task: Task; act: Act }) {
  const [strategy, setStrategy] = useState<'merge_commit' | 'fast_forward'>('merge_commit');
  const [stopWork, setStopWork] = useState(false);
  const waiting = waitingStep(task.run);
  const landed = task.state === 'done' || task.state === 'canceled';
  return (
    <section class="verdicts" aria-label="Verdict">
      <h3>Verdict</h3>
      {waiting ? (
        <div class="decision approve-here" role="group" aria-label={waiting.title}>
          <strong>{waiting.title}</strong>{' '}
          {waiting.proposal ? (
            <ProposalReview key={waiting.id} projectId={projectId} taskId={task.id} stepRunId={waiting.id} proposal={waiting.proposal} extraArgs={{ mergeStrategy: strategy }} />
          ) : (
            <button class="primary" onClick={() => void act('resolve_circuit_step', { stepRunId: waiting.id, approved: true, mergeStrategy: strategy })}>
              Approve
            </button>
          )}{' '}
          {!waiting.proposal && (
            <>
              <select aria-label="How the approved branch lands" class="merge-strategy" value={strategy} onChange={(e) => setStrategy(e.currentTarget.value as typeof strategy)}>
                <option value="merge_commit">with a merge commit</option>
                <option value="fast_forward">fast-forward only</option>
              </select>
              <p class="muted small">Approve answers the run's question: the run goes on and lands the branch on its base. A sign-off only records that you reviewed it.</p>
            </>
          )}
          <button onClick={() => void act('resolve_circuit_step', { stepRunId: waiting.id, approved: false })}>Send back</button>{' '}
          <span class="muted small">Answers no: the run takes its way for work that is not ready, and nothing lands.</span>
        </div>
      ) : (
        <p class="muted small no-question">{noQuestionLine(task.state, task.run)}</p>
      )}
      {!waiting && !landed && (
        <ActButton<MergeTaskResult>
          label="Merge now"
          says="Lands the task's branch on its base in every repository, marks the task done and clears its workspace"
          command="merge_task"
          args={() => ({ projectId, taskId: task.id, stopWork, mergeStrategy: strategy })}
          confirm="Merge this task's work onto its base now?"
          onDone={(r) => mergeLines(r)}
        >
          <select aria-label="How the branch lands" class="merge-strategy" value={strategy} onChange={(e) => setStrategy(e.currentTarget.value as typeof strategy)}>
            <option value="merge_commit">with a merge commit</option>
            <option value="fast_forward">fast-forward only</option>
          </select>
          <label class="check">
            <input type="checkbox" checked={stopWork} onChange={(e) => setStopWork(e.currentTarget.checked)} /> stop the agent or run first
          </label>
        </ActButton>
      )}
      {!landed && (
      <ul class="plain send-back">
        <li>
          <button onClick={() => void act('request_changes', {})}>Request changes</button>{' '}
          <span class="muted small">Moves the task to "changes requested" for its author; no agent is started.</span>
        </li>
        <li>
          <button onClick={() => void act('request_ai_fix', { scope: null })}>Ask the agent to fix</button>{' '}
          <span class="muted small">The task's own agent gets the open findings in its session and works on them.</span>
        </li>
        <li>
          <button onClick={() => void act('send_to_fix_task', { subject: { kind: 'task', id: task.id }, scope: null })}>Send to a Fix Task</button>{' '}
          <span class="muted small">The open findings go back to the author in a hand-off, in the task's session or its Fix Task.</span>
        </li>
      </ul>
      )}
    </section>
  );
}
