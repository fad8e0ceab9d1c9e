// Syntax colours for the review's diffs, loaded with the diff view only: the highlighter's common
// languages answer a tree of text and classes, which the view draws as text.
import { common, createLowlight } from 'lowlight';
import { flatten, splitTokenLines, type SyntaxNode, type Token } from './diffModel';

const lowlight = createLowlight(common);

/** The lines of `text` as tokens of `language`; plain tokens when it has none or it fails. */
export function highlightLines(language: string | null, text: string): Token[][] {
  if (language && lowlight.registered(language)) {
    try {
      return splitTokenLines(flatten(lowlight.highlight(language, text) as unknown as SyntaxNode));
    } catch {
      // A grammar that trips on odd input leaves the text plain rather than the file unshown.
    }
  }
  return text.split('\n').map((line) => (line ? [{ text: line, cls: [] }] : []));
}
