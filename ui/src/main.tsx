import { render } from 'preact';
import { startWindowReports } from './ipc';
import { session } from './session';
import { App } from './views/App';
import './styles.css';

// Before anything reads the address: the launch hands the token over in the fragment.
session.adopt();
startWindowReports();
render(<App />, document.getElementById('app')!);
