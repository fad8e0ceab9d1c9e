// The Initiatives pages' reading of the program's initiative records: the states a person may move
// one to, its members as a small board, its success criteria as lines a person edits, its history
// as sentences, its open proposals and waiting Goal Claim, and spend in dollars. Pure functions.
import { commentTextsOf, findingPlace, type ReviewCommentText } from './reviewModel';

export type InitiativeState = 'draft' | 'active' | 'paused' | 'claimed' | 'reached' | 'abandoned';

export type SuccessCriterion =
  | { kind: 'command'; command: string; timeoutSecs?: number }
  | { kind: 'check'; check: string }
  | { kind: 'judged'; sentence: string };

export interface StewardSettings {
  width: number;
  budgetCents?: number;
  maxOpenFiled: number;
  checkInMinutes?: number;
  instructions?: string;
  reviewMembers?: boolean;
  model?: string;
  agents?: string;
}

export interface PlanRevision {
  id: string;
  number: number;
  text: string;
  status: string;
  feedback?: string;
  proposedAt: number;
  decidedAt?: number;
}

export interface Proposal {
  id: string;
  change: { kind: string; taskId?: string; title?: string; description?: string; of?: string; [k: string]: unknown };
  reason: string;
  at: number;
  answer?: { accepted: boolean; reason?: string; at: number };
}

export interface GoalClaim {
  at: number;
  summary?: string;
  evidence: { criterion: SuccessCriterion; evidence: string }[];
  rejected?: { at: number; missing: string } | null;
  approvedAt?: number | null;
  acceptedAt?: number | null;
}

export interface Initiative {
  id: string;
  name: string;
  goal?: string;
  targetDate?: string;
  successCriteria: SuccessCriterion[];
  state: InitiativeState;
  landAsItGoes: boolean;
  branch?: string;
  verdicts: ({ outcome: string; at: number; evidence?: string } | null)[];
  claim?: GoalClaim | null;
  steward?: StewardSettings | null;
  driver?: { replicaId: string; replicaLabel?: string } | null;
  parked?: { cause: string; reason: string } | null;
  spentCents?: number;
  planRevisions?: PlanRevision[];
  proposals?: Proposal[];
  reviewFindings?: InitiativeFinding[];
  signOffs?: InitiativeSignOff[];
}

export const STATE_WORDS: Record<InitiativeState, string> = {
  draft: 'Draft',
  active: 'Active',
  paused: 'Paused',
  claimed: 'Goal claimed',
  reached: 'Reached',
  abandoned: 'Abandoned',
};

/**
 * The states a person can move an initiative to from the page: among draft, active and paused
 * while it has not ended, or end it; a claimed one only abandoned; an ended one none. "Claimed"
 * is reached by a Goal Claim, never chosen.
 */
export function nextStates(state: InitiativeState): InitiativeState[] {
  if (state === 'reached' || state === 'abandoned') return [];
  if (state === 'claimed') return ['abandoned'];
  return (['draft', 'active', 'paused', 'reached', 'abandoned'] as InitiativeState[]).filter((s) => s !== state);
}

/** Whether a task's initiative field names this initiative (names ignore capitals and blanks). */
export function isMember(taskInitiative: string | null | undefined, initiativeName: string): boolean {
  if (!taskInitiative) return false;
  return taskInitiative.trim().toLowerCase() === initiativeName.trim().toLowerCase();
}

/**
 * What a name typed on a task does: takes the task out (blank), puts it into the initiative of that
 * name (capitals and blanks aside), or makes a new draft initiative of it.
 */
export type InitiativeNaming = { kind: 'none' } | { kind: 'existing'; name: string } | { kind: 'new'; name: string };

export function namingOf(typed: string, initiatives: { name: string }[]): InitiativeNaming {
  const name = typed.trim();
  if (!name) return { kind: 'none' };
  const known = initiatives.find((i) => isMember(name, i.name));
  return known ? { kind: 'existing', name: known.name } : { kind: 'new', name };
}

