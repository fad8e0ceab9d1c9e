// The application menu as the page sees it: the program's menu model, what this page can do with
// each entry, and the keyboard accelerators. Pure functions; the menu bar component uses them.

export interface MenuNode {
  kind: 'item' | 'system' | 'submenu';
  /** Items and submenus: their id; system items: their role ("quit", "copy", "separator", ...). */
  id: string;
  label: string;
  accelerator: string | null;
  enabled: boolean;
  children: MenuNode[];
}

/** What choosing an entry does. */
export type MenuAction =
  /** The program's own item: its menu handler carries it out and tells the page by event. */
  | { kind: 'program'; id: string }
  /** A system item the shell carries out itself. */
  | { kind: 'shell'; role: string }
  /** A system item the page carries out in the browser. */
  | { kind: 'page'; role: string };

// Program items whose effect is the page's own work, which this interface does not have yet:
// it has no tabs to close.
const WITHOUT_PAGE_FEATURE = new Set(['close-tab']);

const SHELL_ROLES = new Set(['quit', 'close_window']);
const EDIT_COMMANDS: Record<string, string> = {
  undo: 'undo',
  redo: 'redo',
  cut: 'cut',
  copy: 'copy',
  paste: 'paste',
  select_all: 'selectAll',
};
const PAGE_ROLES = new Set([...Object.keys(EDIT_COMMANDS), 'fullscreen']);

/** Reads the model the program serves; anything not shaped like a menu entry is left out. */
export function parseMenu(value: unknown): MenuNode[] {
  if (!Array.isArray(value)) return [];
  const out: MenuNode[] = [];
  for (const v of value) {
    const node = parseNode(v);
    if (node) out.push(node);
  }
  return out;
}

function parseNode(v: unknown): MenuNode | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (o.kind !== 'item' && o.kind !== 'system' && o.kind !== 'submenu') return null;
  if (typeof o.id !== 'string' || typeof o.label !== 'string') return null;
  return {
    kind: o.kind,
    id: o.id,
    label: o.label,
    accelerator: typeof o.accelerator === 'string' && o.accelerator !== '' ? o.accelerator : null,
    enabled: o.enabled !== false,
    children: o.kind === 'submenu' ? parseMenu(o.children) : [],
  };
}

export function isSeparator(node: MenuNode): boolean {
  return node.kind === 'system' && node.label === '';
}

/** What the entry does in this page, or null when it is shown disabled. */
export function actionOf(node: MenuNode): MenuAction | null {
  if (!node.enabled || node.kind === 'submenu' || isSeparator(node)) return null;
  if (node.kind === 'item') return WITHOUT_PAGE_FEATURE.has(node.id) ? null : { kind: 'program', id: node.id };
  if (SHELL_ROLES.has(node.id)) return { kind: 'shell', role: node.id };
  if (PAGE_ROLES.has(node.id)) return { kind: 'page', role: node.id };
  // About, services, hide and the window items belong to a desktop the browser does not give us.
  return null;
}

/** The browser editing command behind an edit role, if it is one. */
export function editCommand(role: string): string | null {
  return EDIT_COMMANDS[role] ?? null;
}

export interface Accelerator {
  primary: boolean; // Command on macOS, Control elsewhere
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
  alt: boolean;
  key: string; // lower case
}

const KEY_NAMES: Record<string, string> = { plus: '+', space: ' ', esc: 'escape', return: 'enter' };

/** Reads the shell's notation ("CmdOrCtrl+Shift+W"); null when it names a modifier we do not know. */
export function parseAccelerator(text: string): Accelerator | null {
  // "CmdOrCtrl+-" and "CmdOrCtrl++" end in the key itself, so the key is what follows the last
  // separating "+" before the final character.
  const cut = text.length < 2 ? -1 : text.lastIndexOf('+', text.length - 2);
  const mods = cut < 0 ? [] : text.slice(0, cut).split('+');
  const rawKey = cut < 0 ? text : text.slice(cut + 1);
  if (rawKey === '') return null;
  const acc: Accelerator = { primary: false, ctrl: false, meta: false, shift: false, alt: false, key: '' };
  for (const m of mods) {
    switch (m.toLowerCase()) {
      case 'cmdorctrl':
      case 'commandorcontrol':
        acc.primary = true;
        break;
      case 'ctrl':
      case 'control':
        acc.ctrl = true;
        break;
      case 'cmd':
      case 'command':
      case 'meta':
      case 'super':
        acc.meta = true;
        break;
      case 'shift':
        acc.shift = true;
        break;
      case 'alt':
      case 'option':
        acc.alt = true;
        break;
      default:
        return null;
    }
  }
  const lower = rawKey.toLowerCase();
  acc.key = KEY_NAMES[lower] ?? lower;
  return acc;
}

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Whether the key press is the accelerator; `mac` decides what CmdOrCtrl stands for. */
export function matches(acc: Accelerator, e: KeyPress, mac: boolean): boolean {
  const wantCtrl = acc.ctrl || (acc.primary && !mac);
  const wantMeta = acc.meta || (acc.primary && mac);
  if (e.ctrlKey !== wantCtrl || e.metaKey !== wantMeta || e.shiftKey !== acc.shift || e.altKey !== acc.alt) return false;
  if (e.key.toLowerCase() === acc.key) return true;
  // Shift turns "0" into ")" and so on; the physical key still tells letters and digits apart.
  if (/^[a-z]$/.test(acc.key)) return e.code === 'Key' + acc.key.toUpperCase();
  if (/^[0-9]$/.test(acc.key)) return e.code === 'Digit' + acc.key;
  return false;
}

/** The accelerator as the person reads it: "Ctrl+Shift+W", or "⇧⌘W" on macOS. */
export function acceleratorText(text: string, mac: boolean): string {
  const acc = parseAccelerator(text);
  if (!acc) return text;
  const key = acc.key.length === 1 ? acc.key.toUpperCase() : acc.key.charAt(0).toUpperCase() + acc.key.slice(1);
  if (mac) {
    return (acc.ctrl ? '⌃' : '') + (acc.alt ? '⌥' : '') + (acc.shift ? '⇧' : '') + (acc.meta || acc.primary ? '⌘' : '') + key;
  }
  const parts: string[] = [];
  if (acc.ctrl || acc.primary) parts.push('Ctrl');
  if (acc.meta) parts.push('Meta');
  if (acc.alt) parts.push('Alt');
  if (acc.shift) parts.push('Shift');
  parts.push(key);
  return parts.join('+');
}

/** The entry a key press chooses, searching the whole menu; null when none has that accelerator. */
export function entryForKey(menu: MenuNode[], e: KeyPress, mac: boolean): MenuNode | null {
  for (const node of menu) {
    if (node.kind === 'submenu') {
      const hit = entryForKey(node.children, e, mac);
      if (hit) return hit;
      continue;
    }
    if (!node.accelerator) continue;
    const acc = parseAccelerator(node.accelerator);
    if (acc && matches(acc, e, mac)) return node;
  }
  return null;
}
