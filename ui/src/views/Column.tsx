import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { menuKeys, usePopup } from '../popups';
import { STATE_NAMES, TASK_STATES, type Label, type Task, type TaskState } from '../types';
import { labelKey, numberTitle, taskName, today } from '../util';
import { stoppedAtAgent } from '../runModel';
import { waitShown } from '../waitModel';

// Cards have one fixed height, so a column renders only the cards in view however long it is.
export const ROW = 100;
const OVERSCAN = 4;
const DRAG_TYPE = 'application/x-calvorine-task';
const MENU_WIDTH = 190;
const MENU_ITEM = 30;

interface Props {
  state: TaskState;
  tasks: Task[];
  projectKey: string;
  labelColours: Map<string, Label>;
  /** Task names by id, to say what a card waits on. */
  nameOf: (taskId: string) => string | null;
  /** A card to bring into view and mark (a task just added). */
  marked: string | null;
  onMove: (taskId: string, state: TaskState) => void;
  onOpen: (taskId: string) => void;
}

interface OpenMenu {
  taskId: string;
  top: number;
  left: number;
}

export function Column({ state, tasks, projectKey, labelColours, nameOf, marked, onMove, onOpen }: Props) {
  const body = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(800);
  const [over, setOver] = useState(false);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const menuButton = useRef<HTMLElement | null>(null);

  const closeMenu = () => {
    setMenu(null);
    menuButton.current?.focus();
  };
  usePopup(menu !== null, closeMenu, { outside: menuRef, alsoInside: menuButton });
  // The menu sits where its button was; a resize moves the button, so the menu closes.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('resize', close);
    return () => window.removeEventListener('resize', close);
  }, [menu !== null]);
  useLayoutEffect(() => {
    if (menu) menuRef.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
  }, [menu?.taskId]);

  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    setHeight(el.clientHeight);
    return () => ro.disconnect();
  }, []);

  // A marked card is scrolled into the middle of the column when it is out of view.
  const markedIndex = marked ? tasks.findIndex((t) => t.id === marked) : -1;
  useLayoutEffect(() => {
    const el = body.current;
    if (!el || markedIndex < 0) return;
    const top = markedIndex * ROW;
    if (top < el.scrollTop || top + ROW > el.scrollTop + el.clientHeight) {
      el.scrollTop = Math.max(0, top - el.clientHeight / 2 + ROW / 2);
      setScrollTop(el.scrollTop);
    }
  }, [marked, markedIndex]);

  const frame = useRef(0);
  const onScroll = () => {
    if (menu) setMenu(null);
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (body.current) setScrollTop(body.current.scrollTop);
    });
  };

  const openMenu = (taskId: string, button: HTMLElement) => {
    if (menu?.taskId === taskId) {
      setMenu(null);
      return;
    }
    menuButton.current = button;
    const r = button.getBoundingClientRect();
    const h = (TASK_STATES.length - 1) * MENU_ITEM + 8;
    // Beside the button, to its left, so the menu buttons of the cards below stay free; from the
    // button's top down when it fits, else up from its bottom; never off the window's edges.
    const top = r.top + h <= window.innerHeight - 4 ? r.top : Math.max(4, r.bottom - h);
    const beside = r.left - 4 - MENU_WIDTH;
    const left = beside >= 4 ? beside : Math.min(r.right + 4, window.innerWidth - MENU_WIDTH - 4);
    setMenu({ taskId, top, left });
  };

  const first = Math.max(0, Math.floor(scrollTop / ROW) - OVERSCAN);
  const last = Math.min(tasks.length, Math.ceil((scrollTop + height) / ROW) + OVERSCAN);
  const due = today();
  const empty = tasks.length === 0;

  return (
    <section
      class={'column' + (over ? ' drop-target' : '') + (empty && !over ? ' collapsed' : '')}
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
        <span class="column-name">{STATE_NAMES[state]}</span>
        <span class="count">{tasks.length}</span>
      </header>
      <div class="column-body" ref={body} onScroll={onScroll}>
        <div class="column-spacer" style={{ height: `${tasks.length * ROW}px` }}>
          {tasks.slice(first, last).map((t, i) => {
            const waits = t.blockedBy ?? [];
            const waitNames = waits.map((id) => nameOf(id) ?? 'another task');
            return (
              <article
                key={t.id}
                class={'card' + (t.id === marked ? ' marked' : '') + (waits.length ? ' blocked' : '')}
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
                  <span class="task-number" title={numberTitle(t) ?? undefined}>
                    {taskName(projectKey, t)}
                  </span>
                  {t.priority !== 'none' && <span class={`priority priority-${t.priority}`}>{t.priority}</span>}
                  {t.dueDate && <span class={'due' + (t.dueDate < due && t.state !== 'done' ? ' overdue' : '')}>{t.dueDate}</span>}
                  <button
                    class="icon card-menu-button"
                    title="Move to…"
                    aria-label="Move to…"
                    aria-haspopup="menu"
                    aria-expanded={menu?.taskId === t.id}
                    onClick={(e) => {
                      e.stopPropagation();
                      openMenu(t.id, e.currentTarget);
                    }}
                  >
                    ⋯
                  </button>
                </div>
                <div class="card-title">{t.title}</div>
                <div class="card-foot">
                  {stoppedAtAgent(t.run, t.session) && (
                    <span class="badge agent-stopped" title="The agent's session stopped and nobody works on this task: open it to resume the agent or cancel the task">
                      stopped
                    </span>
                  )}
                  {(() => {
                    const w = waitShown(t.session);
                    if (!w) return null;
                    return (
                      <span class={'badge agent-waits' + (w.attention ? ' attention' : '')} title={[w.line, w.detail, w.answer].filter(Boolean).join(' — ')}>
                        {w.attention ? 'needs you' : 'waits for you'}
                      </span>
                    );
                  })()}
                  {waits.length > 0 && (
                    <span class="badge waits" title={`Waits on ${waitNames.join(', ')}`}>
                      waits on {waitNames.length <= 2 ? waitNames.join(', ') : `${waitNames.length} tasks`}
                    </span>
                  )}
                  {t.childCount > 0 && (
                    <span class="badge children" title={`${t.childCount} sub-task${t.childCount === 1 ? '' : 's'}`}>
                      {t.childCount} sub-task{t.childCount === 1 ? '' : 's'}
                    </span>
                  )}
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
              </article>
            );
          })}
        </div>
      </div>
      {menu && (
        <div
          class="menu move-menu"
          role="menu"
          aria-label="Move to"
          ref={menuRef}
          style={{ top: `${menu.top}px`, left: `${menu.left}px`, width: `${MENU_WIDTH}px` }}
          onKeyDown={(e) => menuKeys(e, menuRef.current)}
          onClick={(e) => e.stopPropagation()}
        >
          {TASK_STATES.filter((s) => s !== state).map((s) => (
            <button
              key={s}
              role="menuitem"
              onClick={() => {
                const id = menu.taskId;
                setMenu(null);
                onMove(id, s);
              }}
            >
              {STATE_NAMES[s]}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
