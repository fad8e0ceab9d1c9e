// The page's code editor: one CodeMirror 6 view per open file, its language chosen by the file's
// name, and a place where other parts of the page add their own extensions (diagnostics,
// go-to-definition) to every editor made after they register.
import { basicSetup } from 'codemirror';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { cpp } from '@codemirror/lang-cpp';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { rust } from '@codemirror/lang-rust';
import { languageOf, type EditorLanguage, type Location } from '../editorModel';

/** What an extension is given about the file its editor shows. */
export interface EditorContext {
  /** The file's path inside its root, "/"-separated. */
  path: string;
  /** The root's name, as the editor's commands name it. */
  rootName: string;
  /** The root's folder on this machine. */
  rootPath: string;
  /** The location the editor is opened on, as the editor's commands take it. */
  location: Location;
}

type ExtensionMaker = (context: EditorContext) => Extension;
const makers: ExtensionMaker[] = [];

/** Adds an extension to every editor made from now on; the returned function takes it out again. */
export function addEditorExtension(make: ExtensionMaker): () => void {
  makers.push(make);
  return () => {
    const at = makers.indexOf(make);
    if (at >= 0) makers.splice(at, 1);
  };
}

function languageExtension(language: EditorLanguage | null): Extension {
  switch (language) {
    case 'javascript':
      return javascript({ jsx: true });
    case 'typescript':
      return javascript({ jsx: true, typescript: true });
    case 'rust':
      return rust();
    case 'cpp':
      return cpp();
    case 'json':
      return json();
    case 'markdown':
      return markdown();
    default:
      return [];
  }
}

export interface EditorHandle {
  view: EditorView;
  /** The text as the person has it now. */
  text(): string;
  /** Shows a whole new text (after a reload), keeping the editor itself. */
  replace(text: string): void;
  destroy(): void;
}

/** A read-write editor of one file in `parent`; `onChange` hears every edit of the text. */
export function createEditor(
  parent: HTMLElement,
  options: { doc: string; context: EditorContext; onChange?: (text: string) => void; readOnly?: boolean },
): EditorHandle {
  const readOnly = new Compartment();
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: options.doc,
      extensions: [
        basicSetup,
        languageExtension(languageOf(options.context.path)),
        readOnly.of(EditorState.readOnly.of(options.readOnly ?? false)),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) options.onChange?.(u.state.doc.toString());
        }),
        ...makers.map((make) => make(options.context)),
      ],
    }),
  });
  return {
    view,
    text: () => view.state.doc.toString(),
    replace: (text) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }),
    destroy: () => view.destroy(),
  };
}
