// Every popup of the page (menus, the label manager, the graph, the task panel) closes on Escape,
// the one opened last first; menus also close on a press outside them and move with the arrow keys.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

interface Entry {
  close: () => void;
  /** Whether Escape in a text field closes it too (fields use Escape to drop their own draft). */
  fromFields: boolean;
}

const stack: Entry[] = [];
let installed = false;

function inField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

function install() {
  if (installed) return;
  installed = true;
  // Bubbling phase: a field's own Escape, or the menu bar's, runs first and may claim the key.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || stack.length === 0) return;
    const top = stack[stack.length - 1];
    if (!top.fromFields && inField(e.target)) return;
    e.preventDefault();
    top.close();
  });
}

/** While `open`, Escape calls `close` (unless a popup opened later is still there). */
export function usePopup(
  open: boolean,
  close: () => void,
  options: { fromFields?: boolean; outside?: RefObject<HTMLElement>; alsoInside?: RefObject<HTMLElement | null> } = {},
) {
  const latest = useRef(close);
  latest.current = close;
  // A layout effect: registered as the popup appears, not a frame later (a page in the
  // background gets no frames), so an Escape pressed at once finds it.
  useLayoutEffect(() => {
    if (!open) return;
    install();
    const entry: Entry = { close: () => latest.current(), fromFields: options.fromFields ?? false };
    stack.push(entry);
    const outside = options.outside;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      // The button that opened a menu toggles it itself; a press on it is not "elsewhere".
      if (outside?.current && !outside.current.contains(t) && !options.alsoInside?.current?.contains(t)) latest.current();
    };
    if (outside) document.addEventListener('mousedown', onDown, true);
    return () => {
      const i = stack.indexOf(entry);
      if (i >= 0) stack.splice(i, 1);
      if (outside) document.removeEventListener('mousedown', onDown, true);
    };
  }, [open]);
}

/** Arrow keys, Home and End move the focus among a menu's enabled items. */
export function menuKeys(e: KeyboardEvent, menu: HTMLElement | null) {
  if (!menu) return;
  const items = [...menu.querySelectorAll<HTMLElement>('[role=menuitem]:not(:disabled)')];
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (e.key) {
    case 'ArrowDown':
      next = at < 0 ? 0 : (at + 1) % items.length;
      break;
    case 'ArrowUp':
      next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = items.length - 1;
      break;
    default:
      return;
  }
  e.preventDefault();
  items[next].focus();
}
