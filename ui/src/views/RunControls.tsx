// A person's hold on a task's circuit run in the task panel: retry a failed step, run the circuit
// again from the start, cancel the run, answer an action step that waits for consent, choose the
// circuit the task runs, and read the run's budget spend. Each control shows its answer beside itself.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { tryInvoke } from '../ipc';
import { budgetLines, canCancel, retryableNodes, waitingActionSteps } from '../runControlsModel';
import type { ProjectStore } from '../store';
import type { Task } from '../types';

interface CircuitRow {
  id: string;
  name: string;
}

export function RunControls({ store, task, running }: { store: ProjectStore; task: Task; running: boolean }) {
  const projectId = store.projectId;
  const ids = { projectId, taskId: task.id };
  const took = (t: Task) => {
    if (t && typeof t === 'object' && 'id' in t) store.upsert(t);
    return [];
  };
  const run = task.run;
  if (!run) return null;
  const retries = retryableNodes(run);
  const gated = waitingActionSteps(run);
  return (
    <div class="run-controls">
      {retries.map((n) => (
        <Act
          key={n.nodeId}
          label={`Retry ${n.name}`}
          says={n.reason ? `Runs the failed step again: ${n.reason}` : 'Runs the failed step again, and the run goes on from it'}
          command="retry_circuit_node"
          args={() => ({ ...ids, nodeId: n.nodeId })}
          onDone={took}
        />
      ))}
      {gated.map((s) => (
        <div class="action-step-consent" key={s.stepRunId}>
          <p>
            {s.name} runs {s.actions.length > 0 ? s.actions.join(', ') : 'its actions'} once you approve.
          </p>
          <Act label="Approve" primary says="Runs the step's actions" command="resolve_action_step" args={() => ({ ...ids, stepRunId: s.stepRunId, approved: true })} onDone={took} />
          <Act label="Decline" says="Ends the step as rejected; the run follows its rejected path" command="resolve_action_step" args={() => ({ ...ids, stepRunId: s.stepRunId, approved: false })} onDone={took} />
        </div>
      ))}
      <Act
        label="Start the run over"
        says="Runs the circuit again from its first step"
        confirm={running ? 'The agent is at work: stop it and start the run over?' : 'Start the run over from its first step?'}
        command="reset_circuit_run"
        args={() => ({ ...ids, stopWork: running })}
        onDone={took}
      />
      {canCancel(run) && (
        <Act
          label="Cancel the run"
          says="Ends the circuit run where it is; the task stays as it is"
          confirm="Cancel this run?"
          danger
          command="cancel_circuit_run"
          args={() => ids}
          onDone={took}
        />
      )}
      <Act label="Budget spent" says="What the run's agents spent against each budget" command="circuit_budget_spend" args={() => ids} onDone={(v: unknown) => budgetLines(run, v)} />
      <TaskCircuit store={store} task={task} running={running} />
    </div>
  );
}

/** The circuit the task's next run follows, chosen after Start; the project's default named in the page's words. */
function TaskCircuit({ store, task, running }: { store: ProjectStore; task: Task; running: boolean }) {
  const projectId = store.projectId;
  const [circuits, setCircuits] = useState<CircuitRow[]>([]);
  const [fallback, setFallback] = useState<string | null>(null);
  const [chosen, setChosen] = useState(task.circuitId ?? '');
  useEffect(() => {
    void tryInvoke<CircuitRow[]>('list_circuits', { projectId }).then((r) => 'value' in r && Array.isArray(r.value) && setCircuits(r.value));
    void tryInvoke<{ circuitId: string; name?: string | null } | null>('get_default_circuit_ref', { projectId }).then((r) => {
      if ('value' in r) setFallback(r.value ? r.value.name || r.value.circuitId : null);
    });
  }, [projectId]);
  return (
    <Act
      label="Set the circuit"
      says="The circuit the task runs from its next start"
      command="set_task_circuit"
      disabled={running || chosen === (task.circuitId ?? '')}
      args={() => ({ projectId, taskId: task.id, circuitId: chosen || null })}
      onDone={(t: Task) => {
        store.upsert(t);
        return ['Saved.'];
      }}
    >
      <select aria-label="Task's circuit" value={chosen} onChange={(e) => setChosen(e.currentTarget.value)}>
        <option value="">{fallback ? `The project's default (${fallback})` : 'The built-in default'}</option>
        {circuits.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
      </select>
    </Act>
  );
}