/**
 * The arguments of "set_initiative" for a task. The landing choice travels only with a new name:
 * an existing initiative keeps its own, and a new one starts as a draft either way.
 */
export function setInitiativeArgs(taskId: string, naming: InitiativeNaming, landAsItGoes: boolean): Record<string, unknown> {
  if (naming.kind === 'none') return { taskId, initiative: null };
  if (naming.kind === 'existing') return { taskId, initiative: naming.name };
  return { taskId, initiative: naming.name, landAsItGoes };
}

export const BOARD_COLUMNS: { state: string; words: string }[] = [
  { state: 'backlog', words: 'Backlog' },
  { state: 'todo', words: 'To do' },
  { state: 'planning', words: 'Planning' },
  { state: 'in_progress', words: 'In progress' },
  { state: 'in_review', words: 'In review' },
  { state: 'changes_requested', words: 'Changes requested' },
  { state: 'needs_attention', words: 'Needs attention' },
  { state: 'on_hold', words: 'On hold' },
  { state: 'done', words: 'Done' },
  { state: 'canceled', words: 'Canceled' },
];

/** The members in the board's columns, by task number; a state the board does not know goes last. */
export function memberColumns<T extends { state: string; number: number; initiative?: string | null }>(tasks: T[], name: string): { state: string; words: string; tasks: T[] }[] {
  const members = tasks.filter((t) => isMember(t.initiative, name)).sort((a, b) => a.number - b.number);
  const cols = BOARD_COLUMNS.map((c) => ({ ...c, tasks: members.filter((t) => t.state === c.state) }));
  const known = new Set(BOARD_COLUMNS.map((c) => c.state));
  const other = members.filter((t) => !known.has(t.state));
  if (other.length) cols.push({ state: 'other', words: 'Other', tasks: other });
  return cols.filter((c) => c.tasks.length > 0);
}

/** One criterion as the editor's line: "check: NAME", "run: COMMAND" or the judged sentence. */
export function criterionLine(c: SuccessCriterion): string {
  if (c.kind === 'check') return `check: ${c.check}`;
  if (c.kind === 'command') return `run: ${c.command}${c.timeoutSecs ? ` (${c.timeoutSecs}s)` : ''}`;
  return c.sentence;
}

/** The editor's lines back to criteria; blank lines are dropped. */
export function criteriaFromText(text: string): SuccessCriterion[] {
  const out: SuccessCriterion[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const check = /^check:\s*(.+)$/i.exec(line);
    if (check) {
      out.push({ kind: 'check', check: check[1].trim() });
      continue;
    }
    const run = /^run:\s*(.+?)(?:\s+\((\d+)s\))?$/i.exec(line);
    if (run) {
      const c: SuccessCriterion = { kind: 'command', command: run[1].trim() };
      if (run[2]) c.timeoutSecs = Number(run[2]);
      out.push(c);
      continue;
    }
    out.push({ kind: 'judged', sentence: line });
  }
  return out;
}

/** Cents as dollars, "$12.34". */
export function dollars(cents: number): string {
  const c = Math.max(0, Math.round(cents));
  return `$${Math.floor(c / 100)}.${String(c % 100).padStart(2, '0')}`;
}

/** The proposals still waiting for an answer, oldest first. */
export function openProposals(i: Initiative): Proposal[] {
  return (i.proposals ?? []).filter((p) => !p.answer).sort((a, b) => a.at - b.at);
}

/** The Goal Claim that waits for the person, if one does. */
export function waitingClaim(i: Initiative): GoalClaim | null {
  const c = i.claim;
  if (!c || c.rejected || c.approvedAt || c.acceptedAt) return null;
  return c;
}

