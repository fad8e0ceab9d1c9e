// Two parts of a task's Workspace page: a shell in the task's worktree, inside the page, and the
// project's declared checks run by hand in the worktree (all or the chosen ones) and stopped.
// Main thread; the program runs the shell and the checks.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { WorkShells } from '../components/WorkShell';
import { tryInvoke } from '../ipc';
import { chosenNames, outcomeLines, type CheckOutcome, type DeclaredCheck } from '../shellModel';

export function TaskShell({ projectId, taskId }: { projectId: string; taskId: string }) {
  return (
    <section class="git-section task-shell" aria-labelledby="shell-head">
      <h2 id="shell-head">Shell</h2>
      <WorkShells
        projectId={projectId}
        label={`Task shell · ${taskId}`}
        says="A terminal in the task's worktree, inside this page; it stays open until you close it"
        command="open_task_shell"
        args={() => ({ projectId, taskId })}
      />
    </section>
  );
}

export function TaskChecks({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [declared, setDeclared] = useState<DeclaredCheck[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  useEffect(() => {
    void tryInvoke<DeclaredCheck[]>('list_declared_checks', { projectId }).then((r) => ('error' in r ? setError(r.error) : setDeclared(r.value)));
  }, [projectId]);
  const toggle = (name: string) =>
    setChosen((c) => {
      const next = new Set(c);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  const names = declared ? chosenNames(declared, chosen) : null;
  return (
    <section class="git-section task-checks" aria-labelledby="checks-head">
      <h2 id="checks-head">Checks</h2>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {declared && declared.length === 0 && <p class="muted">The project declares no checks. A repository's checks are set in its provisioning.</p>}
      {declared && declared.length > 0 && (
        <>
          <ul class="plain-list declared-checks">
            {declared.map((c) => (
              <li key={`${c.repo}/${c.name}`}>
                <label>
                  <input type="checkbox" checked={chosen.has(c.name)} onChange={() => toggle(c.name)} /> {c.name}{' '}
                  <span class="muted small">
                    in {c.repo}: <code>{c.command}</code>
                  </span>
                </label>
              </li>
            ))}
          </ul>
          <Act<CheckOutcome[]>
            label={names ? `Run ${names.length === 1 ? 'this check' : 'these checks'}` : 'Run every check'}
            says="Runs them in the task's worktree and records each result on the task"
            command="run_task_checks"
            args={() => ({ projectId, taskId, names })}
            busyLabel="Running the checks…"
            onDone={outcomeLines}
          />
          <Act<boolean>
            label="Stop the checks"
            says="Stops the checks running in this task"
            command="stop_task_checks"
            args={() => ({ taskId })}
            onDone={(stopped) => [stopped ? 'Stopping; the checks that finished keep their results.' : 'No check of this task was running.']}
          />
        </>
      )}
    </section>
  );
}
