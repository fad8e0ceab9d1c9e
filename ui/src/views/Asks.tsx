// The questions agents wait on the person for, on every page: a tool call to allow or deny, or the
// start of another task. Each is answered here once; an answer given elsewhere takes it away too.
import { useEffect, useState } from 'preact/hooks';
import { askChoices, askSummary, nextAsks, type Ask } from '../asksModel';
import { failures } from '../errors';
import { listen, tryInvoke } from '../ipc';
import { href } from '../router';
import { ToolCallAssess } from '../components/Assists';

const EVENTS = ['tool://approval-request', 'tool://approval-resolved', 'task://start-requested', 'task://start-resolved'];

export function Asks() {
  const [asks, setAsks] = useState<Ask[]>([]);
  const [notes, setNotes] = useState<Record<string, string>>({});
  useEffect(() => {
    const stops = EVENTS.map((event) => listen(event, (payload) => setAsks((list) => nextAsks(list, event, payload))));
    return () => stops.forEach((stop) => stop());
  }, []);
  if (asks.length === 0) return null;
  const answer = async (ask: Ask, command: string, args: Record<string, unknown>) => {
    const r = await tryInvoke<boolean>(command, args);
    if ('error' in r) {
      setNotes((n) => ({ ...n, [ask.requestId]: r.error }));
      return;
    }
    // False: the request had been answered already or stopped waiting; it goes either way.
    setAsks((list) => list.filter((a) => a.requestId !== ask.requestId));
    if (!r.value) failures.report(new Error('That question had already been answered, or the agent stopped waiting for it.'));
  };
  return (
    <div class="asks" role="region" aria-label="Agents waiting for you" data-testid="asks">
      {asks.map((ask) => (
        <div class="ask" key={ask.requestId} data-request={ask.requestId}>
          <div class="ask-text">
            <a href={href({ view: 'board', projectId: ask.projectId, taskId: ask.taskId })}>
              {ask.kind === 'tool' ? 'An agent asks to use a tool' : 'An agent asks to start a task'}
            </a>
            <span class="ask-summary">{askSummary(ask)}</span>
            {ask.kind === 'tool' && ask.cwd && <span class="muted small">in {ask.cwd}</span>}
            {ask.kind === 'tool' && <ToolCallAssess toolName={ask.toolName} toolInput={ask.toolInput} cwd={ask.cwd} />}
            {notes[ask.requestId] && <span class="muted small">{notes[ask.requestId]}</span>}
          </div>
          <div class="ask-choices">
            {askChoices(ask).map((c) => (
              <button key={c.label} type="button" onClick={() => void answer(ask, c.command, c.args)}>
                {c.label}
              </button>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}
