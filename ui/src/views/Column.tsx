import { useEffect, useRef, useState } from 'preact/hooks';
import { STATE_NAMES, TASK_STATES, type Label, type Task, type TaskState } from '../types';
import { labelKey, taskName, today } from '../util';

// Cards have one fixed height, so a column renders only the cards in view however long it is.
const ROW = 100;
const OVERSCAN = 4;
const DRAG_TYPE = 'application/x-calvorine-task';

interface Props {
  state: TaskState;
  tasks: Task[];
  projectKey: string;
  labelColours: Map<string, Label>;
  onMove: (taskId: string, state: TaskState) => void;
  onOpen: (taskId: string) => void;
}

export function Column({ state, tasks, projectKey, labelColours, onMove, onOpen }: Props) {
  const body = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(800);
  const [over, setOver] = useState(false);
  const [menuFor, setMenuFor] = useState<string | null>(null);

  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    setHeight(el.clientHeight);
    return () => ro.disconnect();
  }, []);

  const frame = useRef(0);
  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (body.current) setScrollTop(body.current.scrollTop);
    });
  };

  const first = Math.max(0, Math.floor(scrollTop / ROW) - OVERSCAN);
  const last = Math.min(tasks.length, Math.ceil((scrollTop + height) / ROW) + OVERSCAN);
  const due = today();

  return (
    <section
      class={'column' + (over ? ' drop-target' : '')}
      data-state={state}
      aria-label={STATE_NAMES[state]}
      onDragOver={(e) => {
        if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        setOver(false);
        const id = e.dataTransfer?.getData(DRAG_TYPE);
        if (!id) return;
        e.preventDefault();
        onMove(id, state);
      }}
    >
      <header class="column-header">
        <span>{STATE_NAMES[state]}</span>
        <span class="count">{tasks.length}</span>
      </header>
      <div class="column-body" ref={body} onScroll={onScroll}>
        <div class="column-spacer" style={{ height: `${tasks.length * ROW}px` }}>
          {tasks.slice(first, last).map((t, i) => (
            <article
              key={t.id}
              class="card"
              data-task-id={t.id}
              style={{ top: `${(first + i) * ROW}px` }}
              draggable
              tabIndex={0}
              onDragStart={(e) => {
                e.dataTransfer?.setData(DRAG_TYPE, t.id);
                if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
              }}
              onClick={() => onOpen(t.id)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && e.target === e.currentTarget) onOpen(t.id);
              }}
            >
              <div class="card-top">
                <span class="task-number">{taskName(projectKey, t)}</span>
                {t.priority !== 'none' && <span class={`priority priority-${t.priority}`}>{t.priority}</span>}
                {t.dueDate && <span class={'due' + (t.dueDate < due && t.state !== 'done' ? ' overdue' : '')}>{t.dueDate}</span>}
                <button
                  class="icon card-menu-button"
                  title="Move to…"
                  aria-label="Move to…"
                  onClick={(e) => {
                    e.stopPropagation();
                    setMenuFor(menuFor === t.id ? null : t.id);
                  }}
                >
                  ⋯
                </button>
              </div>
              <div class="card-title">{t.title}</div>
              <div class="card-labels">
                {t.labels.map((l) => {
                  const colour = labelColours.get(labelKey(l))?.color;
                  return (
                    <span key={l} class="chip" style={colour ? { borderColor: colour } : undefined}>
                      {colour && <span class="dot" style={{ background: colour }} />}
                      {l}
                    </span>
                  );
                })}
              </div>
              {menuFor === t.id && (
                <div class="menu" role="menu" onClick={(e) => e.stopPropagation()}>
                  {TASK_STATES.filter((s) => s !== state).map((s) => (
                    <button
                      key={s}
                      role="menuitem"
                      onClick={() => {
                        setMenuFor(null);
                        onMove(t.id, s);
                      }}
                    >
                      {STATE_NAMES[s]}
                    </button>
                  ))}
                </div>
              )}
            </article>
          ))}
        </div>
      </div>
    </section>
  );
}
