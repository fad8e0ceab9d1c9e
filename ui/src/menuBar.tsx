// The application menu drawn at the top of the page: the program's menu model, its items carried
// out through the shell or in the page, and the accelerators while the page has the focus.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { attempt, failures } from './errors';
import { fetchMenu, openWindow, triggerMenuItem, triggerSystemItem } from './ipc';
import { menuKeys } from './popups';
import { type MenuAction, type MenuNode, acceleratorText, actionOf, editCommand, entryForKey, isSeparator, parseMenu } from './menu';

const mac = /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

async function pasteText() {
  let text: string;
  try {
    text = await navigator.clipboard.readText();
  } catch (e) {
    throw new Error(`the browser did not let the page read the clipboard (${String(e)})`);
  }
  document.execCommand('insertText', false, text);
}

async function toggleFullscreen() {
  if (document.fullscreenElement) await document.exitFullscreen();
  else await document.documentElement.requestFullscreen();
}

/**
 * A new window of the application, opened by this page within the person's press as the runner's
 * and the terminal's are: the program's own opening only prints an address when no display shows it.
 */
async function openNewWindow() {
  const label = `window-${Date.now().toString(36)}${Math.floor(Math.random() * 1296).toString(36)}`;
  const child = await openWindow('', label);
  if (!child) throw new Error('the browser kept the new window from opening: allow pop-ups for this page, then press again');
  child.focus();
}

function run(action: MenuAction) {
  switch (action.kind) {
    case 'program':
      if (action.id === 'new-window') {
        void attempt(openNewWindow());
        return;
      }
      void attempt(triggerMenuItem(action.id));
      return;
    case 'shell':
      void attempt(triggerSystemItem(action.role));
      return;
    case 'page': {
      if (action.role === 'fullscreen') {
        void attempt(toggleFullscreen());
        return;
      }
      if (action.role === 'paste') {
        void attempt(pasteText());
        return;
      }
      const command = editCommand(action.role);
      if (command && !document.execCommand(command)) failures.report(new Error(`the browser refused to ${command} here`));
    }
  }
}

function Entries({ nodes, choose }: { nodes: MenuNode[]; choose: (a: MenuAction) => void }) {
  return (
    <>
      {nodes.map((n, i) => {
        if (isSeparator(n)) return <div key={i} class="menubar-separator" role="separator" />;
        if (n.kind === 'submenu') {
          return (
            <div key={i} class="menubar-group" role="group" aria-label={n.label}>
              <div class="menubar-group-title">{n.label}</div>
              <Entries nodes={n.children} choose={choose} />
            </div>
          );
        }
        const action = actionOf(n);
        return (
          <button
            key={i}
            type="button"
            class="menubar-item"
            role="menuitem"
            data-menu-id={n.id}
            disabled={!action}
            onClick={() => action && choose(action)}
          >
            <span class="menubar-label">{n.label}</span>
            {n.accelerator && <span class="menubar-accel">{acceleratorText(n.accelerator, mac)}</span>}
          </button>
        );
      })}
    </>
  );
}

