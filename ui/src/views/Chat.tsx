// The project chat: its sessions, one session's transcript (the person's messages, the agent's
// replies as sanitised Markdown, the commands it ran), the reply as it streams in, sending a
// message, stopping the turn and starting afresh, and the change set the agent proposed, to
// approve or discard.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { coalesced } from '../refetchModel';
import { go, href } from '../router';
import type { ChatMessage, ChatSession } from '../types';
import { SafeMarkdown } from '../components/SafeMarkdown';
import { ProjectNav } from './ViewNav';

export function Chat({ projectId, sessionId }: { projectId: string; sessionId: string | null }) {
  const [sessions, setSessions] = useState<ChatSession[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const loadSessions = () =>
    void tryInvoke<ChatSession[]>('global_chat_sessions', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setSessions(r.value);
        setError(null);
      }
    });
  useEffect(loadSessions, [projectId]);
  // Without a session chosen, the newest is shown.
  const shown = sessionId ?? sessions?.[0]?.id ?? null;
  const fresh = async () => {
    const r = await tryInvoke<ChatSession>('global_chat_clear', { projectId });
    if ('error' in r) setError(r.error);
    else {
      loadSessions();
      go({ view: 'chat', projectId, sessionId: r.value.id });
    }
  };
  return (
    <main class="view-page chat-page">
      <ProjectNav projectId={projectId} current="chat" />
      <div class="view-columns">
        <section class="chat-sessions" aria-label="Chat sessions">
          <h1>Chat</h1>
          <p class="muted small chat-who">
            You chat with an agent of this whole project, not of one task: it reads the board, creates and edits tasks, breaks them
            into sub-tasks and notes the code they concern.
          </p>
          <button onClick={() => void fresh()}>New chat</button>
          {error && (
            <p class="refusal" role="alert">
              {error}
            </p>
          )}
          {sessions && sessions.length === 0 && <p class="muted">No chat yet.</p>}
          <ul>
            {(sessions ?? []).map((s) => (
              <li key={s.id} class={s.id === shown ? 'current' : ''}>
                <a href={href({ view: 'chat', projectId, sessionId: s.id })}>{s.title ?? 'Untitled chat'}</a>
                <span class="muted small"> {new Date(s.createdAt).toLocaleString()}</span>
              </li>
            ))}
          </ul>
        </section>
        <Conversation key={shown ?? 'new'} projectId={projectId} sessionId={shown} onStarted={loadSessions} />
      </div>
    </main>
  );
}

