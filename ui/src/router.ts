// Where the page is: the project list, a project's board, or a task open on the board, and the
// project's and task's own pages (reviews, chat, triggers, free agents; a task's commits, plan,
// workspace and branches, sessions (cost, transcripts, outside agents), helper sessions and its
// terminal in a window of its own; the code map of a repository or of a task's change; the
// project's initiatives; its actions with their runs and logs; the workspaces left on disk across projects; the project's
// settings, tracker imports, templates and house rules; a task's other settings; the inbox of notifications,
// drafts and reminders; the settings of the whole program). Kept in the address's fragment, so the
// program serves the same page for every view.
import { useEffect, useState } from 'preact/hooks';

/** Pages of one project beside its board. */
export type ProjectPage = 'reviews' | 'chat' | 'triggers' | 'actions' | 'free-agents' | 'settings' | 'imports' | 'templates' | 'house-rules';
/** Pages of one task beside its panel on the board. */
export type TaskPage = 'commits' | 'workspace' | 'sessions' | 'plan' | 'helpers' | 'terminal' | 'more' | 'editor';

export type Route =
  | { view: 'projects' }
  | { view: 'agents' }
  | { view: 'disk' }
  | { view: 'inbox' }
  | { view: 'app-settings' }
  | { view: 'settings'; projectId: string }
  | { view: 'imports'; projectId: string }
  | { view: 'templates'; projectId: string }
  | { view: 'house-rules'; projectId: string }
  | { view: 'more'; projectId: string; taskId: string }
  | { view: 'board'; projectId: string; taskId: string | null }
  | { view: 'reviews'; projectId: string; taskId: string | null }
  | { view: 'chat'; projectId: string; sessionId: string | null }
  | { view: 'triggers'; projectId: string }
  | { view: 'actions'; projectId: string }
  | { view: 'free-agents'; projectId: string }
  | { view: 'commits'; projectId: string; taskId: string; repo: string | null; sha: string | null }
  | { view: 'workspace'; projectId: string; taskId: string }
  | { view: 'sessions'; projectId: string; taskId: string }
  | { view: 'plan'; projectId: string; taskId: string }
  | { view: 'helpers'; projectId: string; taskId: string }
  | { view: 'terminal'; projectId: string; taskId: string }
  // ---- the in-app editor ----
  | { view: 'editor'; projectId: string; taskId: string }
  // ---- end of the in-app editor ----
  // ---- the circuit library and editor ----
  | { view: 'circuits'; projectId: string; circuitId: string | null }
  // ---- end of the circuit library and editor ----
  // ---- the code map and the initiatives ----
  | { view: 'code-map'; projectId: string; repo: string | null; taskId: string | null }
  | { view: 'initiatives'; projectId: string; initiativeId: string | null };
  // ---- end of the code map and the initiatives ----

export const PROJECT_PAGES: readonly ProjectPage[] = ['reviews', 'chat', 'triggers', 'actions', 'free-agents', 'settings', 'imports', 'templates', 'house-rules'];
export const TASK_PAGES: readonly TaskPage[] = ['commits', 'workspace', 'sessions', 'plan', 'helpers', 'terminal', 'more', 'editor'];

function decode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

