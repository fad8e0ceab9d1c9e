// Where the page is: the project list, a project's board, or a task open on the board. Kept in
// the address's fragment, so the program serves the same page for every view.
import { useEffect, useState } from 'preact/hooks';

export type Route =
  | { view: 'projects' }
  | { view: 'agents' }
  | { view: 'board'; projectId: string; taskId: string | null };

export function parseRoute(hash: string): Route {
  const parts = hash.replace(/^#\/?/, '').split('/').map(decodeURIComponent);
  if (parts[0] === 'agents') return { view: 'agents' };
  if (parts[0] === 'p' && parts[1]) {
    return { view: 'board', projectId: parts[1], taskId: parts[2] === 't' && parts[3] ? parts[3] : null };
  }
  return { view: 'projects' };
}

export function href(route: Route): string {
  if (route.view === 'projects') return '#/';
  if (route.view === 'agents') return '#/agents';
  const base = `#/p/${encodeURIComponent(route.projectId)}`;
  return route.taskId ? `${base}/t/${encodeURIComponent(route.taskId)}` : base;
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