/** The newest plan revision that was not superseded: the one the page shows and decides on. */
export function currentPlan(i: Initiative): PlanRevision | null {
  const live = (i.planRevisions ?? []).filter((r) => r.status !== 'superseded');
  return live.length ? live.reduce((a, b) => (b.number > a.number ? b : a)) : null;
}

/** What a proposal asks, with the task it names as the page writes it. */
export function proposalWords(p: Proposal, taskName: (id: string) => string): string {
  const c = p.change;
  const task = c.taskId ? taskName(c.taskId) : '';
  switch (c.kind) {
    case 'rewrite':
      return `Rewrite ${task}${c.title ? ` as “${c.title}”` : ''}`;
    case 'cancel':
      return `Cancel ${task}`;
    case 'add_task':
      return `Add ${task} to the initiative`;
    case 'file':
      return `File a new task “${c.title ?? ''}”`;
    case 'criterion': {
      // The person accepts exactly this, so the page shows both ends as the criteria editor writes them.
      const from = c.from as SuccessCriterion | undefined;
      const to = c.to as SuccessCriterion | undefined;
      if (from && to) return `Change the criterion “${criterionLine(from)}” to “${criterionLine(to)}”`;
      if (to) return `Add the criterion “${criterionLine(to)}”`;
      if (from) return `Remove the criterion “${criterionLine(from)}”`;
      return 'Change a success criterion';
    }
    case 'move':
      return `Move ${task}${typeof c.parentId === 'string' ? ` under ${taskName(c.parentId)}` : ' to the top level'}`;
    case 'merge':
      return `Merge ${task}`;
    case 'duplicate':
      return `Close ${task} as a duplicate of ${c.of ? taskName(c.of) : 'another task'}`;
    case 'model':
      return `Change the model of ${task}`;
  }
  return c.kind;
}

export interface LedgerEvent {
  id: string;
  timestamp: number;
  actor: { kind: string };
  payload: { type: string; [k: string]: unknown };
}

/** One event of an initiative's history as a sentence. */
export function historyWords(e: LedgerEvent): string {
  const p = e.payload;
  const who = e.actor.kind === 'user' ? 'You' : e.actor.kind === 'agent' ? 'The Steward' : 'Calvorine';
  const text = (k: string) => (typeof p[k] === 'string' ? (p[k] as string) : '');
  switch (p.type) {
    case 'initiative_created':
      return `${who} created “${text('name')}”.`;
    case 'initiative_renamed':
      return `${who} renamed it “${text('name')}”.`;
    case 'initiative_goal_set':
      return text('goal') ? `${who} set the goal: ${text('goal')}` : `${who} cleared the goal.`;
    case 'initiative_target_date_set':
      return text('targetDate') ? `${who} set the target date to ${text('targetDate')}.` : `${who} cleared the target date.`;
    case 'initiative_landing_set':
      return p.landAsItGoes ? `${who} chose to land each member as it finishes.` : `${who} chose to land the work once, at the end.`;
    case 'initiative_criteria_set':
      return `${who} set the success criteria.`;
    case 'initiative_steward_set':
      return p.steward ? `${who} handed it to a Steward.` : `${who} took the Steward off.`;
    case 'initiative_commented':
      return `${who} wrote: ${text('body')}`;
    case 'initiative_state_changed':
      return `${who} made it ${STATE_WORDS[text('state') as InitiativeState]?.toLowerCase() ?? text('state')}.`;
    case 'initiative_plan_proposed':
      return `${who} proposed a plan.`;
    case 'initiative_plan_approved':
      return `${who} approved the plan.`;
    case 'initiative_plan_superseded':
      return `${who} sent the plan back.`;
    case 'initiative_goal_claimed':
      return `${who} claimed the goal is reached.`;
    case 'initiative_branch_pinned':
      return `${who} pinned its branch, ${text('branch')}.`;
    case 'initiative_claim_accepted':
      return `${who} accepted the Goal Claim: the goal is reached.`;
    case 'initiative_claim_approved':
      return `${who} approved the Goal Claim.`;
    case 'initiative_claim_rejected':
      return `${who} rejected the Goal Claim: ${text('missing')}`;
    case 'initiative_proposal_made':
      return `${who} proposed a change.`;
    case 'initiative_proposal_answered':
      return p.accepted ? `${who} accepted a proposal.` : `${who} rejected a proposal.`;
  }
  return `${who}: ${p.type.replace(/^initiative_/, '').replace(/_/g, ' ')}.`;
}

