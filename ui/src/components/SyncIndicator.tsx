// The board's cloud-sync indicator: the project's sync state and its changes waiting to be
// pushed, asked every few seconds and at once when the program tells of a refusal, with a
// "Sync now" control. Shows nothing for a project that is not synced with the cloud. Main thread.
import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../ipc';
import { refusalWords } from '../refusalModel';
import { concernsProject, countdownStep, SYNC_POLL_MS, syncView, type SyncStatus } from '../syncModel';

/**
 * A project's sync status and its changes waiting to be pushed, asked every few seconds and at
 * once when the program tells of a refusal: the board's indicator and the settings' binding line
 * read the same answer. `setStatus` lets a forced sync show itself at once; `askAgain` asks now.
 */
export function useSyncStatus(projectId: string): { status: SyncStatus | null; pending: number | null; setStatus: (s: SyncStatus) => void; askAgain: () => void } {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [pending, setPending] = useState<number | null>(null);
  const [asked, setAsked] = useState(0);

  useEffect(() => {
    let alive = true;
    const refresh = async () => {
      try {
        const s = await invoke<SyncStatus>('get_sync_status', { projectId });
        if (!alive) return;
        setStatus(s);
        if (s.status === 'disabled') {
          setPending(null);
          return;
        }
        const n = await invoke<number>('pending_push_count', { projectId });
        if (alive) setPending(n);
      } catch {
        // A failed poll keeps what was shown; the next one tries again.
      }
    };
    void refresh();
    const timer = window.setInterval(() => void refresh(), SYNC_POLL_MS);
    const told = (p: unknown) => {
      if (concernsProject(p, projectId)) void refresh();
    };
    // Task updates are left to the poll: a burst of them must cost the board one refetch each, no more.
    const offs = [listen('sync://unauthorized', told), listen('sync://forbidden', told)];
    return () => {
      alive = false;
      window.clearInterval(timer);
      for (const off of offs) off();
    };
  }, [projectId, asked]);
  return { status, pending, setStatus, askAgain: () => setAsked((n) => n + 1) };
}

/**
 * The clock a countdown to the next renewal is read at: the page redraws each time the count turns,
 * not only when the status is asked again, so two pages showing it say the same.
 */
export function useCountdownClock(status: SyncStatus | null): number {
  const [turns, setTurns] = useState(0);
  useEffect(() => {
    const wait = countdownStep(status, Date.now());
    if (wait === null) return;
    const timer = window.setTimeout(() => setTurns((n) => n + 1), wait);
    return () => window.clearTimeout(timer);
  }, [status, turns]);
  return Date.now();
}

export function SyncIndicator({ projectId }: { projectId: string }) {
  const { status, pending, setStatus } = useSyncStatus(projectId);
  const [refusal, setRefusal] = useState<string | null>(null);
  const now = useCountdownClock(status);

  const view = syncView(status, pending, now);
  if (view === null) return null;
  const syncNow = async () => {
    setRefusal(null);
    try {
      await invoke('force_sync', { projectId });
      setStatus({ status: 'syncing' });
    } catch (e) {
      setRefusal(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <span class={`sync-indicator sync-${view.tone}`} role="status" title={view.detail} data-sync={status?.status}>
      <span class="sync-dot" aria-hidden="true" />
      <span class="sync-text">{view.text}</span>
      {(view.tone === 'paused' || view.tone === 'error') && <span class="sync-detail">{view.detail}</span>}
      {view.raw && (
        <details class="refusal-detail sync-raw">
          <summary>Details</summary>
          <code class="wrap-anywhere">{view.raw}</code>
        </details>
      )}
      {view.canForce && (
        <button class="sync-now" onClick={() => void syncNow()} title="Exchange changes with the cloud now">
          Sync now
        </button>
      )}
      {refusal && <span class="sync-refusal">{refusalWords(refusal).text}</span>}
    </span>
  );
}
