// The new-project form's own checks, said next to the field they are about before anything is sent.
import type { Project } from './types';

export const KEY_RULE = 'A key is 2 to 10 letters (A to Z), such as KEY; task names are made from it (KEY-42).';

/** What is wrong with the form before it is sent, field by field; empty when nothing is. */
export function checkProjectForm(name: string, key: string, projects: Project[]): { name?: string; key?: string } {
  const problems: { name?: string; key?: string } = {};
  if (name.trim() === '') problems.name = 'A project needs a name.';
  const k = key.trim();
  if (!/^[A-Za-z]{2,10}$/.test(k)) problems.key = KEY_RULE;
  else {
    const holder = projects.find((p) => p.key.toUpperCase() === k.toUpperCase());
    if (holder) problems.key = keyTaken(k, holder);
  }
  return problems;
}

export function keyTaken(key: string, holder: Project): string {
  return `The key ${key.toUpperCase()} is already used by the project “${holder.name}”${holder.archived ? ' (archived)' : ''}; choose another.`;
}