// ---- initiative branch: status, refresh and landing as the program answers them ----
export interface RepoBranchStatus { repo: string; base: string; ahead: number; behind: number; dirty: number; conflicts: string[] | null }
export interface BranchStatus { aiRebasing: boolean; branch: string | null; exists: boolean; repos: RepoBranchStatus[] }
export interface RepoRefresh { repo: string; base: string; outcome: 'rebased' | 'up_to_date' | 'blocked' | 'undone'; message?: string }
export interface MemberReroot { taskId: string; number: number; title: string; repo: string; outcome: 'moved' | 'left'; message?: string }
export interface Refresh { repos: RepoRefresh[]; members: MemberReroot[] }
export interface RepoLanding { repo: string; base: string; sha: string; shortSha: string }
export type Landing =
  | { outcome: 'landed'; repos: RepoLanding[] }
  | { outcome: 'blocked'; message: string; refresh: RepoRefresh[]; landed: RepoLanding[] };

const commits = (n: number) => `${n} commit${n === 1 ? '' : 's'}`;

// One line per repository, and what the branch is when it has none here.
export function branchStatusLines(s: BranchStatus): string[] {
  if (s.branch === null) return ['It has no branch of its own: members land on the base as each finishes.'];
  if (!s.exists || s.repos.length === 0) return [`${s.branch} has no worktree on this machine yet.`];
  const lines = s.repos.map((r) => {
    const parts = [`${r.repo}: ${commits(r.ahead)} ahead of ${r.base}, ${r.behind} behind`];
    if (r.dirty > 0) parts.push(`${r.dirty} uncommitted`);
    if (r.conflicts === null) parts.push('conflicts with the base could not be told');
    else if (r.conflicts.length > 0) parts.push(`taking the base in would conflict in ${r.conflicts.join(', ')}`);
    return parts.join('; ');
  });
  if (s.aiRebasing) lines.push('An agent is rebasing it now.');
  return lines;
}

const REFRESH_WORDS: Record<RepoRefresh['outcome'], string> = {
  rebased: 'rebased onto',
  up_to_date: 'already on',
  blocked: 'could not be rebased onto',
  undone: 'put back, not on',
};

export function refreshLines(r: Refresh): string[] {
  const lines = r.repos.map((x) => x.message ?? `${x.repo}: ${REFRESH_WORDS[x.outcome]} ${x.base}`);
  for (const m of r.members) lines.push(`#${m.number} ${m.title} (${m.repo}): ${m.outcome === 'moved' ? 'moved onto the new tip' : `left where it was${m.message ? ` — ${m.message}` : ''}`}`);
  return lines.length ? lines : ['There is no worktree of it on this machine to refresh.'];
}

export function landingLines(l: Landing): string[] {
  if (l.outcome === 'blocked') return [l.message, ...l.landed.map((x) => `${x.repo}: merged into ${x.base} at ${x.shortSha}`)];
  if (l.repos.length === 0) return ['Reached. There was nothing to merge on this machine.'];
  return ['Landed.', ...l.repos.map((x) => `${x.repo}: merged into ${x.base} at ${x.shortSha}`)];
}

// ---- ending an initiative: reaching it without landing, abandoning it, accepting its claim ----

/** The ending controls that fit the state: a Draft has nothing worked toward to reach; a claim is accepted from its own box. */
export function endingActs(state: InitiativeState): { markReached: boolean; abandon: boolean; acceptClaim: boolean } {
  const ended = state === 'reached' || state === 'abandoned';
  return { markReached: state === 'active' || state === 'paused', abandon: !ended, acceptClaim: state === 'claimed' };
}

