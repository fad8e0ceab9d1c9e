// A change's probes as cards, each with its numbered places, and beside each the questions a
// Review session of the task takes about it: Verify, Explain, and a question of the reader's own.
// The latest Verify recorded for a card shows on it, place by place, read again when the project's
// ledger changes; the session's other answers are in its terminal; a refusal shows beside the
// question. Main thread.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { href } from '../router';
import { probeTally } from '../reviewStartModel';
import { placeVerdict, placeWords, probeAction, recordedCheck, type ContextProbe, type ProbeCheck, type ProbeQuestion } from '../probeModel';
import { Act } from './Act';
import { useReviewSessionReloads } from './useReviewSessionReloads';

interface SessionRow {
  id: string;
  title: string;
}

// A Review session records under its own id; the person reads which kind of reader it was.
const checkedBy = (by?: string) => (!by ? '' : by.startsWith('review:') ? ' by a Review session' : ` by ${by}`);

const SENT = ['Sent: the Review session answers in its terminal, on the review page.'];

export function ProbeCards({ projectId, taskId, probes }: { projectId: string; taskId: string | null; probes: ContextProbe[] }) {
  const [sessions, setSessions] = useState<SessionRow[]>([]);
  const [chosen, setChosen] = useState('');
  const [checks, setChecks] = useState<ProbeCheck[]>([]);
  useEffect(() => {
    if (!taskId) return;
    const load = () =>
      void tryInvoke<ProbeCheck[]>('list_probe_checks', { projectId }).then((r) => {
        if ('value' in r && Array.isArray(r.value)) setChecks(r.value);
      });
    load();
    // A Verify is recorded in the project's ledger, which says so as the project changing.
    return listen<{ projectId: string }>('project://updated', (p) => {
      if (p?.projectId === projectId) load();
    });
  }, [projectId, taskId]);
  useReviewSessionReloads(
    taskId
      ? () =>
          void tryInvoke<SessionRow[]>('review_sessions_for', { projectId, subject: { kind: 'task', id: taskId } }).then((r) => {
            if ('value' in r && Array.isArray(r.value)) setSessions(r.value);
          })
      : null,
    [projectId, taskId],
  );
  if (probes.length === 0) return null;
  const session = sessions.find((s) => s.id === chosen) ?? sessions[0] ?? null;
  return (
    <div class="probes small">
      {taskId && sessions.length === 0 && (
        <p class="muted probe-no-session">
          A Review session of this task can verify, explain or answer a question about each probe:{' '}
          <a href={href({ view: 'reviews', projectId, taskId })}>start one on its review</a>.
        </p>
      )}
      {sessions.length > 1 && (
        <label>
          Ask{' '}
          <select aria-label="Review session to ask" value={session?.id ?? ''} onChange={(e) => setChosen(e.currentTarget.value)}>
            {sessions.map((s) => (
              <option key={s.id} value={s.id}>
                {s.title}
              </option>
            ))}
          </select>
        </label>
      )}
      {probes.map((p) => {
        const check = taskId ? recordedCheck(checks, taskId, p) : null;
        return (
          <section key={p.key} class="probe-card" data-probe={p.key} aria-label={p.name}>
            <h3>{p.name}</h3>
            <p>{p.line}</p>
            {check && (
              <p class="probe-verdict">
                Verified{checkedBy(check.by)}, {new Date(check.recordedAt).toLocaleString()}: {probeTally(check.places)}.{check.summary ? ` ${check.summary}` : ''}
              </p>
            )}
            <ol class="probe-places">
              {p.places.map((place) => {
                const said = placeVerdict(check, place);
                return (
                  <li key={place.n}>
                    {placeWords(place).replace(/^\d+\. /, '')}
                    {said && <span class={`place-verdict verdict-${said.verdict}`}> — {said.words}</span>}
                  </li>
                );
              })}
            </ol>
            {session && <ProbeAsk sessionId={session.id} probe={p} />}
          </section>
        );
      })}
    </div>
  );
}

function ProbeAsk({ sessionId, probe }: { sessionId: string; probe: ContextProbe }) {
  const [question, setQuestion] = useState('');
  const act = (what: ProbeQuestion) => () => ({ id: sessionId, action: probeAction(what, probe, question) });
  return (
    <div class="probe-ask">
      <Act label="Verify" says="The session checks every numbered place and records whether it holds" command="review_session_action" args={act('verify')} onDone={() => SENT} />
      <Act label="Explain" says="The session says what this means for the change and which place to read first" command="review_session_action" args={act('explain')} onDone={() => SENT} />
      <Act label="Ask" says="" command="review_session_action" args={act('ask')} onDone={() => SENT}>
        <input aria-label={`A question about ${probe.name}`} placeholder="a question about this probe" value={question} onInput={(e) => setQuestion(e.currentTarget.value)} />
      </Act>
    </div>
  );
}
