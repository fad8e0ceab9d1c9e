import { render } from 'preact';
import { startWindowReports } from './ipc';
import { session } from './session';
import { App } from './views/App';
import { RunnerPanel } from './components/RunnerPanel';
import './styles.css';

// Before anything reads the address: the launch hands the token over in the fragment.
session.adopt();
startWindowReports();
// The runner's own window shows its page alone.
const runnerWindow = new URLSearchParams(location.search).get('view') === 'runner-dashboard';
render(runnerWindow ? <main class="runner-dashboard"><RunnerPanel standalone /></main> : <App />, document.getElementById('app')!);
