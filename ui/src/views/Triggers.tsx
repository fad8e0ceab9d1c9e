// The project's trigger board: each trigger with what fires it, what it starts and its next fire,
// switching the scheduler's pause, skipping a next fire or restoring it, firing one now, and the
// recent fires with what came of them.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { fireWords, nextFireWords, sourceWords, targetWords } from '../triggerModel';
import type { NextFire, TriggerDef, TriggerFire } from '../types';
import { ProjectNav } from './ViewNav';

const when = (ms: number) => new Date(ms).toLocaleString();

export function Triggers({ projectId }: { projectId: string }) {
  const [triggers, setTriggers] = useState<TriggerDef[] | null>(null);
  const [next, setNext] = useState<NextFire[]>([]);
  const [fires, setFires] = useState<TriggerFire[]>([]);
  const [paused, setPaused] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const load = () => {
    void tryInvoke<TriggerDef[]>('list_triggers', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setTriggers(r.value);
        setError(null);
      }
    });
    void tryInvoke<NextFire[]>('upcoming_trigger_fires', { projectId }).then((r) => 'value' in r && setNext(r.value));
    void tryInvoke<TriggerFire[]>('list_trigger_fires', { projectId, triggerId: null, limit: 20 }).then(
      (r) => 'value' in r && setFires(r.value),
    );
    void tryInvoke<boolean>('get_triggers_paused').then((r) => 'value' in r && setPaused(r.value));
  };
  useEffect(() => {
    load();
    const offUpdated = listen<{ projectId?: string }>('triggers://updated', (p) => {
      if (!p?.projectId || p.projectId === projectId) load();
    });
    const offPaused = listen<{ paused: boolean }>('triggers://paused', (p) => setPaused(Boolean(p?.paused)));
    return () => {
      offUpdated();
      offPaused();
    };
  }, [projectId]);
  const act = async (command: string, args: Record<string, unknown>) => {
    const r = await tryInvoke<unknown>(command, args);
    setNote('error' in r ? r.error : null);
    load();
  };
  return (
    <main class="view-page triggers-page">
      <ProjectNav projectId={projectId} current="triggers" />
      <h1>Triggers</h1>
      <label class="pause-switch">
        <input
          type="checkbox"
          checked={paused}
          onChange={(e) => void act('set_triggers_paused', { paused: e.currentTarget.checked })}
        />{' '}
        Pause all triggers
      </label>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {triggers === null ? (
        !error && <p class="muted">Loading…</p>
      ) : triggers.length === 0 ? (
        <p class="muted">This project has no triggers.</p>
      ) : (
        <table class="trigger-board">
          <thead>
            <tr>
              <th>Trigger</th>
              <th>Fires</th>
              <th>Starts</th>
              <th>Next</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {triggers.map((t) => {
              const n = next.find((x) => x.triggerId === t.id);
              const skipping = n?.skipped != null;
              return (
                <tr key={t.id} data-trigger-id={t.id}>
                  <td>
                    <strong>{t.name}</strong>
                    {t.description && <p class="small muted">{t.description}</p>}
                  </td>
                  <td>{n?.description ? `${sourceWords(t)}: ${n.description}` : sourceWords(t)}</td>
                  <td>{targetWords(t)}</td>
                  <td class="next-fire">{nextFireWords(t, n, paused, when)}</td>
                  <td>
                    {t.source.kind === 'schedule' && n && (
                      <button onClick={() => void act('skip_next_trigger_fire', { triggerId: t.id, skip: !skipping })}>
                        {skipping ? 'Restore next fire' : 'Skip next fire'}
                      </button>
                    )}
                    <button onClick={() => void act('run_trigger_now', { triggerId: t.id, arguments: {} })}>Fire now</button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <h2>Recent fires</h2>
      {fires.length === 0 ? (
        <p class="muted">No trigger has fired yet.</p>
      ) : (
        <ul class="trigger-fires">
          {fires.map((f) => (
            <li key={f.id}>{fireWords(f, when)}</li>
          ))}
        </ul>
      )}
    </main>
  );
}
