import { render } from 'preact';
import { startWindowReports } from './ipc';
import { App } from './views/App';
import './styles.css';

startWindowReports();
render(<App />, document.getElementById('app')!);
