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
 * The next fire as the board says it. A skip that reaches past the next slot says so; a trigger
 * that is off, or whose schedule has no next slot, has none.
 */
export function nextFireWords(t: TriggerDef, next: NextFire | undefined, paused: boolean, format: (ms: number) => string): string {
  if (!t.enabled) return 'switched off';
  if (!next) return t.source.kind === 'schedule' ? 'no fire to come' : 'fires when asked';
  const when = `next ${format(next.at)}`;
  const skip = next.skipped != null && next.skipped >= next.at ? ' (skipped)' : '';
  return `${when}${skip}${paused ? ', but all triggers are paused' : ''}`;
}

/** A past fire as a line: when, why and what came of it. */
export function fireWords(f: TriggerFire, format: (ms: number) => string): string {
  const task = f.taskNumber != null ? ` → #${f.taskNumber}${f.taskTitle ? ` ${f.taskTitle}` : ''}` : '';
  const why = f.reason ? `: ${f.reason}` : '';
  return `${format(f.firedAt)} ${f.cause.replace('_', ' ')} — ${f.status.replace('_', ' ')}${why}${task}`;
}
