// A project's tracker connections: connect a GitHub repository or a feedback server by its
// reference, each connection with its label, whether gh is signed in to reach a GitHub one, its
// state mapping in sentences with its text to edit (or start again from the default mapping) and its disconnect. Every call
// through ipc.ts; answers and refusals shown beside.
import { useEffect, useState } from 'preact/hooks';
import { Act, dropRefusals } from './Act';
import { tryInvoke } from '../ipc';
import { ghLine, isGithubRef, mappingLines, trackerLabel, withMapping, type GhSignIn, type TrackerSettings } from '../feedbackModel';

export function TrackerConnections({ projectId }: { projectId: string }) {
  const [rows, setRows] = useState<TrackerSettings[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ref, setRef] = useState('');
  const [gh, setGh] = useState<GhSignIn | null>(null);
  const load = () =>
    void tryInvoke<TrackerSettings[]>('list_tracker_settings', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(r.value);
        setError(null);
        // gh is asked (on the job pool) only when a GitHub repository is connected, each time the list is read.
        if (r.value.some((s) => isGithubRef(s.trackerRef))) {
          void tryInvoke<string>('github_viewer_login', {}).then((g) => setGh('error' in g ? { error: g.error } : { login: g.value }));
        }
      }
    });
  useEffect(load, [projectId]);
  return (
    <section class="section tracker-connections">
      <h2>Tracker connections</h2>
      <p class="muted small">A GitHub repository as github:owner/repo. Offers, syncing and promoting tasks use these connections.</p>
      <Act
        label="Connect"
        says="Connects the tracker to this project"
        command="connect_tracker"
        args={() => ({ projectId, trackerRef: ref.trim() })}
        disabled={ref.trim() === ''}
        refusalHint="A GitHub repository is written github:owner/name, as github:octo-org/demo."
        onDone={(s: TrackerSettings) => {
          setRef('');
          load();
          return [`Connected ${trackerLabel(s.trackerRef)}.`];
        }}
      >
        <input aria-label="Tracker to connect" placeholder="github:owner/repo" value={ref} onInput={(e) => setRef(e.currentTarget.value)} />
      </Act>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">No tracker is connected.</p>}
      <ul class="plain-list">
        {(rows ?? []).map((s) => (
          <Connection key={s.trackerRef} projectId={projectId} settings={s} gh={gh} onChanged={load} />
        ))}
      </ul>
    </section>
  );
}

function Connection({ projectId, settings, gh, onChanged }: { projectId: string; settings: TrackerSettings; gh: GhSignIn | null; onChanged: () => void }) {
  const [text, setText] = useState(() => JSON.stringify(settings.mapping, null, 2));
  const [open, setOpen] = useState(false);
  const edited = withMapping(settings, text);
  const reach = ghLine(settings.trackerRef, gh);
  return (
    <li class="tracker-connection">
      <strong>{trackerLabel(settings.trackerRef)}</strong>{' '}
      <button
        onClick={() => {
          dropRefusals();
          setOpen(!open);
        }}
        aria-expanded={open}
      >
        {open ? 'Hide the mapping' : 'Mapping'}
      </button>
      <Act
        label="Disconnect"
        says="Removes this connection; linked tasks keep their issues"
        command="disconnect_tracker"
        args={() => ({ projectId, trackerRef: settings.trackerRef })}
        confirm={`Disconnect ${trackerLabel(settings.trackerRef)}?`}
        danger
        onDone={() => {
          onChanged();
          return [];
        }}
      />
      {reach && 'warn' in reach && (
        <div class="gh-sign-in">
          <p class="refusal" role="alert">
            {reach.warn}
          </p>
          {reach.detail && (
            <details class="refusal-detail">
              <summary>Details</summary>
              <code class="wrap-anywhere">{reach.detail}</code>
            </details>
          )}
        </div>
      )}
      {reach && 'ok' in reach && <p class="muted small gh-sign-in">{reach.ok}</p>}
      {open && (
        <div class="tracker-mapping">
          <ul class="mapping-lines" aria-label={`How ${trackerLabel(settings.trackerRef)} keeps the tasks`}>
            {mappingLines('settings' in edited ? edited.settings.mapping : settings.mapping).map((l) => (
              <li key={l}>{l}</li>
            ))}
          </ul>
          <details class="mapping-text">
            <summary>Edit the mapping as text</summary>
            <textarea aria-label={`Mapping of ${trackerLabel(settings.trackerRef)}`} rows={12} value={text} onInput={(e) => setText(e.currentTarget.value)} />
          </details>
          {'error' in edited && <p class="field-error">{edited.error}</p>}
          <div class="row">
            <Act
              label="Save the mapping"
              says="Stores the task states' issue states and labels for this connection"
              command="set_tracker_settings"
              args={() => ({ projectId, settings: 'settings' in edited ? edited.settings : settings })}
              disabled={'error' in edited}
              onDone={() => {
                onChanged();
                return ['Saved.'];
              }}
            />
            <Act
              label="Start from the default mapping"
              says="Puts the mapping a new connection starts with into the editor"
              command="default_tracker_mapping"
              args={() => ({})}
              onDone={(m: unknown) => {
                setText(JSON.stringify(m, null, 2));
                return ['The default mapping is in the editor; save it to keep it.'];
              }}
            />
          </div>
        </div>
      )}
    </li>
  );
}
