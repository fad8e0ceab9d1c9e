// A project's imports from the trackers: GitHub issues (search, one by number, all open ones),
// Linear issues (one, all, and bringing imported ones up to date), the whole project's tracked
// tasks brought up to date, the offers of issues to take on and of tasks the analyzer found, and
// connecting a tracker (a GitHub repository, a feedback service) with its mapping, and searching Linear. Each control shows its answer or refusal beside itself.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { TrackerConnections } from '../components/TrackerConnections';
import { tryInvoke } from '../ipc';
import { answerLines, rowLine } from '../toolsModel';
import { ProjectNav } from './ViewNav';

interface Offer {
  tracker?: string;
  key: string;
  title?: string;
  [more: string]: unknown;
}

function useList(command: string, projectId: string): [Offer[] | null, string | null, () => void] {
  const [rows, setRows] = useState<Offer[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    void tryInvoke<Offer[]>(command, { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(Array.isArray(r.value) ? r.value : []);
        setError(null);
      }
    });
  useEffect(load, [projectId]);
  return [rows, error, load];
}

export function TrackerImports({ projectId }: { projectId: string }) {
  return (
    <main class="view-page imports-page">
      <ProjectNav projectId={projectId} current="imports" />
      <h1>Imports</h1>
      <p class="muted">Issues from GitHub and Linear become tasks on the board; imported tasks can be brought up to date from their issue.</p>
      <TrackerConnections projectId={projectId} />
      <GitHub projectId={projectId} />
      <Linear projectId={projectId} />
      <section class="section">
        <h2>Tracked tasks</h2>
        <Act label="Bring every tracked task up to date" says="Reads every imported task's issue again" command="sync_tracker" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
      </section>
      <FeedbackTracker projectId={projectId} />
      <PasteBundle projectId={projectId} />
      <TrackerOffers projectId={projectId} />
      <AnalyzerOffers projectId={projectId} />
    </main>
  );
}

