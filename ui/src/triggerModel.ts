// The trigger board's wording: what fires a trigger, what it starts, and its next fire with a skip
// that holds. Pure functions.
import type { NextFire, TriggerDef, TriggerFire } from './types';

export function sourceWords(t: TriggerDef): string {
  const s = t.source;
  if (s.kind === 'manual') return 'fired by hand';
  if (s.kind === 'schedule') return `on the schedule "${s.rule}" (${s.timeZone})`;
  const on = s.on === 'either' ? 'any run' : s.on === 'success' ? 'a successful run' : 'a failed run';
  return `after ${on} of ${s.actionName || 'an action'}`;
}

export function targetWords(t: TriggerDef): string {
  return t.target.kind === 'make_task' ? 'makes a task from a template' : 'starts a standing task again';
}

/**
 * The next fire as the board says it, with the skipped one while a skip holds; a trigger that is
 * off, or whose schedule has no next slot, has none.
 */
export function nextFireWords(t: TriggerDef, next: NextFire | undefined, paused: boolean, format: (ms: number) => string): string {
  if (!t.enabled) return 'switched off';
  if (!next) return t.source.kind === 'schedule' ? 'no fire to come' : 'fires when asked';
  // A skip holds while the schedule counts from a later instant than now: the fire at that instant
  // is passed over and the next is the one after it.
  const skip = next.skipped != null ? `, the one of ${format(next.skipped)} skipped` : '';
  return `next ${format(next.at)}${skip}${paused ? ', but all triggers are paused' : ''}`;
}

/** A past fire as a line: when, why and what came of it. */
export function fireWords(f: TriggerFire, format: (ms: number) => string): string {
  const task = f.taskNumber != null ? ` → #${f.taskNumber}${f.taskTitle ? ` ${f.taskTitle}` : ''}` : '';
  const why = f.reason ? `: ${f.reason}` : '';
  return `${format(f.firedAt)} ${f.cause.replace('_', ' ')} — ${f.status.replace('_', ' ')}${why}${task}`;
}

/** What the trigger form edits, as the person typed it. */
export interface TriggerForm {
  id: string;
  name: string;
  description: string;
  enabled: boolean;
  source: 'manual' | 'schedule' | 'action';
  rule: string;
  timeZone: string;
  actionId: string;
  actionName: string;
  on: 'success' | 'failure' | 'either';
  target: 'make_task' | 'start_task';
  templateId: string;
  taskId: string;
  circuitId: string;
  /** "name=value" lines. */
  arguments: string;
  allowOverlap: boolean;
  createdAt: number;
}

export function emptyTriggerForm(id: string, timeZone: string): TriggerForm {
  return {
    id,
    name: '',
    description: '',
    enabled: true,
    source: 'schedule',
    rule: '',
    timeZone,
    actionId: '',
    actionName: '',
    on: 'success',
    target: 'start_task',
    templateId: '',
    taskId: '',
    circuitId: '',
    arguments: '',
    allowOverlap: false,
    createdAt: 0,
  };
}

export function formOfTrigger(t: TriggerDef): TriggerForm {
  const f = emptyTriggerForm(t.id, 'UTC');
  f.name = t.name;
  f.description = t.description;
  f.enabled = t.enabled;
  f.source = t.source.kind;
  if (t.source.kind === 'schedule') {
    f.rule = t.source.rule;
    f.timeZone = t.source.timeZone;
  } else if (t.source.kind === 'action') {
    f.actionId = t.source.actionId;
    f.actionName = t.source.actionName;
    f.on = t.source.on;
  }
  f.target = t.target.kind;
  if (t.target.kind === 'make_task') f.templateId = t.target.templateId;
  else f.taskId = t.target.taskId;
  f.circuitId = t.circuitId ?? '';
  f.arguments = Object.entries(t.arguments ?? {})
    .map(([k, v]) => `${k}=${v}`)
    .join('\n');
  f.allowOverlap = t.allowOverlap;
  f.createdAt = t.createdAt;
  return f;
}

/**
 * The definition the form stands for, sent as typed: the program validates it and says what is
 * wrong. Argument lines split at their first "="; a line without one is a name with an empty value,
 * and blank lines are skipped.
 */
export function triggerOfForm(f: TriggerForm, projectId: string): Record<string, unknown> {
  const source =
    f.source === 'manual'
      ? { kind: 'manual' }
      : f.source === 'schedule'
        ? { kind: 'schedule', rule: f.rule, timeZone: f.timeZone }
        : { kind: 'action', actionId: f.actionId, actionName: f.actionName, on: f.on };
  const target = f.target === 'make_task' ? { kind: 'make_task', templateId: f.templateId } : { kind: 'start_task', taskId: f.taskId };
  const args: Record<string, string> = {};
  for (const line of f.arguments.split('\n')) {
    if (!line.trim()) continue;
    const at = line.indexOf('=');
    const key = (at < 0 ? line : line.slice(0, at)).trim();
    args[key] = at < 0 ? '' : line.slice(at + 1);
  }
  return {
    id: f.id,
    projectId,
    name: f.name,
    description: f.description,
    enabled: f.enabled,
    source,
    target,
    circuitId: f.circuitId || null,
    arguments: args,
    allowOverlap: f.allowOverlap,
    createdAt: f.createdAt,
  };
}

export interface TriggerIssue {
  message: string;
  blocking: boolean;
  field?: string;
}

/** The findings about one field of the form ("source" covers "source.rule" and the like). */
export function issuesAt(issues: TriggerIssue[], field: string): TriggerIssue[] {
  return issues.filter((i) => i.field === field || (i.field ?? '').startsWith(field + '.'));
}