export function parseRoute(hash: string): Route {
  const parts = hash.replace(/^#\/?/, '').split('/').map(decode);
  if (parts[0] === 'agents') return { view: 'agents' };
  if (parts[0] === 'disk') return { view: 'disk' };
  if (parts[0] === 'inbox') return { view: 'inbox' };
  if (parts[0] === 'settings') return { view: 'app-settings' };
  if (parts[0] !== 'p' || !parts[1]) return { view: 'projects' };
  const projectId = parts[1];
  const page = parts[2];
  const rest = parts[3] ? parts[3] : null;
  switch (page) {
    // ---- the circuit library and editor ----
    case 'circuits':
      return { view: 'circuits', projectId, circuitId: rest };
    // ---- end of the circuit library and editor ----
    case 'reviews':
      return { view: 'reviews', projectId, taskId: rest };
    case 'chat':
      return { view: 'chat', projectId, sessionId: rest };
    case 'triggers':
      return { view: 'triggers', projectId };
    case 'actions':
      return { view: 'actions', projectId };
    case 'free-agents':
      return { view: 'free-agents', projectId };
    case 'settings':
    case 'imports':
    case 'templates':
    case 'house-rules':
      return { view: page, projectId };
    // ---- the code map and the initiatives ----
    case 'code-map':
      return { view: 'code-map', projectId, repo: rest, taskId: null };
    case 'initiatives':
      return { view: 'initiatives', projectId, initiativeId: rest };
    // ---- end of the code map and the initiatives ----
  }
  if (page !== 't' || !parts[3]) return { view: 'board', projectId, taskId: null };
  const taskId = parts[3];
  switch (parts[4]) {
    case 'commits':
      // A commit is named by its repository and its sha; one without the other is the list.
      return parts[5] && parts[6]
        ? { view: 'commits', projectId, taskId, repo: parts[5], sha: parts[6] }
        : { view: 'commits', projectId, taskId, repo: null, sha: null };
    case 'workspace':
      return { view: 'workspace', projectId, taskId };
    case 'sessions':
      return { view: 'sessions', projectId, taskId };
    case 'plan':
      return { view: 'plan', projectId, taskId };
    case 'helpers':
      return { view: 'helpers', projectId, taskId };
    case 'terminal':
      return { view: 'terminal', projectId, taskId };
    case 'more':
      return { view: 'more', projectId, taskId };
    // ---- the in-app editor ----
    case 'editor':
      return { view: 'editor', projectId, taskId };
    // ---- end of the in-app editor ----
    // A task's change on the code map, in one of its repositories.
    case 'code-map':
      return { view: 'code-map', projectId, repo: parts[5] ? parts[5] : null, taskId };
  }
  return { view: 'board', projectId, taskId };
}

const enc = encodeURIComponent;

export function href(route: Route): string {
  switch (route.view) {
    case 'projects':
      return '#/';
    case 'agents':
      return '#/agents';
    case 'disk':
      return '#/disk';
    case 'inbox':
      return '#/inbox';
    case 'app-settings':
      return '#/settings';
    case 'board': {
      const base = `#/p/${enc(route.projectId)}`;
      return route.taskId ? `${base}/t/${enc(route.taskId)}` : base;
    }
    case 'reviews':
      return `#/p/${enc(route.projectId)}/reviews${route.taskId ? '/' + enc(route.taskId) : ''}`;
    case 'chat':
      return `#/p/${enc(route.projectId)}/chat${route.sessionId ? '/' + enc(route.sessionId) : ''}`;
    // ---- the circuit library and editor ----
    case 'circuits':
      return `#/p/${enc(route.projectId)}/circuits${route.circuitId ? '/' + enc(route.circuitId) : ''}`;
    // ---- end of the circuit library and editor ----
    case 'triggers':
    case 'actions':
    case 'free-agents':
    case 'settings':
    case 'imports':
    case 'templates':
    case 'house-rules':
      return `#/p/${enc(route.projectId)}/${route.view}`;
    case 'commits': {
      const base = `#/p/${enc(route.projectId)}/t/${enc(route.taskId)}/commits`;
      return route.repo && route.sha ? `${base}/${enc(route.repo)}/${enc(route.sha)}` : base;
    }
    case 'workspace':
    case 'sessions':
    case 'plan':
    case 'helpers':
    case 'terminal':
    case 'more':
    case 'editor':
      return `#/p/${enc(route.projectId)}/t/${enc(route.taskId)}/${route.view}`;
    // ---- the code map and the initiatives ----
    case 'code-map': {
      const base = route.taskId ? `#/p/${enc(route.projectId)}/t/${enc(route.taskId)}/code-map` : `#/p/${enc(route.projectId)}/code-map`;
      return route.repo ? `${base}/${enc(route.repo)}` : base;
    }
    case 'initiatives':
      return `#/p/${enc(route.projectId)}/initiatives${route.initiativeId ? '/' + enc(route.initiativeId) : ''}`;
    // ---- end of the code map and the initiatives ----
  }
}

export function go(route: Route) {
  location.hash = href(route);
}

export function useRoute(): Route {
  const [route, setRoute] = useState(() => parseRoute(location.hash));
  useEffect(() => {
    const on = () => setRoute(parseRoute(location.hash));
    window.addEventListener('hashchange', on);
    return () => window.removeEventListener('hashchange', on);
  }, []);
  return route;
}
