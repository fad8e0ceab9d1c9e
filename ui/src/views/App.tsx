import { useEffect, useState } from 'preact/hooks';
import { CONNECTION, listen } from '../ipc';
import { MenuBar } from '../menuBar';
import { useRoute } from '../router';
import { Board } from './Board';
import { Failures } from './Failures';
import { Projects } from './Projects';

export function App() {
  const route = useRoute();
  const [connected, setConnected] = useState(true);
  useEffect(() => listen<{ connected: boolean }>(CONNECTION, (p) => setConnected(p.connected)), []);
  return (
    <div class="app">
      <MenuBar />
      {!connected && <div class="offline">The connection to Calvorine was lost; trying again…</div>}
      {route.view === 'projects' ? (
        <Projects />
      ) : (
        <Board key={route.projectId} projectId={route.projectId} taskId={route.taskId} />
      )}
      <Failures />
    </div>
  );
}
