// A circuit run's progress as a person reads it: the steps that ran, run or wait, not the branches
// the run never took (a circuit lists its failure paths too, and a newcomer reads "Agent failed:
// skipped" as an error), and "waiting for you" where a step waits on the person. Pure.
import { STATE_NAMES, type RunState, type StepRun, type TaskState } from './types';

export interface StepLine {
  key: string;
  name: string;
  state: string;
  /** The class the line is drawn with: the step's own status, or "ready". */
  status: StepRun['status'] | 'ready';
  reason: string | null;
}

function failureText(output: unknown): string | null {
  if (output && typeof output === 'object' && 'error' in output) return String((output as { error: unknown }).error);
  return null;
}

function stepState(step: StepRun, kind: string | undefined, runStatus: string, agentAway: boolean): string {
  // A run that was stopped leaves its open steps unfinished in the record; they ended with it.
  if (step.status === 'running' && runStatus !== 'running') return 'stopped with the run';
  if (step.status === 'running' && kind === 'wait_for_user') return 'waiting for you';
  // The run holds at the agent step after a Stop; the record still says the step runs, nobody does.
  if (step.status === 'running' && kind === 'agent_session' && agentAway) return 'stopped';
  // A person's answer is a choice, not an outcome: Send back is not a failure.
  if (step.status === 'succeeded' && kind === 'wait_for_user' && step.port === 'rejected') return 'sent back';
  if (step.status === 'succeeded' && kind === 'wait_for_user' && step.port === 'approved') return 'approved';
  if (step.status === 'succeeded' && step.port && /fail|blocked|rejected|stuck/.test(step.port)) return `failed (${step.port})`;
  // A state step's name is the state ("In review"): "done" beside it would read as the task's state.
  if (step.status === 'succeeded' && kind === 'set_state') return 'the task went there';
  if (step.status === 'interrupted') return 'interrupted';
  if (step.status === 'superseded') return 'replaced by a later attempt';
  if (step.status === 'running') return 'running';
  // The port is where the run went next ("merged", "no_changes"); a step with one way on says nothing.
  return step.port && step.port !== 'out' ? `done (${step.port})` : 'done';
}

/** Whether a step of the run waits on the person now. */
export function waitsForPerson(run: RunState): boolean {
  if (run.status !== 'running') return false;
  const kinds = new Map(run.circuit.steps.map((s) => [s.id, s.kind?.kind]));
  return run.steps.some((s) => s.status === 'running' && kinds.get(s.stepId) === 'wait_for_user');
}

/** The session fields the run's words depend on. */
type SessionFlags = { running?: boolean; standby?: boolean } | null | undefined;

/**
 * The run's state in a word: "waiting for you" rather than "running" while a step waits, and
 * "stopped" while it holds at its agent step with no agent at work (after Stop, until Resume or Cancel).
 */
export function runWord(run: RunState, session?: SessionFlags): string {
  if (waitsForPerson(run)) return 'waiting for you';
  if (stoppedAtAgent(run, session)) return 'stopped';
  return run.status;
}

/**
 * The steps to show, in the order the run met them: each attempt that ran or runs, then those
 * ready to run next. Skipped steps, the paths the run did not take, are left out. Given the task's
 * state now, the last state step the run took says so when the task has since gone elsewhere: its
 * name alone ("In review") would read as where the task is.
 */
