// A login shell in an initiative's workspace, inside the page: opened on request (the workspace is
// made on this machine first), its terminal fed from "shell://output" and "shell://exit" with typing
// and size sent back, and closed with Close or when the page that shows it goes.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../ipc';
import { LiveTerminal } from '../views/AgentWork';
import { Act } from './Act';
import { SHELL_CHANNEL } from './WorkShell';
import type { OpenShell } from '../shellModel';

export function InitiativeShell({ projectId, initiativeId, label, onOpened }: { projectId: string; initiativeId: string; label: string; onOpened?: () => void }) {
  const [shell, setShell] = useState<OpenShell | null>(null);
  useEffect(() => {
    if (!shell) return;
    const id = shell.id;
    // A shell no page shows could only be reached again by its id: it goes with its terminal.
    return () => void invoke('close_shell', { shellId: id }).catch(() => undefined);
  }, [shell?.id]);
  if (!shell) {
    return (
      <Act<OpenShell>
        label="Open a shell here"
        says="A terminal in the initiative's workspace, inside this page."
        command="open_initiative_shell"
        args={() => ({ projectId, initiativeId, label, rows: 24, cols: 80 })}
        onDone={(h) => (setShell(h), onOpened?.(), [])}
      />
    );
  }
  return (
    <div class="initiative-shell" data-shell-id={shell.id}>
      <div class="act-row">
        <span class="small muted">A shell in {shell.cwd}</span>
        <button onClick={() => setShell(null)}>Close</button>
      </div>
      <LiveTerminal id={shell.id} channel={SHELL_CHANNEL} testId="initiative-shell" endedLabel="The shell ended" />
    </div>
  );
}
