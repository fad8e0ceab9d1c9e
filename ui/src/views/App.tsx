import { useEffect, useRef, useState } from 'preact/hooks';
import { CONNECTION, LOST_TEXT, listen } from '../ipc';
import { MenuBar } from '../menuBar';
import { stepKey } from '../menuViews';
import { useObservable } from '../observable';
import { useRoute, type Route } from '../router';
import { session } from '../session';
import { KeyHelp } from '../components/KeyHelp';
import { SendFeedback } from '../components/SendFeedback';
import { QuitHold } from '../components/QuitHold';
import { Actions } from './Actions';
import { Agents } from './Agents';
import { AppSettings } from './AppSettings';
import { Asks } from './Asks';
import { Board } from './Board';
import { Chat } from './Chat';
import { CommitView } from './CommitView';
import { Failures } from './Failures';
import { FreeAgents } from './FreeAgents';
import { GitWork } from './GitWork';
import { LeftoverWorkspaces } from './LeftoverWorkspaces';
import { HelperSessions } from './HelperSessions';
import { PlanDecisions } from './PlanDecisions';
import { PopOutTerminal } from './PopOutTerminal';
import { Projects } from './Projects';
import { Reviews } from './Reviews';
import { TaskSessions } from './TaskSessions';
import { Triggers } from './Triggers';
import { Inbox } from './Inbox';
import { ProjectSettings } from './ProjectSettings';
import { TaskMore } from './TaskMore';
import { Templates } from './Templates';
import { HouseRules } from './HouseRules';
import { TrackerImports } from './TrackerImports';
import { show } from './ViewNav';
// ---- the circuit library and editor ----
import { Circuits } from './Circuits';
// ---- end of the circuit library and editor ----
// ---- the code map and the initiatives ----
import { CodeMap } from './CodeMap';
import { Initiatives } from './Initiatives';
// ---- end of the code map and the initiatives ----
// ---- the in-app editor ----
import { Editor } from './Editor';
// ---- end of the in-app editor ----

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
      <p class="muted">Once that address is open in this browser, this tab takes up the new session by itself and stays on its page.</p>
      <button onClick={() => session.retry()}>Try again</button>
    </main>
  );
}

/** In the tab a launch address opened, once an older tab took up its session and is back on its page. */
function SessionTaken({ where }: { where: string }) {
  return (
    <div class="session-taken" role="status">
      <span>Calvorine is open in another tab of this browser, which took up this session and is back on its page. You can close this tab.</span>
      <a href={where || '#/'} onClick={() => session.dismissTaken()}>
        Show that page here
      </a>
      <button class="link" onClick={() => session.dismissTaken()}>
        Dismiss
      </button>
    </div>
  );
}