function GitHub({ projectId }: { projectId: string }) {
  const [query, setQuery] = useState('');
  const [number, setNumber] = useState('');
  const n = Number(number.trim().replace(/^#/, ''));
  const valid = /^#?\d{1,9}$/.test(number.trim()) && n > 0;
  return (
    <section class="section">
      <h2>GitHub issues</h2>
      <p class="muted small">From the project's GitHub repository (set it under Settings).</p>
      <Act label="Search" says="Finds open issues by words" command="search_github_issues" args={() => ({ projectId, query: query.trim() })} disabled={query.trim() === ''} onDone={(v) => answerLines(v)}>
        <input aria-label="Search GitHub issues" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      </Act>
      <Act label="Import" says="Makes a task of this issue" command="import_github_issue" args={() => ({ projectId, number: n })} disabled={!valid} onDone={(v) => [rowLine(v)]}>
        <input aria-label="GitHub issue number" value={number} placeholder="42" inputMode="numeric" onInput={(e) => setNumber(e.currentTarget.value)} />
      </Act>
      {number.trim() !== '' && !valid && <p class="field-error">An issue is named by its number, such as 42.</p>}
      <Act label="Import all open issues" says="Makes a task of every open issue not imported yet" command="import_all_github_issues" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
    </section>
  );
}

function Linear({ projectId }: { projectId: string }) {
  const [issue, setIssue] = useState('');
  const [query, setQuery] = useState('');
  const id = issue.trim();
  return (
    <section class="section">
      <h2>Linear issues</h2>
      <Act
        label="Search"
        says="Finds issues by identifier (ENG-123) or by words"
        command="search_linear_issues"
        args={() => ({ projectId, query })}
        disabled={query.trim() === ''}
        onDone={(v: { identifier?: string; title?: string }[]) =>
          Array.isArray(v) && v.length > 0 ? v.map((i) => `${i.identifier ?? ''} ${i.title ?? ''}`.trim()) : ['No issue found.']
        }
      >
        <input aria-label="Search Linear issues" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      </Act>
      <div class="row">
        <Act label="Import" says="Makes a task of this issue" command="import_linear_issue" args={() => ({ projectId, issueId: id })} disabled={id === ''} onDone={(v) => [rowLine(v)]}>
          <input aria-label="Linear issue" value={issue} placeholder="ENG-123" onInput={(e) => setIssue(e.currentTarget.value)} />
        </Act>
        <Act label="Bring it up to date" says="Reads an imported issue again" command="sync_linear_issue" args={() => ({ projectId, issueId: id })} disabled={id === ''} onDone={(v) => answerLines(v)} />
      </div>
      <Act label="Import all" says="Makes a task of every issue of the linked team not imported yet" command="import_all_linear_issues" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
      <Act label="Bring all up to date" says="Reads every imported Linear issue again" command="sync_all_linear_issues" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
    </section>
  );
}

function PasteBundle({ projectId }: { projectId: string }) {
  const [text, setText] = useState('');
  return (
    <section class="section">
      <h2>A task from another project</h2>
      <p class="muted small">Paste the bundle a task's More page copied; the task and its sub-tasks are made here.</p>
      <Act
        label="Paste"
        says="Makes the bundle's tasks in this project"
        command="paste_task_bundle"
        args={() => ({ projectId, text })}
        disabled={text.trim() === ''}
        onDone={(r: { task?: unknown; created?: unknown[]; leftBehind?: unknown[] }) => {
          setText('');
          return [
            r.task ? `Made ${rowLine(r.task)}` : 'Made.',
            ...(Array.isArray(r.created) ? [`${r.created.length} task(s) made in all`] : []),
            ...(Array.isArray(r.leftBehind) && r.leftBehind.length ? [`Left behind: ${r.leftBehind.map(rowLine).join('; ')}`] : []),
          ];
        }}
      >
        <textarea aria-label="Task bundle to paste" rows={3} value={text} onInput={(e) => setText(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

function FeedbackTracker({ projectId }: { projectId: string }) {
  const [key, setKey] = useState('');
  return (
    <section class="section">
      <h2>Feedback tracker</h2>
      <p class="muted small">Paste the key of the feedback service to connect it to this project; the key is sent to Calvorine only.</p>
      <Act
        label="Connect"
        says="Connects the feedback service as a tracker of this project"
        command="connect_feedback_tracker"
        args={() => ({ projectId, key: key.trim() })}
        disabled={key.trim() === ''}
        onDone={(v) => {
          setKey('');
          return answerLines(v, 'Connected.').filter((l) => !/key|token|secret/i.test(l));
        }}
      >
        <input aria-label="Feedback service key" type="password" autoComplete="off" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

function TrackerOffers({ projectId }: { projectId: string }) {
  const [rows, error, load] = useList('list_tracker_offers', projectId);
  const reload = () => {
    load();
    return [];
  };
  const trackers = [...new Set((rows ?? []).map((o) => o.tracker).filter((t): t is string => !!t))];
  return (
    <section class="section">
      <h2>Issues offered</h2>
      <p class="muted small">Issues in the trackers that could become tasks here.</p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">No offers.</p>}
      <ul class="plain-list offers">
        {(rows ?? []).map((o) => (
          <li key={`${o.tracker}:${o.key}`}>
            <span class="wrap-anywhere">{rowLine(o)}</span>
            <Act label="Take it on" says="" command="accept_tracker_offer" args={() => ({ projectId, tracker: o.tracker, key: o.key })} onDone={reload} />
            <Act label="Dismiss" says="" command="dismiss_tracker_offer" args={() => ({ projectId, tracker: o.tracker, key: o.key })} onDone={reload} />
          </li>
        ))}
      </ul>
      {['github', 'linear', ...trackers.filter((t) => t !== 'github' && t !== 'linear')].map((tracker) => (
        <Act key={tracker} label={`Show dismissed ${tracker} offers again`} says="" command="restore_tracker_offers" args={() => ({ projectId, tracker })} onDone={reload} />
      ))}
    </section>
  );
}

function AnalyzerOffers({ projectId }: { projectId: string }) {
  const [rows, error, load] = useList('list_analyzer_offers', projectId);
  const reload = () => {
    load();
    return [];
  };
  return (
    <section class="section">
      <h2>Found by the analyzer</h2>
      <p class="muted small">Work the code analyzer suggests for gaps it found in the code.</p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">Nothing found.</p>}
      <ul class="plain-list offers">
        {(rows ?? []).map((o) => (
          <li key={o.key}>
            <span class="wrap-anywhere">{rowLine(o)}</span>
            <Act label="Make a task" says="" command="offer_analyzer_task" args={() => ({ projectId, key: o.key })} onDone={(v) => [rowLine(v), ...reload()]} />
            <Act label="Dismiss" says="" command="dismiss_analyzer_offer" args={() => ({ projectId, key: o.key })} onDone={reload} />
          </li>
        ))}
      </ul>
    </section>
  );
}