/** The moves among draft, active and paused that "set_initiative_state" makes; ending has its own commands. */
export function stateMoves(state: InitiativeState): InitiativeState[] {
  return nextStates(state).filter((s) => s !== 'reached' && s !== 'abandoned');
}

export interface MarkedReached { initiative: Initiative; keptWorkspace: string | null }
export interface AbandonedInitiative { landing: Landing | null; keptBranch: string | null; canceled: string[]; released: string[]; warnings: string[] }

export function markedReachedLines(m: MarkedReached): string[] {
  const lines = ['Reached. Its branch stays as it is; nothing was merged.'];
  if (m.keptWorkspace) lines.push(`Its worktrees here were kept: ${m.keptWorkspace}`);
  return lines;
}

const tasksWord = (n: number) => `${n} task${n === 1 ? '' : 's'}`;

export function abandonedLines(a: AbandonedInitiative): string[] {
  // A blocked landing ends the command there: nothing was abandoned.
  if (a.landing?.outcome === 'blocked') return ['Not abandoned: landing what is there was blocked.', ...landingLines(a.landing)];
  const lines = ['Abandoned.'];
  if (a.landing?.outcome === 'landed') lines.push(...a.landing.repos.map((x) => `${x.repo}: merged into ${x.base} at ${x.shortSha}`));
  if (a.keptBranch) lines.push(`Its worktrees here were removed; the branch ${a.keptBranch} stays.`);
  if (a.canceled.length) lines.push(`${tasksWord(a.canceled.length)} its Steward filed canceled.`);
  if (a.released.length) lines.push(`${tasksWord(a.released.length)} taken out of it and kept.`);
  return [...lines, ...a.warnings];
}

// ---- shaping an initiative with an agent ----

export interface ShapeParts { goal: boolean; criteria: boolean; tasks: boolean }
export interface ShapedTask { title: string; description: string; dependsOn: number[]; harness?: string | null; model?: string | null; effort?: string | null; reason?: string | null }
export interface InitiativeShape { name?: string | null; goal?: string | null; criteria: SuccessCriterion[]; tasks: ShapedTask[]; notes?: string | null }

/** A fresh id for one shaping pass, so that it can be stopped: letters and digits after "shape-". */
export function shapeRunId(random: () => number = Math.random): string {
  let id = 'shape-';
  for (let n = 0; n < 12; n++) id += '0123456789abcdefghijklmnopqrstuvwxyz'[Math.floor(random() * 36) % 36];
  return id;
}

/** The arguments both shaping commands share; blanks are left out rather than sent as words. */
export function shapeArgs(intent: string, parts: ShapeParts, previous: InitiativeShape | null, feedback: string): Record<string, unknown> {
  const out: Record<string, unknown> = { parts, intent: intent.trim() || null, previous, feedback: null };
  if (previous && feedback.trim()) out.feedback = feedback.trim();
  return out;
}

/** The draft as the page lists it: name, goal, each criterion and each task with what it waits for. */
export function shapeLines(s: InitiativeShape): string[] {
  const lines: string[] = [];
  if (s.name) lines.push(`Name: ${s.name}`);
  if (s.goal) lines.push(`Goal: ${s.goal}`);
  for (const c of s.criteria ?? []) lines.push(`Criterion: ${criterionLine(c)}`);
  (s.tasks ?? []).forEach((t, n) => {
    const after = (t.dependsOn ?? []).filter((d) => d < n).map((d) => `${d + 1}`);
    const on = [t.harness, t.model, t.effort].filter(Boolean).join(' · ');
    lines.push(`Task ${n + 1}: ${t.title}${after.length ? ` (after ${after.join(', ')})` : ''}${on ? ` — ${on}` : ''}`);
  });
  if (s.notes) lines.push(`Notes: ${s.notes}`);
  return lines.length ? lines : ['The draft is empty.'];
}

