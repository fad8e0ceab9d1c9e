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
