// A project's circuit library and the circuit editor: the circuits the project can run (built-in
// ones read-only, with Fork), the project's default, and one circuit drawn at the positions the
// program lays it out at, its steps and edges edited, the program's validation messages on the
// steps they name, a dry run played move by move on the drawing, and the design chat beside it,
// whose agent's drafts replace the circuit on view unsaved, with the steps it changed marked.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  addEdge,
  addStep,
  blankCircuit,
  changeEdge,
  drawing,
  draftChanges,
  dryRunFrames,
  issuesByStep,
  kindLabel,
  momentWords,
  NODE_HEIGHT,
  NODE_WIDTH,
  portsOf,
  portWords,
  removeStep,
  runStates,
  STEP_KINDS,
  updateStep,
  withPositions,
  type Circuit,
  type DesignMessage,
  type GraphStep,
  type Issue,
  type RunStep,
  type SimAction,
  type Simulation,
  type StepState,
  type StoredCircuit,
  type TreeNode,
} from '../circuitModel';
import { Act } from '../components/Act';
import { listen, tryInvoke } from '../ipc';
import { coalesced } from '../refetchModel';
import { nameOf, useProjectLabel } from '../projectNames';
import { go, href } from '../router';
import { ProjectNav } from './ViewNav';

export function Circuits({ projectId, circuitId }: { projectId: string; circuitId: string | null }) {
  const label = useProjectLabel(projectId);
  const [library, setLibrary] = useState<StoredCircuit[] | null>(null);
  const [defaultId, setDefaultId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const load = () => {
    void tryInvoke<StoredCircuit[]>('list_circuits', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setError(null);
        setLibrary(r.value);
      }
    });
    void tryInvoke<string | null>('get_default_circuit', { projectId }).then((r) => 'value' in r && setDefaultId(r.value));
  };
  useEffect(load, [projectId]);
  const create = async () => {
    const id = crypto.randomUUID();
    const r = await tryInvoke<StoredCircuit>('save_circuit', { circuit: blankCircuit(id, projectId, 'New circuit') });
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    setNote(null);
    load();
    go({ view: 'circuits', projectId, circuitId: id });
  };
  return (
    <main class="view-page circuits-page">
      <ProjectNav projectId={projectId} current="circuits" />
      <div class="view-columns">
        <section class="circuit-library" aria-label="Circuits">
          <h1>Circuits{label ? ` of ${label.name}` : ''}</h1>
          <p class="muted small">
            A circuit is the way a task's run goes: its steps and where each of their outcomes leads. The default runs when a task names none
            {defaultId === null ? '; this project uses the built-in Standard circuit.' : '.'}
          </p>
          {error && (
            <p class="refusal" role="alert">
              {error}
            </p>
          )}
          <button onClick={() => void create()}>New circuit</button>
          {note && (
            <p class="refusal" role="alert">
              {note}
            </p>
          )}
          {library === null ? (
            !error && <p class="muted">Loading…</p>
          ) : (
            <ul class="circuit-list">
              {library.map((c) => (
                <li key={c.id} data-circuit-id={c.id} class={c.id === circuitId ? 'current' : ''}>
                  <a href={href({ view: 'circuits', projectId, circuitId: c.id })} aria-current={c.id === circuitId ? 'page' : undefined}>
                    {c.name || c.id}
                  </a>{' '}
                  <span class="muted small">
                    {c.builtin ? 'built-in' : 'this project'}
                    {c.tree ? ', tree' : ''}
                    {(defaultId ?? 'builtin:default') === c.id ? ' · the default' : ''}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
        {circuitId && (
          <CircuitEditor
            key={circuitId}
            projectId={projectId}
            circuitId={circuitId}
            isDefault={(defaultId ?? 'builtin:default') === circuitId}
            hasOwnDefault={defaultId !== null}
            changed={load}
          />
        )}
      </div>
    </main>
  );
}

interface EditorProps {
  projectId: string;
  circuitId: string;
  isDefault: boolean;
  hasOwnDefault: boolean;
  changed: () => void;
}

function CircuitEditor({ projectId, circuitId, isDefault, hasOwnDefault, changed }: EditorProps) {
  const [stored, setStored] = useState<StoredCircuit | null | undefined>(undefined);
  const [circuit, setCircuit] = useState<Circuit | null>(null);
  const [dirty, setDirty] = useState(false);
  const [issues, setIssues] = useState<Issue[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [frame, setFrame] = useState<Map<string, StepState> | null>(null);
  const [waitingIds, setWaitingIds] = useState<Set<string>>(new Set());
  // What a step that waits is waiting for: its outcome in a dry run, the person in a task's run.
  const [waitingFor, setWaitingFor] = useState('waiting for its outcome');
  // The steps the design agent's latest draft added or changed, and how many it removed.
  const [marked, setMarked] = useState<{ changed: Set<string>; removed: number } | null>(null);
  // The circuit on view when a draft arrives, which the draft's changes are counted against.
  const shown = useRef<Circuit | null>(null);
  shown.current = circuit;

  const check = (c: Circuit) => void tryInvoke<Issue[]>('validate_circuit', { circuit: c }).then((r) => 'value' in r && setIssues(r.value));
  // The drawing follows the program's layout of the steps as they are now.
  const layOut = (c: Circuit) =>
    c.tree
      ? Promise.resolve(c)
      : tryInvoke<Circuit>('layout_circuit', { circuit: c }).then((r) => ('value' in r ? withPositions(c, r.value) : c));

  useEffect(() => {
    void tryInvoke<StoredCircuit | null>('get_circuit', { circuitId }).then(async (r) => {
      if ('error' in r) {
        setError(r.error);
        return;
      }
      setStored(r.value);
      if (!r.value) return;
      const laid = await layOut(r.value);
      setCircuit(laid);
      check(laid);
    });
  }, [circuitId]);

  // Every edit is checked at once; a change of shape is laid out again.
  const edit = (next: Circuit, reshape = false) => {
    setDirty(true);
    setCircuit(next);
    check(next);
    // The positions land on the circuit as it is by then: an edit made meanwhile is kept.
    if (reshape) void layOut(next).then((laid) => setCircuit((now) => (now ? withPositions(now, laid) : now)));
  };

  // The agent's draft replaces what is on view, unsaved; the steps it touched are marked.
  useEffect(
    () =>
      listen<{ circuitId: string; circuit: Circuit }>('circuit://draft', (p) => {
        if (p?.circuitId !== circuitId || !p.circuit) return;
        if (shown.current) setMarked(draftChanges(shown.current, p.circuit));
        setCircuit(p.circuit);
        setDirty(true);
        check(p.circuit);
      }),
    [circuitId],
  );

  if (error) {
    return (
      <section class="circuit-editor">
        <p class="refusal" role="alert">
          {error}
        </p>
      </section>
    );
  }
  if (stored === undefined || (stored && !circuit)) return <section class="circuit-editor muted">Loading…</section>;
  if (stored === null || !circuit) {
    return (
      <section class="circuit-editor">
        <p class="muted">That circuit no longer exists.</p>
      </section>
    );
  }
  const readOnly = stored.builtin;
  const byStep = issuesByStep(issues);
  const step = circuit.steps.find((s) => s.id === selected) ?? null;
  const changedIds = marked?.changed ?? new Set<string>();
  const chat = !readOnly && <DesignChat circuit={circuit} marked={marked} onSend={() => setMarked(null)} />;
  return (
    <section class="circuit-editor" aria-label="Circuit editor" data-circuit-id={circuit.id}>
      <div class="circuit-head">
        <label>
          Name{' '}
          <input aria-label="Circuit name" value={circuit.name} disabled={readOnly} onInput={(e) => edit({ ...circuit, name: e.currentTarget.value })} />
        </label>
        <label class="circuit-description">
          Description{' '}
          <input
            aria-label="Circuit description"
            value={circuit.description}
            disabled={readOnly}
            onInput={(e) => edit({ ...circuit, description: e.currentTarget.value })}
          />
        </label>
      </div>
      {readOnly && <p class="muted small read-only-note">A built-in circuit can't be changed. Fork it to make a copy of this project's own that you can edit.</p>}
      <div class="circuit-acts">
        {!readOnly && (
          <Act<StoredCircuit>
            label={dirty ? 'Save' : 'Saved'}
            says="Stores the circuit as it is drawn; it need not be free of problems to be saved"
            command="save_circuit"
            primary
            disabled={!dirty}
            args={() => ({ circuit })}
            onDone={(s) => {
              setStored(s);
              setDirty(false);
              changed();
              return [`Saved "${s.name}".`];
            }}
          />
        )}
        <Act<StoredCircuit>
          label="Fork"
          says="A copy of this circuit kept in this project, which you can edit"
          command="fork_circuit"
          args={() => ({ circuitId: circuit.id, projectId })}
          onDone={(copy) => {
            changed();
            go({ view: 'circuits', projectId, circuitId: copy.id });
          }}
        />
        {!readOnly && (
          <Act<null>
            label="Delete"
            says="Removes the circuit from the library; tasks that name it keep naming it"
            command="delete_circuit"
            danger
            confirm={`Delete the circuit "${circuit.name}"?`}
            args={() => ({ circuitId: circuit.id })}
            onDone={() => {
              changed();
              go({ view: 'circuits', projectId, circuitId: null });
            }}
          />
        )}
        {isDefault ? (
          hasOwnDefault && (
            <Act<null>
              label="Go back to the built-in default"
              says="Tasks that name no circuit run the built-in Standard circuit again"
              command="set_default_circuit"
              args={() => ({ projectId, circuitId: null })}
              onDone={() => void changed()}
            />
          )
        ) : (
          <Act<null>
            label="Make it the project's default"
            says="Tasks of this project that name no circuit run this one"
            command="set_default_circuit"
            args={() => ({ projectId, circuitId: circuit.id })}
            onDone={() => void changed()}
          />
        )}
        <Act<Issue[]>
          label="Check as a review"
          says="Whether this circuit can serve as a review circuit, besides its own problems"
          command="validate_review_circuit"
          args={() => ({ circuit })}
          onDone={(found) => (found.length === 0 ? ['It can serve as a review circuit.'] : found.map((i) => i.message))}
        />
      </div>
      <Problems whole={byStep.whole} count={issues.length} />
      {circuit.tree ? (
        <div class="circuit-work">
          <TreeOutline node={circuit.tree} issues={byStep.steps} frame={frame} waiting={waitingIds} marked={changedIds} />
          <div class="circuit-side">{chat}</div>
        </div>
      ) : (
        <div class="circuit-work">
          <CircuitDrawing
            circuit={circuit}
            issues={byStep.steps}
            selected={selected}
            onSelect={setSelected}
            frame={frame}
            waiting={waitingIds}
            waitingFor={waitingFor}
            marked={changedIds}
          />
          <div class="circuit-side">
            {!readOnly && <AddStep onAdd={(kind) => {
              const r = addStep(circuit, kind);
              setSelected(r.stepId);
              edit(r.circuit, true);
            }} />}
            {step ? (
              <StepInspector
                key={step.id}
                circuit={circuit}
                step={step}
                issues={byStep.steps.get(step.id) ?? []}
                readOnly={readOnly}
                edit={edit}
                onRemoved={() => setSelected(null)}
              />
            ) : (
              <p class="muted small">Choose a step in the drawing (Tab to it, then Enter) to see its settings and where its outcomes lead.</p>
            )}
            {chat}
          </div>
        </div>
      )}
      <DryRun
        circuit={circuit}
        onFrame={(f, waiting) => {
          setFrame(f);
          setWaitingIds(waiting);
          setWaitingFor('waiting for its outcome');
        }}
      />
      {!circuit.tree && (
        <TaskRun
          projectId={projectId}
          circuit={circuit}
          onShow={(f, waiting) => {
            setFrame(f);
            setWaitingIds(waiting);
            setWaitingFor('waiting for you');
          }}
        />
      )}
    </section>
  );
}

function Problems({ whole, count }: { whole: Issue[]; count: number }) {
  return (
    <div class="circuit-problems" aria-live="polite">
      {count === 0 ? (
        <p class="small circuit-valid">The program finds nothing wrong with this circuit.</p>
      ) : (
        <p class="small">
          {count} problem{count === 1 ? '' : 's'} found{whole.length < count ? '; those of a step are shown on it' : ''}.
        </p>
      )}
      {whole.length > 0 && (
        <ul class="circuit-issues">
          {whole.map((i, n) => (
            <li key={n} class={i.blocking ? 'refusal' : 'warning'}>
              {i.blocking ? 'Blocks a run: ' : ''}
              {i.message}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function stateWords(state: StepState | undefined, waiting: boolean, waitingFor = 'waiting for its outcome'): string {
  if (!state) return '';
  if (state.status === 'running') return waiting ? waitingFor : 'running';
  if (state.status === 'succeeded') return state.port && portWords(state.port) ? `finished: ${portWords(state.port)}` : 'finished';
  return state.status;
}

function CircuitDrawing({
  circuit,
  issues,
  selected,
  onSelect,
  frame,
  waiting,
  waitingFor,
  marked,
}: {
  circuit: Circuit;
  issues: Map<string, Issue[]>;
  selected: string | null;
  onSelect: (id: string) => void;
  frame: Map<string, StepState> | null;
  waiting: Set<string>;
  waitingFor: string;
  marked: Set<string>;
}) {
  const d = useMemo(() => drawing(circuit), [circuit]);
  const steps = new Map(circuit.steps.map((s) => [s.id, s]));
  return (
    <div class="circuit-canvas">
      {/* Fitted to the box's width, never drawn larger than its own size. */}
      <svg viewBox={`0 0 ${d.width} ${d.height}`} style={{ maxWidth: `${d.width}px` }} role="group" aria-label="The circuit's steps">
        <defs>
          <marker id="circuit-arrow" viewBox="0 0 10 10" refX="9" refY="5" markerUnits="userSpaceOnUse" markerWidth="9" markerHeight="9" orient="auto-start-reverse">
            <path d="M0,0 L10,5 L0,10 z" />
          </marker>
        </defs>
        {d.lines.map((l) => {
          const from = frame?.get(l.from);
          const taken = from?.status === 'succeeded' && from.port === l.port;
          return (
            <g key={l.id} class={`circuit-edge${taken ? ' taken' : ''}`} data-edge-id={l.id}>
              <path d={l.d} marker-end="url(#circuit-arrow)" />
              {l.words && (
                <text x={l.labelX} y={l.labelY}>
                  {l.words}
                </text>
              )}
            </g>
          );
        })}
        {d.nodes.map((n) => {
          const s = steps.get(n.id)!;
          const found = issues.get(n.id) ?? [];
          const blocking = found.some((i) => i.blocking);
          const state = frame?.get(n.id);
          const isWaiting = waiting.has(n.id) && state?.status === 'running';
          const cls = ['circuit-node', `kind-${s.kind.kind}`, selected === n.id ? 'selected' : '', marked.has(n.id) ? 'design-changed' : '', found.length ? (blocking ? 'has-blocking' : 'has-issues') : '', state ? `run-${isWaiting ? 'waiting' : state.status}` : '']
            .filter(Boolean)
            .join(' ');
          return (
            <g
              key={n.id}
              class={cls}
              data-step-id={n.id}
              transform={`translate(${n.x},${n.y})`}
              tabindex={0}
              role="button"
              aria-pressed={selected === n.id}
              aria-label={`${s.name || s.id}, ${kindLabel(s.kind.kind)}${found.length ? `, ${found.length} problem${found.length === 1 ? '' : 's'}` : ''}${state ? `, ${stateWords(state, isWaiting, waitingFor)}` : ''}${marked.has(n.id) ? ', changed by the design agent' : ''}`}
              onClick={() => onSelect(n.id)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  onSelect(n.id);
                }
              }}
            >
              <title>{found.map((i) => i.message).join('\n')}</title>
              <rect width={NODE_WIDTH} height={NODE_HEIGHT} rx="8" />
              <text x="10" y="22" class="node-name">
                {(s.name || s.id).slice(0, 28)}
              </text>
              <text x="10" y="40" class="node-kind">
                {kindLabel(s.kind.kind)}
              </text>
              {(state || found.length > 0) && (
                <text x="10" y="56" class="node-note">
                  {state ? stateWords(state, isWaiting, waitingFor) : `⚠ ${found.length} problem${found.length === 1 ? '' : 's'}`}
                </text>
              )}
            </g>
          );
        })}
      </svg>
    </div>
  );
}

function AddStep({ onAdd }: { onAdd: (kind: string) => void }) {
  const [kind, setKind] = useState('agent_session');
  return (
    <div class="add-step" role="group" aria-label="Add a step">
      <select aria-label="Kind of step" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
        {STEP_KINDS.map((k) => (
          <option key={k.kind} value={k.kind}>
            {k.label}
          </option>
        ))}
      </select>{' '}
      <button onClick={() => onAdd(kind)}>Add a step</button>
    </div>
  );
}

// The settings of a kind a person edits here, as text fields by key; the rest stay as they are.
const TEXT_FIELDS: Record<string, { key: string; label: string; long?: boolean }[]> = {
  agent_session: [{ key: 'prompt', label: 'Prompt', long: true }],
  agent_eval: [{ key: 'prompt', label: 'Prompt', long: true }],
  ask_agent: [{ key: 'prompt', label: 'Prompt', long: true }],
  propose_tasks: [{ key: 'prompt', label: 'Prompt', long: true }],
  create_task: [
    { key: 'title', label: 'Title' },
    { key: 'description', label: 'Description', long: true },
  ],
  wait_for_user: [
    { key: 'title', label: 'Question' },
    { key: 'body', label: 'Details', long: true },
  ],
  notify: [{ key: 'message', label: 'Message' }],
  set_state: [{ key: 'reason', label: 'Reason' }],
  file_proposal: [{ key: 'from', label: 'Proposal of step' }],
  start_task: [{ key: 'task', label: 'Task' }],
};

const TASK_STATES = ['backlog', 'todo', 'in_progress', 'in_review', 'changes_requested', 'needs_attention', 'done', 'canceled'];

function StepInspector({
  circuit,
  step,
  issues,
  readOnly,
  edit,
  onRemoved,
}: {
  circuit: Circuit;
  step: GraphStep;
  issues: Issue[];
  readOnly: boolean;
  edit: (c: Circuit, reshape?: boolean) => void;
  onRemoved: () => void;
}) {
  const others = circuit.steps.filter((s) => s.id !== step.id);
  const kind = step.kind as Record<string, unknown>;
  const setKind = (change: Record<string, unknown>) => edit(updateStep(circuit, step.id, { kind: change }));
  return (
    <div class="step-inspector" aria-label={`Step ${step.name || step.id}`} data-step-id={step.id}>
      <h3>
        {step.name || step.id} <span class="muted small">{kindLabel(step.kind.kind)}</span>
      </h3>
      {issues.length > 0 && (
        <ul class="step-issues">
          {issues.map((i, n) => (
            <li key={n} class={i.blocking ? 'refusal' : 'warning'}>
              {i.blocking ? 'Blocks a run: ' : ''}
              {i.message}
            </li>
          ))}
        </ul>
      )}
      <label>
        Name <input aria-label="Step name" value={step.name} disabled={readOnly} onInput={(e) => edit(updateStep(circuit, step.id, { name: e.currentTarget.value }))} />
      </label>
      {(TEXT_FIELDS[step.kind.kind] ?? []).map((f) => {
        const value = typeof kind[f.key] === 'string' ? (kind[f.key] as string) : '';
        const set = (v: string) => setKind({ [f.key]: v === '' && kind[f.key] === null ? null : v });
        return (
          <label key={f.key} class="step-field">
            {f.label}{' '}
            {f.long ? (
              <textarea aria-label={f.label} value={value} disabled={readOnly} onInput={(e) => set(e.currentTarget.value)} />
            ) : (
              <input aria-label={f.label} value={value} disabled={readOnly} onInput={(e) => set(e.currentTarget.value)} />
            )}
          </label>
        );
      })}
      {step.kind.kind === 'set_state' && (
        <label class="step-field">
          State{' '}
          <select aria-label="State" value={String(kind.state)} disabled={readOnly} onChange={(e) => setKind({ state: e.currentTarget.value })}>
            {TASK_STATES.map((s) => (
              <option key={s} value={s}>
                {s.replace(/_/g, ' ')}
              </option>
            ))}
          </select>
        </label>
      )}
      {step.kind.kind === 'end' && (
        <label class="step-field">
          Outcome{' '}
          <select aria-label="Outcome" value={String(kind.outcome)} disabled={readOnly} onChange={(e) => setKind({ outcome: e.currentTarget.value })}>
            <option value="success">success</option>
            <option value="failure">failure</option>
          </select>
        </label>
      )}
      <label class="step-field">
        Runs when{' '}
        <select
          aria-label="Runs when"
          value={step.join}
          disabled={readOnly}
          onChange={(e) => edit(updateStep(circuit, step.id, { join: e.currentTarget.value as 'all' | 'any' }))}
        >
          <option value="all">every line into it has arrived</option>
          <option value="any">the first line into it arrives</option>
        </select>
      </label>
      <h4>Where its outcomes lead</h4>
      {portsOf(step.kind).length === 0 && <p class="muted small">An end step has no outcome to lead anywhere.</p>}
      <ul class="step-ports">
        {portsOf(step.kind).map((port) => {
          const edges = circuit.edges.filter((e) => e.from === step.id && e.port === port);
          return (
            <li key={port} data-port={port}>
              <strong>{port}</strong>
              {edges.length === 0 && <span class="muted small"> leads nowhere: the run stops there</span>}
              {edges.map((e) => (
                <span key={e.id} class="edge-target">
                  {' '}→{' '}
                  <select
                    aria-label={`${port} leads to`}
                    value={e.to}
                    disabled={readOnly}
                    onChange={(ev) => edit(changeEdge(circuit, e.id, ev.currentTarget.value || null), true)}
                  >
                    <option value="">nowhere (remove this line)</option>
                    {others.map((s) => (
                      <option key={s.id} value={s.id}>
                        {s.name || s.id}
                      </option>
                    ))}
                    {!others.some((s) => s.id === e.to) && <option value={e.to}>{e.to} (no such step)</option>}
                  </select>
                </span>
              ))}
              {!readOnly && (
                <select
                  aria-label={`Add a line from ${port}`}
                  value=""
                  onChange={(ev) => {
                    const to = ev.currentTarget.value;
                    if (to) edit(addEdge(circuit, step.id, port, to), true);
                  }}
                >
                  <option value="">add a line to…</option>
                  {others.map((s) => (
                    <option key={s.id} value={s.id}>
                      {s.name || s.id}
                    </option>
                  ))}
                </select>
              )}
            </li>
          );
        })}
      </ul>
      {!readOnly && (
        <button
          class="danger"
          onClick={() => {
            edit(removeStep(circuit, step.id), true);
            onRemoved();
          }}
        >
          Remove this step
        </button>
      )}
    </div>
  );
}

function TreeOutline({
  node,
  issues,
  frame,
  waiting,
  marked,
}: {
  node: TreeNode;
  issues: Map<string, Issue[]>;
  frame: Map<string, StepState> | null;
  waiting: Set<string>;
  marked: Set<string>;
}) {
  const found = issues.get(node.id) ?? [];
  const state = frame?.get(node.id);
  const isWaiting = waiting.has(node.id) && state?.status === 'running';
  const parts: [string, TreeNode[]][] = [
    ['', node.children ?? []],
    ['Before retrying', node.beforeRetrying ? [node.beforeRetrying] : []],
    ['On failure', node.onFailure ? [node.onFailure] : []],
  ];
  return (
    <div class={`tree-node${marked.has(node.id) ? ' design-changed' : ''}`} data-step-id={node.id}>
      <span class="tree-name">{node.name || node.id}</span> <span class="muted small">{kindLabel(node.kind)}</span>
      {marked.has(node.id) && <span class="small design-mark"> changed by the design agent</span>}
      {state && <span class={`small run-${isWaiting ? 'waiting' : state.status}`}> {stateWords(state, isWaiting)}</span>}
      {found.map((i, n) => (
        <p key={n} class={`small ${i.blocking ? 'refusal' : 'warning'}`}>
          {i.message}
        </p>
      ))}
      {parts.map(([title, kids]) =>
        kids.length === 0 ? null : (
          <div key={title} class="tree-children">
            {title && <p class="small muted">{title}</p>}
            {kids.map((k) => (
              <TreeOutline key={k.id} node={k} issues={issues} frame={frame} waiting={waiting} marked={marked} />
            ))}
          </div>
        ),
      )}
    </div>
  );
}

/**
 * The design chat: each message is one turn of the design agent on the circuit as it is on view,
 * unsaved edits included. Its drafts arrive on the drawing (see the editor); the reply streams in
 * here and the transcript is the program's, read again when the turn ends.
 */
function DesignChat({
  circuit,
  marked,
  onSend,
}: {
  circuit: Circuit;
  marked: { changed: Set<string>; removed: number } | null;
  onSend: () => void;
}) {
  const id = circuit.id;
  const [messages, setMessages] = useState<DesignMessage[] | null>(null);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [live, setLive] = useState<string | null>(null);
  const [tool, setTool] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const load = () =>
    void tryInvoke<DesignMessage[]>('circuit_design_transcript', { circuitId: id }).then((r) => {
      if ('error' in r) setNote(r.error);
      else setMessages(r.value);
    });
  useEffect(() => {
    load();
    const offs = [
      listen<{ circuitId: string; data: string }>('circuit://output', (p) => {
        if (p?.circuitId === id) setLive((t) => (t ?? '') + p.data);
      }),
      listen<{ circuitId: string; tool: string }>('circuit://status', (p) => {
        if (p?.circuitId === id) setTool(p.tool);
      }),
      listen<{ circuitId: string; stopped: boolean; error?: string }>('circuit://done', (p) => {
        if (p?.circuitId !== id) return;
        setBusy(false);
        setLive(null);
        setTool(null);
        if (p.error) setNote(p.error);
        load();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [id]);
  const send = async (e: Event) => {
    e.preventDefault();
    const message = text.trim();
    if (!message || busy) return;
    setNote(null);
    setBusy(true);
    onSend();
    const r = await tryInvoke<null>('circuit_design_message', { circuit, message });
    if ('error' in r) {
      setBusy(false);
      setNote(r.error);
    } else {
      setText('');
    }
    load();
  };
  const clear = async () => {
    const r = await tryInvoke<null>('circuit_design_clear', { circuitId: id });
    if ('error' in r) setNote(r.error);
    else setMessages([]);
  };
  const changed = marked ? marked.changed.size : 0;
  return (
    <section class="design-chat" aria-label="Design chat">
      <h3>Design with an agent</h3>
      <p class="muted small">
        Say what the circuit should do; the agent changes the circuit on view. Its changes are not saved until you press Save.
      </p>
      <ol class="design-transcript" aria-live="polite">
        {(messages ?? []).map((m, n) => (
          <li key={n} class={`design-message role-${m.role}`}>
            <span class="small muted">{m.role === 'user' ? 'You' : 'Agent'}</span>
            <p>{m.text || (m.stopped ? '(stopped)' : '')}</p>
          </li>
        ))}
        {live !== null && (
          <li class="design-message role-assistant live">
            <span class="small muted">Agent</span>
            <p>{live}</p>
          </li>
        )}
      </ol>
      {busy && <p class="small muted design-busy">{tool ? `The agent is using ${tool}…` : 'The agent is working…'}</p>}
      {marked && (changed > 0 || marked.removed > 0) && (
        <p class="small design-changes" role="status">
          The agent's draft changed {changed} step{changed === 1 ? '' : 's'}
          {marked.removed > 0 ? ` and removed ${marked.removed}` : ''}; the changed ones are marked in the drawing.
        </p>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      <form onSubmit={(e) => void send(e)}>
        <textarea aria-label="Message to the design agent" value={text} rows={3} onInput={(e) => setText(e.currentTarget.value)} />
        <div class="design-acts">
          <button type="submit" disabled={busy || !text.trim()}>
            Send
          </button>{' '}
          {(messages?.length ?? 0) > 0 && (
            <button type="button" onClick={() => void clear()} disabled={busy}>
              Start a new conversation
            </button>
          )}
        </div>
      </form>
    </section>
  );
}

/**
 * The dry run: the person answers for each step that waits how it finishes, the program plays the
 * moves through its engines, and every moment can be shown on the drawing.
 */
function DryRun({ circuit, onFrame }: { circuit: Circuit; onFrame: (f: Map<string, StepState> | null, waiting: Set<string>) => void }) {
  const [script, setScript] = useState<SimAction[] | null>(null);
  const [sim, setSim] = useState<Simulation | null>(null);
  const [at, setAt] = useState(0);
  const [note, setNote] = useState<string | null>(null);
  const frames = useMemo(() => (sim ? dryRunFrames(sim) : []), [sim]);
  const play = async (moves: SimAction[]) => {
    const r = await tryInvoke<Simulation>('simulate_circuit', { circuit, script: moves });
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    setNote(null);
    setScript(moves);
    setSim(r.value);
    setAt(r.value.moments.length - 1);
  };
  const waiting = new Set(sim?.waiting.map((w) => w.stepId) ?? []);
  const last = sim ? at === sim.moments.length - 1 : false;
  useEffect(() => onFrame(frames[at] ?? null, last ? waiting : new Set()), [frames, at]);
  // The circuit changed under the dry run: its moments no longer hold.
  useEffect(() => {
    setSim(null);
    setScript(null);
    onFrame(null, new Set());
  }, [circuit.steps, circuit.edges, circuit.tree]);
  const name = (id: string) => circuit.steps.find((s) => s.id === id)?.name || id;
  return (
    <section class="dry-run" aria-label="Dry run">
      <h3>Dry run</h3>
      <p class="muted small">Plays the circuit without agents, worktrees or tasks: you say how each step finishes and see where the run goes.</p>
      <div class="act-row">
        <button onClick={() => void play([])}>{sim ? 'Start over' : 'Run it dry'}</button>
        {sim && sim.moments[sim.moments.length - 1]?.status === 'running' && <button onClick={() => void play([...(script ?? []), { action: 'cancel' }])}>Cancel the run</button>}
      </div>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {sim?.refused && (
        <p class="refusal" role="alert">
          Move {sim.refused.index + 1} was refused: {sim.refused.message}
        </p>
      )}
      {sim && (
        <>
          <ol class="dry-moments">
            {sim.moments.map((m, i) => (
              <li key={i} class={i === at ? 'current' : ''}>
                <button class="link" aria-current={i === at ? 'step' : undefined} onClick={() => setAt(i)}>
                  {momentWords(m, circuit)}
                </button>
              </li>
            ))}
          </ol>
          <div class="act-row">
            <button disabled={at === 0} onClick={() => setAt(at - 1)}>
              Previous moment
            </button>
            <button disabled={last} onClick={() => setAt(at + 1)}>
              Next moment
            </button>
          </div>
          {last && sim.waiting.length > 0 && (
            <div class="dry-waiting" role="group" aria-label="How the waiting steps finish">
              {sim.waiting.map((w) => (
                <p key={w.stepRunId} data-step-id={w.stepId}>
                  "{name(w.stepId)}" finishes on{' '}
                  {w.ports.map((p) => (
                    <button key={p} class={p === w.suggested ? 'primary' : ''} onClick={() => void play([...(script ?? []), { action: 'finish', stepId: w.stepId, port: p }])}>
                      {p}
                    </button>
                  ))}
                </p>
              ))}
            </div>
          )}
          {last && sim.waiting.length === 0 && sim.moments[sim.moments.length - 1]?.status === 'running' && (
            <p class="muted small">No step waits for a move, yet the run has not ended: it is stuck where an outcome leads nowhere.</p>
          )}
        </>
      )}
    </section>
  );
}

interface TaskWithRun {
  id: string;
  number: number;
  title: string;
  run?: { circuitId: string; status: string; steps: RunStep[] } | null;
}

/** A task of the project that ran on this circuit, its run drawn on the picture and kept current. */
function TaskRun({ projectId, circuit, onShow }: { projectId: string; circuit: Circuit; onShow: (f: Map<string, StepState> | null, waiting: Set<string>) => void }) {
  const [tasks, setTasks] = useState<TaskWithRun[] | null>(null);
  const label = useProjectLabel(projectId);
  const [chosen, setChosen] = useState('');
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<TaskWithRun[]>('list_tasks', { projectId }).then((r) => {
      if ('error' in r) setNote(r.error);
      else setTasks(r.value.filter((t) => t.run?.circuitId === circuit.id));
    });
  }, [projectId, circuit.id]);
  useEffect(() => {
    if (!chosen) return;
    const load = () =>
      void tryInvoke<TaskWithRun>('get_task', { projectId, taskId: chosen }).then((r) => {
        if ('error' in r) {
          setNote(r.error);
          return;
        }
        setNote(null);
        const shown = r.value.run ? runStates(r.value.run, circuit) : null;
        onShow(shown?.states ?? null, shown?.waiting ?? new Set());
      });
    load();
    const again = coalesced(load);
    const off = listen<{ projectId: string; taskId: string }>('task://updated', (p) => {
      if (p?.projectId === projectId && p.taskId === chosen) again.request();
    });
    return () => {
      off();
      again.cancel();
    };
  }, [chosen]);
  if (tasks !== null && tasks.length === 0 && !note) return <p class="muted small task-run-none">No task of this project has run on this circuit yet.</p>;
  return (
    <div class="task-run" role="group" aria-label="A task's run on this circuit">
      <label>
        Show the run of{' '}
        <select aria-label="Task whose run is shown" value={chosen} onChange={(e) => {
            setChosen(e.currentTarget.value);
            if (!e.currentTarget.value) onShow(null, new Set());
          }}
        >
          <option value="">no task</option>
          {(tasks ?? []).map((t) => (
            <option key={t.id} value={t.id}>
              {nameOf(label, t.number)} {t.title} ({t.run?.status})
            </option>
          ))}
        </select>
      </label>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
    </div>
  );
}