export function MenuBar() {
  const [menu, setMenu] = useState<MenuNode[]>([]);
  const [open, setOpen] = useState<number | null>(null);
  const bar = useRef<HTMLElement>(null);
  // The key handler is installed once; it reads the current menu and open state from here.
  const current = useRef({ menu, open });
  current.current = { menu, open };

  useEffect(() => {
    fetchMenu().then(
      (v) => setMenu(parseMenu(v)),
      (e) => failures.report(e),
    );
  }, []);

  const choose = (action: MenuAction) => {
    setOpen(null);
    run(action);
  };

  // Keyboard: a title opens its menu with Enter, Space or the down arrow and puts the focus on the
  // first item; arrows move within a menu and, left and right, to the next menu.
  const focusFirst = useRef(false);
  const titleAt = (i: number) => bar.current?.querySelectorAll<HTMLElement>('.menubar-title')[i] ?? null;
  useLayoutEffect(() => {
    if (open === null || !focusFirst.current) return;
    focusFirst.current = false;
    bar.current?.querySelector<HTMLElement>('.menubar-popup [role=menuitem]:not(:disabled)')?.focus();
  }, [open]);
  const submenus = () => menu.map((e, i) => (e.kind === 'submenu' && e.enabled ? i : -1)).filter((i) => i >= 0);
  const step = (from: number, by: number) => {
    const list = submenus();
    const at = list.indexOf(from);
    return list[(at + by + list.length) % list.length];
  };
  const openByKey = (i: number) => {
    focusFirst.current = true;
    setOpen(i);
  };
  const onTitleKey = (e: KeyboardEvent, i: number) => {
    if (e.key === 'ArrowDown' || e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      openByKey(i);
    } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      e.preventDefault();
      titleAt(step(i, e.key === 'ArrowRight' ? 1 : -1))?.focus();
    }
  };
  const onPopupKey = (e: KeyboardEvent, i: number) => {
    if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      e.preventDefault();
      openByKey(step(i, e.key === 'ArrowRight' ? 1 : -1));
      return;
    }
    menuKeys(e, e.currentTarget as HTMLElement);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && current.current.open !== null) {
        // Closing the menu is all this Escape does; the views below do not see it. The focus goes
        // back to the menu's title when it was in the menu.
        e.preventDefault();
        e.stopPropagation();
        const inMenu = bar.current?.contains(document.activeElement);
        const title = bar.current?.querySelectorAll<HTMLElement>('.menubar-title')[current.current.open];
        setOpen(null);
        if (inMenu) title?.focus();
        return;
      }
      // F10 puts the focus on the bar, as desktop menus do.
      if (e.key === 'F10' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && current.current.menu.length > 0) {
        e.preventDefault();
        bar.current?.querySelector<HTMLElement>('.menubar-title:not(:disabled)')?.focus();
        return;
      }
      if (e.isComposing) return;
      const hit = entryForKey(current.current.menu, e, mac);
      const action = hit && actionOf(hit);
      if (!action) return;
      e.preventDefault();
      e.stopPropagation();
      choose(action);
    };
    // A press anywhere but on the bar closes an open menu.
    const onDown = (e: MouseEvent) => {
      if (current.current.open !== null && !bar.current?.contains(e.target as Node)) setOpen(null);
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onDown, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onDown, true);
    };
  }, []);

  if (menu.length === 0) return null;
  return (
    // Pressing on the bar must not take the focus or the selection from the field the edit
    // items work on.
    <nav class="menubar" role="menubar" aria-label="Application menu" ref={bar} onMouseDown={(e) => e.preventDefault()}>
      {menu.map((entry, i) => {
        if (entry.kind !== 'submenu') {
          if (isSeparator(entry)) return null;
          const action = actionOf(entry);
          return (
            <button key={i} type="button" class="menubar-title" role="menuitem" data-menu-id={entry.id} disabled={!action} onClick={() => action && choose(action)}>
              {entry.label}
            </button>
          );
        }
        return (
          <div key={i} class="menubar-entry">
            <button
              type="button"
              class={i === 0 ? 'menubar-title menubar-app' : 'menubar-title'}
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={open === i}
              disabled={!entry.enabled}
              onClick={() => setOpen(open === i ? null : i)}
              onKeyDown={(e) => onTitleKey(e, i)}
              onMouseEnter={() => open !== null && open !== i && setOpen(i)}
            >
              {entry.label}
            </button>
            {open === i && (
              <div class="menubar-popup" role="menu" aria-label={entry.label} onKeyDown={(e) => onPopupKey(e, i)}>
                <Entries nodes={entry.children} choose={choose} />
              </div>
            )}
          </div>
        );
      })}
    </nav>
  );
}