/** The page a route shows. */
function Page({ route }: { route: Route }) {
  switch (route.view) {
    case 'projects':
      return <Projects />;
    case 'agents':
      return <Agents />;
    case 'disk':
      return <LeftoverWorkspaces />;
    case 'inbox':
      return <Inbox />;
    case 'app-settings':
      return <AppSettings />;
    case 'settings':
      return <ProjectSettings key={route.projectId} projectId={route.projectId} />;
    case 'imports':
      return <TrackerImports key={route.projectId} projectId={route.projectId} />;
    case 'templates':
      return <Templates key={route.projectId} projectId={route.projectId} />;
    case 'house-rules':
      return <HouseRules key={route.projectId} projectId={route.projectId} />;
    case 'more':
      return <TaskMore key={`${route.projectId}:${route.taskId}`} projectId={route.projectId} taskId={route.taskId} />;
    case 'board':
      return <Board key={route.projectId} projectId={route.projectId} taskId={route.taskId} />;
    case 'reviews':
      return <Reviews key={route.projectId} projectId={route.projectId} taskId={route.taskId} />;
    case 'chat':
      return <Chat key={route.projectId} projectId={route.projectId} sessionId={route.sessionId} />;
    case 'triggers':
      return <Triggers key={route.projectId} projectId={route.projectId} />;
    case 'actions':
      return <Actions key={route.projectId} projectId={route.projectId} />;
    case 'free-agents':
      return <FreeAgents key={route.projectId} projectId={route.projectId} />;
    case 'commits':
      return <CommitView key={`${route.projectId}:${route.taskId}`} {...route} />;
    case 'workspace':
      return <GitWork key={`${route.projectId}:${route.taskId}`} projectId={route.projectId} taskId={route.taskId} />;
    case 'sessions':
      return <TaskSessions key={`${route.projectId}:${route.taskId}`} projectId={route.projectId} taskId={route.taskId} />;
    case 'plan':
      return <PlanDecisions key={`${route.projectId}:${route.taskId}`} projectId={route.projectId} taskId={route.taskId} />;
    case 'helpers':
      return <HelperSessions key={`${route.projectId}:${route.taskId}`} projectId={route.projectId} taskId={route.taskId} />;
    // ---- the circuit library and editor ----
    case 'circuits':
      return <Circuits key={route.projectId} projectId={route.projectId} circuitId={route.circuitId} />;
    // ---- end of the circuit library and editor ----
    // ---- the code map and the initiatives ----
    case 'code-map':
      return <CodeMap key={`${route.projectId}:${route.taskId ?? ''}`} projectId={route.projectId} repo={route.repo} taskId={route.taskId} />;
    case 'initiatives':
      return <Initiatives key={route.projectId} projectId={route.projectId} initiativeId={route.initiativeId} />;
    // ---- end of the code map and the initiatives ----
    // ---- the in-app editor ----
    case 'editor':
      return <Editor key={`${route.projectId}:${route.taskId}`} projectId={route.projectId} taskId={route.taskId} />;
    // ---- end of the in-app editor ----
    case 'terminal':
      return <PopOutTerminal key={`${route.projectId}:${route.taskId}`} projectId={route.projectId} taskId={route.taskId} />;
  }
}

/** "g" and a letter move between pages, and "?" shows the keys, unless the person is typing or in a terminal. */
function usePageKeys(route: Route, toggleHelp: () => void) {
  const state = useRef({ pending: false, route, help: toggleHelp });
  state.current.route = route;
  state.current.help = toggleHelp;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const target = e.target as HTMLElement | null;
      if (target && target.closest?.('input, textarea, select, [contenteditable], .agent-terminal')) return;
      if (e.key === '?' && !state.current.pending) {
        e.preventDefault();
        state.current.help();
        return;
      }
      const step = stepKey(state.current.pending, e.key, state.current.route);
      state.current.pending = step.pending;
      if (step.pending || step.route) e.preventDefault();
      if (step.route) show(step.route);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function App() {
  useObservable(session);
  const route = useRoute();
  const [connected, setConnected] = useState(true);
  useEffect(() => listen<{ connected: boolean }>(CONNECTION, (p) => setConnected(p.connected)), []);
  const [help, setHelp] = useState(false);
  // The Help menu's "Send Feedback…" opens the dialog over whatever page is on show.
  const [feedback, setFeedback] = useState(false);
  useEffect(() => listen('menu://send-feedback', () => setFeedback(true)), []);
  usePageKeys(route, () => setHelp((h) => !h));
  if (session.lost !== null) return <SessionLost />;
  // The pop-out terminal is a window of its own: no menu bar, only the terminal.
  if (route.view === 'terminal') return <Page route={route} />;
  return (
    <div class="app">
      <MenuBar />
      {session.takenBy !== null && <SessionTaken where={session.takenBy} />}
      {!connected && <div class="offline">The connection to Calvorine was lost; trying again…</div>}
      <QuitHold />
      <Page route={route} />
      <Asks />
      <Failures />
      {help && <KeyHelp onClose={() => setHelp(false)} />}
      {feedback && <SendFeedback onClose={() => setFeedback(false)} />}
    </div>
  );
}
