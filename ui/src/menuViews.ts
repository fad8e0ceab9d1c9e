// The keyboard's way between the project's and the task's pages: "g" and then a letter, as the
// page's navigation lists them. Pure functions; the app's key handler keeps the pending "g".
import type { Route } from './router';

export interface ViewKey {
  key: string;
  label: string;
  /** The page's route from where the person is, or null where it has no meaning. */
  to: (at: { projectId: string; taskId: string | null }) => Route | null;
}

export const PROJECT_KEYS: readonly ViewKey[] = [
  { key: 'b', label: 'Board', to: ({ projectId }) => ({ view: 'board', projectId, taskId: null }) },
  { key: 'r', label: 'Reviews', to: ({ projectId }) => ({ view: 'reviews', projectId, taskId: null }) },
  { key: 'c', label: 'Chat', to: ({ projectId }) => ({ view: 'chat', projectId, sessionId: null }) },
  { key: 't', label: 'Triggers', to: ({ projectId }) => ({ view: 'triggers', projectId }) },
  { key: 'A', label: 'Actions', to: ({ projectId }) => ({ view: 'actions', projectId }) },
  { key: 'f', label: 'Free agents', to: ({ projectId }) => ({ view: 'free-agents', projectId }) },
  { key: 'l', label: 'Templates', to: ({ projectId }) => ({ view: 'templates', projectId }) },
  { key: 'i', label: 'Imports', to: ({ projectId }) => ({ view: 'imports', projectId }) },
  { key: 'H', label: 'House rules', to: ({ projectId }) => ({ view: 'house-rules', projectId }) },
  { key: 'e', label: 'Settings', to: ({ projectId }) => ({ view: 'settings', projectId }) },
  // ---- the circuit library and editor ----
  { key: 'C', label: 'Circuits', to: ({ projectId }) => ({ view: 'circuits', projectId, circuitId: null }) },
  // ---- end of the circuit library and editor ----
  // ---- the code map and the initiatives ----
  // With a task open the map shows that task's change.
  { key: 'M', label: 'Code map', to: ({ projectId, taskId }) => ({ view: 'code-map', projectId, repo: null, taskId }) },
  { key: 'I', label: 'Initiatives', to: ({ projectId }) => ({ view: 'initiatives', projectId, initiativeId: null }) },
  // ---- end of the code map and the initiatives ----
];

export const TASK_KEYS: readonly ViewKey[] = [
  { key: 'v', label: 'Review', to: ({ projectId, taskId }) => (taskId ? { view: 'reviews', projectId, taskId } : null) },
  { key: 'w', label: 'Workspace', to: ({ projectId, taskId }) => (taskId ? { view: 'workspace', projectId, taskId } : null) },
  { key: 's', label: 'Sessions', to: ({ projectId, taskId }) => (taskId ? { view: 'sessions', projectId, taskId } : null) },
  { key: 'm', label: 'Commits', to: ({ projectId, taskId }) => (taskId ? { view: 'commits', projectId, taskId, repo: null, sha: null } : null) },
  { key: 'p', label: 'Plan', to: ({ projectId, taskId }) => (taskId ? { view: 'plan', projectId, taskId } : null) },
  { key: 'h', label: 'Helpers', to: ({ projectId, taskId }) => (taskId ? { view: 'helpers', projectId, taskId } : null) },
  { key: 'o', label: 'Terminal', to: ({ projectId, taskId }) => (taskId ? { view: 'terminal', projectId, taskId } : null) },
  { key: 'x', label: 'More', to: ({ projectId, taskId }) => (taskId ? { view: 'more', projectId, taskId } : null) },
  // ---- the in-app editor ----
  { key: 'E', label: 'Editor', to: ({ projectId, taskId }) => (taskId ? { view: 'editor', projectId, taskId } : null) },
  // ---- end of the in-app editor ----
];

/** The project and the task the route is about, if any. */
export function placeOf(route: Route): { projectId: string; taskId: string | null } | null {
  if (route.view === 'projects' || route.view === 'agents' || route.view === 'disk' || route.view === 'inbox' || route.view === 'app-settings') return null;
  const taskId = 'taskId' in route ? route.taskId : null;
  return { projectId: route.projectId, taskId };
}

export interface KeyStep {
  /** Where to go now, if the key completed a chord. */
  route: Route | null;
  /** Whether a "g" waits for its letter. */
  pending: boolean;
}

/**
 * One key press: "g" starts a chord, the next letter ends it. "a" goes to the Agents page, "d"
 * to the workspaces left on disk, "u" to the inbox and "S" to the program's settings from anywhere; the others need a project, and the task letters a task. Any other key drops the chord.
 */
export function stepKey(pending: boolean, key: string, route: Route): KeyStep {
  if (!pending) return { route: null, pending: key === 'g' };
  // Shift pressed on its way to a capital letter ("S", "P", "H") is its own key press first.
  if (key === 'Shift' || key === 'CapsLock') return { route: null, pending: true };
  if (key === 'a') return { route: { view: 'agents' }, pending: false };
  if (key === 'P') return { route: { view: 'projects' }, pending: false };
  if (key === 'd') return { route: { view: 'disk' }, pending: false };
  if (key === 'u') return { route: { view: 'inbox' }, pending: false };
  if (key === 'S') return { route: { view: 'app-settings' }, pending: false };
  const place = placeOf(route);
  if (!place) return { route: null, pending: false };
  const entry = [...PROJECT_KEYS, ...TASK_KEYS].find((k) => k.key === key);
  return { route: entry ? entry.to(place) : null, pending: false };
}

/** One line of the key-help sheet: the keys as pressed, and what they do. */
export interface KeyHelpLine {
  keys: string;
  does: string;
}

/** Every key the page answers, in groups, as the help sheet ("?") lists them. */
export function keyHelp(): { group: string; lines: KeyHelpLine[] }[] {
  return [
    {
      group: 'Anywhere',
      lines: [
        { keys: '?', does: 'Show or hide this list of keys' },
        { keys: 'Escape', does: 'Close the topmost panel, menu or sheet' },
        { keys: 'g then a', does: 'Agents' },
        { keys: 'g then d', does: 'Workspaces left on disk' },
        { keys: 'g then u', does: 'Inbox: notifications, drafts and reminders' },
        { keys: 'g then P', does: 'Projects' },
        { keys: 'g then S', does: 'Settings of every project: AI keys, editor, suggestions' },
      ],
    },
    {
      group: 'In a project',
      lines: PROJECT_KEYS.map((k) => ({ keys: `g then ${k.key}`, does: k.label })),
    },
    {
      group: 'On the board',
      lines: [
        { keys: 'n', does: 'Write a new task' },
        { keys: '/', does: 'Search the tasks' },
        { keys: 'j / k', does: 'Open the next or the previous task' },
        { keys: 'Enter', does: 'Open the task whose card has the focus' },
      ],
    },
    {
      group: 'With a task open',
      lines: [
        ...TASK_KEYS.map((k) => ({ keys: `g then ${k.key}`, does: k.label })),
        { keys: 'Alt+S', does: 'Start the agent' },
        { keys: 'Alt+X', does: 'Stop the agent' },
      ],
    },
  ];
}

/** The board's own single keys: "n" writes a new task, "/" searches. */
export function boardKey(key: string): 'new-task' | 'search' | null {
  if (key === 'n') return 'new-task';
  if (key === '/') return 'search';
  return null;
}