function Conversation({ projectId, sessionId, onStarted }: { projectId: string; sessionId: string | null; onStarted: () => void }) {
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [live, setLive] = useState<string | null>(null);
  const [tool, setTool] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [text, setText] = useState('');
  const current = useRef(sessionId);
  const load = (id: string | null) => {
    if (!id) return;
    void tryInvoke<ChatMessage[]>('global_chat_transcript', { projectId, sessionId: id }).then((r) => {
      if ('error' in r) setNote(r.error);
      else setMessages(r.value);
    });
  };
  useEffect(() => {
    current.current = sessionId;
    load(sessionId);
    const offOut = listen<{ sessionId: string; data: string }>('chat://output', (p) => {
      if (p?.sessionId === current.current) setLive((t) => (t ?? '') + p.data);
    });
    const offStatus = listen<{ sessionId: string; tool: string }>('chat://status', (p) => {
      if (p?.sessionId === current.current) setTool(p.tool);
    });
    const offCommand = listen<{ sessionId?: string }>('chat://command', (p) => {
      if (!p?.sessionId || p.sessionId === current.current) load(current.current);
    });
    const offDone = listen<{ sessionId: string; stopped: boolean; error?: string }>('chat://done', (p) => {
      if (p?.sessionId !== current.current) return;
      setLive(null);
      setTool(null);
      if (p.error) setNote(p.error);
      load(current.current);
    });
    return () => {
      offOut();
      offStatus();
      offCommand();
      offDone();
    };
  }, [projectId, sessionId]);
  const send = async (e: Event) => {
    e.preventDefault();
    const message = text.trim();
    if (!message) return;
    const r = await tryInvoke<ChatSession>('global_chat_message', {
      projectId,
      sessionId: current.current,
      message,
      viewContext: null,
    });
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    setNote(null);
    setText('');
    setLive('');
    if (current.current !== r.value.id) {
      current.current = r.value.id;
      onStarted();
    }
    load(r.value.id);
  };
  const stopCommand = async (runId: string) => {
    const r = await tryInvoke<unknown>('stop_chat_command', { runId });
    setNote('error' in r ? r.error : null);
    load(current.current);
  };
  const stop = async () => {
    if (!current.current) return;
    const r = await tryInvoke<unknown>('stop_chat_turn', { sessionId: current.current });
    if ('error' in r) setNote(r.error);
  };
  return (
    <section class="chat" aria-label="Conversation">
      <ol class="chat-messages">
        {messages.map((m, i) => (
          <li key={`${m.at}:${i}`} class={`chat-${m.role}`}>
            <span class="chat-role small muted">{m.role === 'user' ? 'You' : m.role === 'assistant' ? 'Agent' : 'Command'}</span>
            {m.role === 'assistant' ? (
              <SafeMarkdown text={m.text} />
            ) : m.role === 'command' && m.command ? (
              <div class="chat-command">
                <code>{m.command.command}</code>
                <span class="muted small">
                  {' '}
                  {m.command.timedOut ? 'timed out' : m.command.stopped ? 'stopped' : `exit ${m.command.exitCode ?? '?'}`}
                </span>
                {m.command.exitCode == null && !m.command.timedOut && !m.command.stopped && (
                  <button onClick={() => void stopCommand(m.command!.runId)}>Stop the command</button>
                )}
                {m.command.output && <pre class="patch">{m.command.output}</pre>}
              </div>
            ) : (
              <p class="chat-text">{m.text}</p>
            )}
            {m.stopped && <span class="muted small"> (stopped)</span>}
          </li>
        ))}
        {live !== null && (
          <li class="chat-assistant chat-live" aria-live="polite">
            <span class="chat-role small muted">Agent{tool ? ` — using ${tool}` : ' — writing'}</span>
            {live ? <SafeMarkdown text={live} /> : <p class="muted">…</p>}
          </li>
        )}
      </ol>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {current.current && <ChangeSet projectId={projectId} sessionId={current.current} />}
      <form class="chat-form" onSubmit={(e) => void send(e)}>
        <textarea
          aria-label="Message"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) void send(e);
          }}
        />
        <button type="submit">Send</button>
        {live !== null && (
          <button type="button" onClick={() => void stop()}>
            Stop
          </button>
        )}
      </form>
    </section>
  );
}

interface ChangeSetView {
  id: string;
  createdAt: number;
  changeCount: number;
  tasks: { taskId: string; number: number; title: string; isNew: boolean; parentId: string | null; events: { payload?: { type?: string } }[] }[];
  named: { taskId: string; number: number; title: string }[];
  fires: { id: string; triggerName: string; summary: string }[];
}

/** The changes the agent proposed in this chat, held until the person approves or discards them. */
function ChangeSet({ projectId, sessionId }: { projectId: string; sessionId: string }) {
  const [set, setSet] = useState<ChangeSetView | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const load = () =>
    void tryInvoke<ChangeSetView | null>('chat_change_set', { projectId, sessionId }).then((r) => {
      if ('error' in r) setNote(r.error);
      else setSet(r.value);
    });
  useEffect(() => {
    load();
    const again = coalesced(load);
    const offChanges = listen<{ sessionId?: string }>('chat://changes', (p) => {
      if (!p?.sessionId || p.sessionId === sessionId) again.request();
    });
    const offDone = listen<{ sessionId?: string }>('chat://done', (p) => {
      if (p?.sessionId === sessionId) again.request();
    });
    return () => {
      offChanges();
      offDone();
      again.cancel();
    };
  }, [projectId, sessionId]);
  if (!set) return note ? <p class="refusal" role="alert">{note}</p> : null;
  const resolve = async (approved: boolean) => {
    const r = await tryInvoke<unknown>('resolve_chat_change_set', { projectId, sessionId, setId: set.id, approved });
    setNote('error' in r ? r.error : null);
    load();
  };
  return (
    <section class="chat-change-set" aria-label="Proposed changes">
      <h3>
        {set.changeCount} proposed change{set.changeCount === 1 ? '' : 's'}
      </h3>
      <ul>
        {set.tasks.map((t) => (
          <li key={t.taskId}>
            {t.isNew ? 'New task' : `#${t.number}`} {t.title}
            <span class="muted small">
              {' '}
              {t.events.map((e) => (e.payload?.type ?? 'change').replace(/_/g, ' ')).join(', ')}
            </span>
          </li>
        ))}
        {set.fires.map((f) => (
          <li key={f.id}>
            Fire {f.triggerName}: {f.summary}
          </li>
        ))}
      </ul>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      <button class="primary" onClick={() => void resolve(true)}>
        Approve
      </button>{' '}
      <button onClick={() => void resolve(false)}>Discard</button>
    </section>
  );
}
