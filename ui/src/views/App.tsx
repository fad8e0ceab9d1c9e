import { useEffect, useState } from 'preact/hooks';
import { CONNECTION, LOST_TEXT, listen } from '../ipc';
import { MenuBar } from '../menuBar';
import { useObservable } from '../observable';
import { useRoute } from '../router';
import { session } from '../session';
import { Agents } from './Agents';
import { Board } from './Board';
import { Failures } from './Failures';
import { Projects } from './Projects';

/** A page the program no longer knows: what happened and the one thing that helps. */
function SessionLost() {
  return (
    <main class="session-lost" role="alert">
      <h1>Calvorine is not connected</h1>
      <p>{LOST_TEXT}</p>
      <p class="muted">
        {session.lost === 'unreachable'
          ? 'Calvorine has not answered for a minute: it may have stopped.'
          : 'This happens when Calvorine was restarted, or when this address was bookmarked or copied from another window.'}
      </p>
      <button onClick={() => session.retry()}>Try again</button>
    </main>
  );
}

export function App() {
  useObservable(session);
  const route = useRoute();
  const [connected, setConnected] = useState(true);
  useEffect(() => listen<{ connected: boolean }>(CONNECTION, (p) => setConnected(p.connected)), []);
  if (session.lost !== null) return <SessionLost />;
  return (
    <div class="app">
      <MenuBar />
      {!connected && <div class="offline">The connection to Calvorine was lost; trying again…</div>}
      {route.view === 'projects' ? (
        <Projects />
      ) : route.view === 'agents' ? (
        <Agents />
      ) : (
        <Board key={route.projectId} projectId={route.projectId} taskId={route.taskId} />
      )}
      <Failures />
    </div>
  );
}