export function stepLines(run: RunState, session?: SessionFlags, taskState?: TaskState): StepLine[] {
  const steps = new Map(run.circuit.steps.map((s) => [s.id, s]));
  const agentAway = stoppedAtAgent(run, session);
  const name = (id: string) => String(steps.get(id)?.name ?? id);
  const shown = run.steps.filter((s) => s.status !== 'skipped');
  const setState = (s: StepRun) => s.status === 'succeeded' && steps.get(s.stepId)?.kind?.kind === 'set_state';
  const lastMove = [...shown].reverse().find(setState);
  const lines: StepLine[] = shown.map((s) => {
    let state = stepState(s, steps.get(s.stepId)?.kind?.kind, run.status, agentAway);
    const target = steps.get(s.stepId)?.kind?.state;
    if (s === lastMove && taskState && typeof target === 'string' && target !== taskState) state = `${state}, then on to ${STATE_NAMES[taskState]}`;
    return { key: s.id, name: name(s.stepId), state, status: s.status, reason: failureText(s.output) };
  });
  if (run.status === 'running') {
    for (const r of run.ready) lines.push({ key: `ready-${r.stepId}-${r.attempt}`, name: name(r.stepId), state: 'next', status: 'ready', reason: null });
  }
  return lines;
}

/**
 * Whether the run is held at its agent step with no agent at work: the session was stopped or cut
 * off, and only the person's Resume or Cancel moves the task on.
 */
export function stoppedAtAgent(run: RunState | null | undefined, session: SessionFlags): boolean {
  if (!run || run.status !== 'running' || !session || session.running || session.standby) return false;
  const kinds = new Map(run.circuit.steps.map((s) => [s.id, s.kind?.kind]));
  return run.steps.some((s) => s.status === 'running' && kinds.get(s.stepId) === 'agent_session');
}

/**
 * What a waiting step asks the person: its title and body as the run filled them in when it
 * started (a blocked merge's question carries the merge's own reason), else as the circuit has them.
 */
export function questionOf(run: RunState, step: StepRun): { title: string; body: string | null } {
  const def = run.circuit.steps.find((s) => s.id === step.stepId);
  const own = (key: string): string | null => {
    const v = step.expanded?.[key] ?? def?.kind?.[key];
    return typeof v === 'string' && v.trim() !== '' ? v : null;
  };
  return { title: own('title') ?? String(def?.name ?? step.stepId), body: own('body') };
}

/** A control the task's agent panel offers. */
export type AgentOffer = 'start' | 'stop' | 'cancel' | 'finish' | 'resume' | 'continue' | 'fresh' | 'message';

/**
 * The agent controls that fit the task's state, each once: Start only while there is no
 * conversation to go back to (or its run has ended), Resume for a turn that was cut off or
 * stopped, Continue for a turn that ended (held open, or handed in for review). A Done task, or a
 * run waiting on the person's answer, offers none.
 */
export function agentOffers(task: {
  state?: string;
  session?: { running?: boolean; standby?: boolean } | null;
  run?: RunState | null;
}): AgentOffer[] {
  const { session, run } = task;
  if (session?.running) return ['stop', 'cancel', 'finish'];
  if (task.state === 'done' || (run && waitsForPerson(run))) return [];
  const runEnded = run != null && run.status !== 'running';
  if (!session || (runEnded && task.state !== 'review')) return ['start'];
  if (session.standby || task.state === 'review') return ['continue', 'fresh', 'message'];
  return stoppedAtAgent(run, session) ? ['resume', 'cancel', 'fresh', 'message'] : ['resume', 'fresh', 'message'];
}

const RUN_ENDED: Record<Exclude<RunState['status'], 'running'>, string> = {
  completed: 'The run is over',
  failed: 'The run failed',
  stalled: 'The run stalled',
  canceled: 'The run was canceled',
};

/**
 * What the review's verdicts say when no step asks the person: what became of the task, and what
 * is left to do. The question "Merge this work?" is promised only while a run goes on to ask it.
 */
export function noQuestionLine(taskState: TaskState, run: RunState | null | undefined): string {
  if (taskState === 'done') return 'The task is done: nothing is left to approve.';
  if (taskState === 'canceled') return 'The task was canceled: nothing of it lands.';
  if (!run) return 'No run works on this task; "Merge now" lands its work.';
  if (run.status !== 'running') return `${RUN_ENDED[run.status]}${run.reason ? ` (${run.reason})` : ''} and asks nothing more; "Merge now" lands the work.`;
  return 'The run asks nothing of you now; approving comes when it asks "Merge this work?".';
}