/** What a shaping agent said, as its activity comes: the block of text it is writing, and its last words (the last block that held any). */
export interface ShapeWords { current: string; last: string }

/** The words after one activity of the shaping agent: text adds to the block, a tool call closes it. */
export function shapeWordsAfter(w: ShapeWords, activity: { event: string; value?: unknown }): ShapeWords {
  if (activity.event === 'text') {
    const current = w.current + String(activity.value ?? '');
    return { current, last: current.trim() ? current.trim() : w.last };
  }
  if (activity.event === 'tool' || activity.event === 'tool_input') return { current: '', last: w.last };
  return w;
}

// The program's sentence for a pass that ended without a draft, which points at the agent's last words.
const NO_DRAFT = 'The agent finished without submitting a draft. Its last words are above';

/**
 * A refused pass as the page reads it: the program's sentence stands under the agent's last words
 * when there are some to show above it; without any it would point at nothing, so the page says
 * plainly that the agent ended without saying anything.
 */
export function shapeRefusal(error: string, lastWords: string): { text: string; words: string | null } {
  if (!error.startsWith(NO_DRAFT)) return { text: error, words: null };
  if (lastWords.trim()) return { text: error, words: lastWords.trim() };
  return {
    text: 'The agent finished without submitting a draft, and ended without saying anything — try again, or say more about what you are after.',
    words: null,
  };
}

export type Call = (command: string, args: Record<string, unknown>) => Promise<{ value: unknown } | { error: string }>;

/**
 * Keeps a draft on a stored initiative: the goal and the criteria asked for replace the current
 * ones, and each drafted task is filed, described, made a member and made to wait for the earlier
 * tasks it depends on. Stops at the first refusal; the lines say what was done and what refused.
 */
export async function keepShape(base: { projectId: string; initiativeId: string }, s: InitiativeShape, parts: ShapeParts, call: Call): Promise<{ lines: string[]; refused: string | null }> {
  const lines: string[] = [];
  const step = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    const r = await call(command, args);
    if ('error' in r) throw new Error(r.error);
    return r.value;
  };
  try {
    if (parts.goal && s.goal) {
      await step('set_initiative_goal', { ...base, goal: s.goal });
      lines.push('The goal is set.');
    }
    if (parts.criteria && s.criteria?.length) {
      await step('set_initiative_criteria', { ...base, criteria: s.criteria });
      lines.push(`${s.criteria.length} success criteri${s.criteria.length === 1 ? 'on' : 'a'} set.`);
    }
    if (parts.tasks) {
      const ids: string[] = [];
      for (const t of s.tasks ?? []) {
        const made = (await step('create_task', { projectId: base.projectId, title: t.title })) as { id: string };
        ids.push(made.id);
        if (t.description?.trim()) await step('set_description', { projectId: base.projectId, taskId: made.id, description: t.description });
        await step('set_initiative', { projectId: base.projectId, taskId: made.id, initiative: base.initiativeId });
        for (const d of t.dependsOn ?? []) {
          if (d < ids.length - 1) await step('add_dependency', { projectId: base.projectId, taskId: made.id, dependsOn: ids[d] });
        }
      }
      if (ids.length) lines.push(`${tasksWord(ids.length)} filed as members.`);
    }
    return { lines, refused: null };
  } catch (e) {
    return { lines, refused: (e as Error).message };
  }
}

// ---- the initiative's Changes: findings, and a sign-off of the diff as it stands ----

export interface InitiativeFinding {
  commentId: string;
  kind?: 'change' | 'question';
  status: 'open' | 'addressed' | 'dismissed';
  severity?: 'blocker' | 'should_fix' | 'nit' | null;
}
export interface InitiativeSignOff { id: string; contentFingerprint: string; signedAt: number; tips?: { repo: string; commit: string }[] }
export type FindingText = ReviewCommentText;

