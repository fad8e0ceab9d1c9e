// Login shells inside the page in a project's repository or a task's worktree: opened on request,
// fed from "shell://output" and "shell://exit" like the agents' terminals, listed while they stay
// open (they outlive the page that opened them, so a long command can go on), shown again, moved
// to the person's own terminal application, and closed. Main thread; the program keeps the shells.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { LiveTerminal, type TerminalChannel } from '../views/AgentWork';
import { Act } from './Act';
import { shellsLabelled, type OpenShell } from '../shellModel';

export const SHELL_CHANNEL: TerminalChannel = {
  output: 'shell://output',
  exit: 'shell://exit',
  read: 'shell_scrollback',
  input: 'shell_input',
  resize: 'shell_resize',
  // The shared terminal sends the session's id under this key; a shell's is "shellId".
  key: 'shellId' as TerminalChannel['key'],
  outputOf: (p) => (p && typeof p.shellId === 'string' ? { id: p.shellId, data: String(p.data ?? '') } : null),
  exitOf: (p) => (p && typeof p.shellId === 'string' ? { id: p.shellId, reason: String(p.reason ?? '') } : null),
};

/** The open shells, read again when one opens, closes or ends. */
export function useOpenShells(): [OpenShell[] | null, string | null, () => void] {
  const [shells, setShells] = useState<OpenShell[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    void tryInvoke<OpenShell[]>('list_shells').then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setShells(r.value);
        setError(null);
      }
    });
  useEffect(() => {
    load();
    return listen('shell://exit', () => load());
  }, []);
  return [shells, error, load];
}

/** One shown shell: where it is, its terminal, and the moves out of it. */
function ShellPane({ projectId, shell, onClosed, onHide }: { projectId: string; shell: OpenShell; onClosed: () => void; onHide: () => void }) {
  const [closing, setClosing] = useState<string | null>(null);
  const close = async () => {
    const r = await tryInvoke('close_shell', { shellId: shell.id });
    if ('error' in r) setClosing(r.error);
    else onClosed();
  };
  return (
    <div class="work-shell" data-shell-id={shell.id}>
      <div class="act-row">
        <span class="small muted wrap-anywhere">A shell in {shell.cwd}</span>
        <button onClick={onHide}>Hide</button>
        <button onClick={() => void close()}>Close</button>
      </div>
      {closing && (
        <p class="refusal" role="alert">
          {closing}
        </p>
      )}
      <Act<string>
        label="Open in my terminal"
        says="Opens the shell's current folder in your terminal application"
        command="popout_shell"
        args={() => ({ projectId, shellId: shell.id })}
        onDone={(dir) => [`Opened ${dir} in your terminal application.`]}
      />
      <LiveTerminal id={shell.id} channel={SHELL_CHANNEL} testId="work-shell" endedLabel="The shell ended" />
    </div>
  );
}

/**
 * The shells with one label: a button that opens another, the open ones to show again, and the one
 * shown. `command` and `args` open a shell; `label` tells this place's shells from the others'.
 */
export function WorkShells(p: { projectId: string; label: string; says: string; command: 'open_repo_shell' | 'open_task_shell'; args: () => Record<string, unknown>; disabled?: boolean; children?: ComponentChildren }) {
  const [shells, error, reload] = useOpenShells();
  // The shell on show stays shown after it ends (its terminal says so) until it is hidden or closed,
  // though the program no longer lists it.
  const [current, setCurrent] = useState<OpenShell | null>(null);
  const mine = shellsLabelled(shells ?? [], p.label);
  return (
    <div class="work-shells" data-shell-label={p.label}>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <Act<OpenShell>
        label="Open a shell"
        says={p.says}
        command={p.command}
        args={() => ({ ...p.args(), label: p.label, rows: 24, cols: 80 })}
        disabled={p.disabled}
        onDone={(h) => {
          setCurrent(h);
          reload();
        }}
      >
        {p.children}
      </Act>
      {mine.length > 0 && (
        <ul class="plain-list open-shells" aria-label="Open shells">
          {mine.map((s) => (
            <li key={s.id} data-shell-id={s.id}>
              <code class="wrap-anywhere">{s.cwd}</code>{' '}
              {s.id !== current?.id && <button onClick={() => setCurrent(s)}>Show</button>}
            </li>
          ))}
        </ul>
      )}
      {current && <ShellPane key={current.id} projectId={p.projectId} shell={current} onHide={() => setCurrent(null)} onClosed={() => (setCurrent(null), reload())} />}
    </div>
  );
}
