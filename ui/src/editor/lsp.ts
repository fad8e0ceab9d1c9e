// Diagnostics and go-to-definition in the page's code editor, from the root's language server as
// the program relays it: a status line under the editor (with Restart when the server is gone),
// the server's diagnostics as lint marks, and F12 or Ctrl/Cmd-click to jump to a definition (in
// this file, or in another file of the root, which the editor view is asked to open).
import { setDiagnostics } from '@codemirror/lint';
import { keymap, showPanel, ViewPlugin, type EditorView, type Panel, type PluginValue } from '@codemirror/view';
import { invoke, listen } from '../ipc';
import { addEditorExtension, type EditorContext } from './codemirror';
import { LspSession, OPEN_AT_EVENT, canRestart, repoProgramsQuestion, serverLanguage, statusText, type OpenAt, type ServerStatus, type Target } from './lspModel';

const sessions = new WeakMap<EditorView, LspSession>();

function button(text: string): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.hidden = true;
  return b;
}

function statusPanel(view: EditorView, session: LspSession): {
  panel: Panel;
  show(name: string, status: ServerStatus): void;
  ask(programs: string[]): Promise<boolean>;
} {
  const dom = document.createElement('div');
  dom.className = 'editor-lsp-status';
  const words = document.createElement('span');
  const restart = button('Restart');
  restart.onclick = () => void session.restart();
  const allow = button("Run the repository's own");
  const refuse = button('Use the installed one');
  dom.append(words, restart, allow, refuse);
  void view;
  return {
    panel: { dom, top: false },
    show(name, status) {
      words.textContent = statusText(name, status);
      dom.dataset.status = status.kind;
      restart.hidden = !canRestart(status);
      allow.hidden = refuse.hidden = true;
    },
    ask(programs) {
      words.textContent = repoProgramsQuestion(programs);
      dom.dataset.status = 'asking';
      restart.hidden = true;
      allow.hidden = refuse.hidden = false;
      return new Promise((answer) => {
        allow.onclick = () => answer(true);
        refuse.onclick = () => answer(false);
      });
    },
  };
}

async function jump(view: EditorView, session: LspSession, offset: number): Promise<boolean> {
  const target: Target | null = await session.definition(offset);
  if (!target) return false;
  if (target.uri === session.uri) {
    const doc = view.state.doc;
    const line = doc.line(Math.min(target.line + 1, doc.lines));
    const at = Math.min(line.from + target.character, line.to);
    view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    view.focus();
    return true;
  }
  const path = session.pathOf(target);
  if (path === null) return false;
  window.dispatchEvent(new CustomEvent<OpenAt>(OPEN_AT_EVENT, { detail: { path, line: target.line, character: target.character } }));
  return true;
}

function lspExtension(context: EditorContext) {
  if (!serverLanguage(context.path)) return [];
  let panel: ReturnType<typeof statusPanel> | null = null;
  const plugin = ViewPlugin.define((view): PluginValue => {
    const session = new LspSession(invoke, listen, context.location, context.rootName, context.rootPath, context.path, view.state.doc.toString(), {
      onStatus: ({ name, status }) => panel?.show(name, status),
      onDiagnostics: (list) => view.dispatch(setDiagnostics(view.state, list)),
      ask: (programs) => panel?.ask(programs) ?? Promise.resolve(false),
    });
    sessions.set(view, session);
    void session.start();
    return {
      update(u) {
        if (u.docChanged) session.changed(u.state.doc.toString());
      },
      destroy() {
        session.close();
      },
    };
  });
  return [
    plugin,
    showPanel.of((view) => {
      const session = sessions.get(view);
      if (!session) return { dom: document.createElement('div') };
      panel = statusPanel(view, session);
      panel.show('Language server', { kind: 'starting' });
      return panel.panel;
    }),
    keymap.of([
      {
        key: 'F12',
        run: (view) => {
          const session = sessions.get(view);
          if (session) void jump(view, session, view.state.selection.main.head);
          return !!session;
        },
      },
    ]),
    ViewPlugin.define(() => ({}), {
      eventHandlers: {
        mousedown(event, view) {
          if (!(event.ctrlKey || event.metaKey)) return false;
          const session = sessions.get(view);
          const at = view.posAtCoords({ x: event.clientX, y: event.clientY });
          if (!session || at === null) return false;
          event.preventDefault();
          void jump(view, session, at);
          return true;
        },
      },
    }),
  ];
}

addEditorExtension(lspExtension);
