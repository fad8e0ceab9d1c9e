// What an Undo or a Redo changed on the task, said in a line ("Undid the title and a label"), from
// the task as it was before and as the command answered it. Pure.
import { STATE_NAMES, type Task } from './types';

type Shown = Pick<Task, 'title' | 'description' | 'state' | 'priority' | 'dueDate' | 'labels' | 'updatedAt'> & {
  codeRefs?: unknown[];
  dependsOn?: string[];
};

/** The parts of the task that differ, in a person's words; empty when none does. */
export function changedParts(before: Shown, after: Shown): string[] {
  const parts: string[] = [];
  if (before.title !== after.title) parts.push('the title');
  if (before.description !== after.description) parts.push('the description');
  if (before.state !== after.state) parts.push(`the state (back to ${STATE_NAMES[after.state] ?? after.state})`);
  if (before.priority !== after.priority) parts.push(`the priority (now ${after.priority})`);
  if ((before.dueDate ?? null) !== (after.dueDate ?? null)) parts.push('the due date');
  const had = new Set(before.labels);
  const has = new Set(after.labels);
  const added = after.labels.filter((l) => !had.has(l));
  const removed = before.labels.filter((l) => !has.has(l));
  if (added.length) parts.push(`the label ${added.map((l) => `“${l}”`).join(', ')} back`);
  if (removed.length) parts.push(`the label ${removed.map((l) => `“${l}”`).join(', ')}`);
  if ((before.dependsOn ?? []).join() !== (after.dependsOn ?? []).join()) parts.push('a dependency');
  if (JSON.stringify(before.codeRefs ?? []) !== JSON.stringify(after.codeRefs ?? [])) parts.push('a code reference');
  return parts;
}

const join = (parts: string[]) => (parts.length <= 1 ? parts.join('') : `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`);

/** The note Undo or Redo leaves: what it took back or brought back, or that there was nothing. */
export function undoNote(command: 'undo_edit' | 'redo_edit', before: Shown | undefined, after: Shown): string {
  const undo = command === 'undo_edit';
  if (before && before.updatedAt === after.updatedAt) return undo ? 'Nothing to undo' : 'Nothing to redo';
  const parts = before ? changedParts(before, after) : [];
  if (parts.length === 0) return undo ? 'Undid the last edit' : 'Redid the edit';
  return `${undo ? 'Undid' : 'Redid'} ${join(parts)}`;
}
