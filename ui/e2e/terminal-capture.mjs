// What a session's terminal on the page was given, recorded in the page as it arrives (the output
// the stream's worker hands over, and the sizes the page asks the session for), and the rows a
// terminal fed those same bytes shows, to hold the page's drawn rows against.
import headless from '@xterm/headless';

/** Goes into the page before its scripts: records output items and session resizes in order. */
export function captureInPage() {
  const stream = [];
  window.__terminalStream = stream;
  const decoder = new TextDecoder();
  const Real = window.Worker;
  window.Worker = class extends Real {
    set onmessage(handler) {
      super.onmessage = (e) => {
        if (e.data?.type === 'items') {
          for (const item of e.data.items) {
            if (item.kind !== 'output') continue;
            if (item.gap !== undefined) stream.push({ taskId: item.taskId, gap: item.gap });
            stream.push({ taskId: item.taskId, data: decoder.decode(item.bytes) });
          }
        }
        handler(e);
      };
    }
    get onmessage() {
      return super.onmessage;
    }
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    if (typeof input === 'string' && input.startsWith('/ipc/session_resize') && init?.body) {
      try {
        const { taskId, rows, cols } = JSON.parse(init.body);
        stream.push({ taskId, resize: { rows, cols } });
      } catch {
        // not ours to judge
      }
    }
    return realFetch(input, init);
  };
}

/** The recorded stream of one task (the first that had output when none is named). */
export async function recorded(page, taskId) {
  const all = await page.evaluate(() => window.__terminalStream ?? []);
  const id = taskId ?? all.find((e) => e.data !== undefined)?.taskId;
  return all.filter((e) => e.taskId === id).map(({ taskId: _, ...rest }) => rest);
}

/** The terminal's drawn rows on the page, as text with the line ends' blanks cut. */
export async function pageRows(page, testId = 'agent-terminal') {
  const rows = await page.evaluate(
    (id) => [...document.querySelectorAll(`[data-testid=${id}] .xterm-rows > div`)].map((r) => r.textContent ?? ''),
    testId,
  );
  return rows.map((r) => r.replace(/\u00a0/g, ' ').trimEnd());
}

/**
 * The rows a terminal of the page's kind shows after `stream`: the sizes as the page set them, the
 * output as it came, a gap starting it again, as the page does.
 */
export async function headlessRows(stream, { scrollback = 1000 } = {}) {
  const first = stream.find((e) => e.resize)?.resize ?? { rows: 24, cols: 80 };
  const term = new headless.Terminal({ rows: first.rows, cols: first.cols, scrollback, allowProposedApi: true });
  for (const e of stream) {
    if (e.resize) term.resize(e.resize.cols, e.resize.rows);
    else if (e.gap !== undefined) term.reset();
    else await new Promise((done) => term.write(e.data, done));
  }
  const buffer = term.buffer.active;
  const rows = [];
  for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++) {
    rows.push((buffer.getLine(y)?.translateToString(true) ?? '').replace(/\u00a0/g, ' ').trimEnd());
  }
  term.dispose();
  return rows;
}

/**
 * The columns the output after the last size the page gave sends the cursor to past that size's
 * right edge (an agent drawing for a wider terminal than the one shown); empty when none.
 */
export function columnsPastTheEdge(stream) {
  const last = stream.map((e) => !!e.resize).lastIndexOf(true);
  if (last < 0) return [];
  const { cols } = stream[last].resize;
  const past = [];
  for (const e of stream.slice(last + 1)) {
    for (const m of (e.data ?? '').matchAll(/\x1b\[(\d+)G/g)) if (Number(m[1]) > cols) past.push(Number(m[1]));
  }
  return past;
}