/** What each finding said when it was made: the initiative keeps only its status, its history the words. */
export function findingTexts(history: LedgerEvent[]): Map<string, FindingText> {
  return commentTextsOf(history, 'initiative_review_comment_added');
}

/** One finding as a line: where, how serious, what it says. */
export function findingLine(f: InitiativeFinding, t: FindingText | undefined): string {
  const where = t ? findingPlace(t) : null;
  const what = f.kind === 'question' ? 'Question' : f.severity === 'blocker' ? 'Blocker' : f.severity === 'should_fix' ? 'Should fix' : f.severity === 'nit' ? 'Nit' : 'Change';
  return `${what}${where ? ` at ${where}` : ''}: ${t ? t.body : '(its words were not read)'}`;
}

/** Whether the newest sign-off covers the Changes as they are now, by their fingerprint. */
export function signedOffNow(signOffs: InitiativeSignOff[], fingerprint: string | null): { signedAt: number; current: boolean } | null {
  if (signOffs.length === 0) return null;
  const last = signOffs.reduce((a, b) => (b.signedAt >= a.signedAt ? b : a));
  return { signedAt: last.signedAt, current: fingerprint !== null && last.contentFingerprint === fingerprint };
}

/**
 * The fingerprint of a diff's files, as the program writes it for a change's content: SHA-256 over
 * each file's path, status, header facts and changed lines, hunk headers as a bare marker, so the
 * same edits at other line numbers keep it. "v1:" and the first 16 bytes in hexadecimal.
 */
export async function contentFingerprint(files: { path: string; status: string; diff: string }[]): Promise<string> {
  let fed = '';
  for (const f of files) {
    fed += `file\0${f.path}\0${f.status}\0`;
    const binary = f.diff.includes('Binary files ') || f.diff.includes('GIT binary patch');
    let inHunks = false;
    const cut = f.diff.split('\n');
    for (let n = 0; n < cut.length; n++) {
      // A carriage return goes only with the newline after it, as the program cuts lines.
      const line = n < cut.length - 1 && cut[n].endsWith('\r') ? cut[n].slice(0, -1) : cut[n];
      if (line.startsWith('@@ ')) {
        fed += 'hunk\0';
        inHunks = true;
        continue;
      }
      const keep = inHunks
        ? line.startsWith('-') || line.startsWith('+')
        : /^(rename |copy |old mode|new mode|Binary files )/.test(line) || (binary && line.startsWith('index '));
      if (keep) fed += `${line}\n`;
    }
  }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(fed)));
  return 'v1:' + [...digest.slice(0, 16)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// ---- an agent's rebase of the branch, and the operation it was blocked in ----

export type RebaseRetry = 'land' | 'abandon' | 'refresh';
export const RETRY_WORDS: Record<RebaseRetry, string> = { refresh: 'then refresh the members', land: 'then land it', abandon: 'then land what is there and abandon it' };

/** What "initiatives://ai-rebase" says when the agent's run has ended: why nothing followed, or what the retried operation did. */
export function rebaseEndLines(p: { error?: string; landing?: Landing; abandoned?: AbandonedInitiative; refreshed?: Refresh }): string[] {
  if (typeof p.error === 'string') return [p.error];
  if (p.landing) return landingLines(p.landing);
  if (p.abandoned) return abandonedLines(p.abandoned);
  if (p.refreshed) return refreshLines(p.refreshed);
  return ['The agent has finished.'];
}

/** The operation a blocked answer was blocked in, for the agent to retry once the branch is on its base. */
export function blockedRetry(refresh: Refresh | null, landing: Landing | null): RebaseRetry | null {
  if (landing?.outcome === 'blocked') return 'land';
  if (refresh?.repos.some((r) => r.outcome === 'blocked')) return 'refresh';
  return null;
}
