// Server-Sent Events framing, for a stream read with fetch (EventSource cannot send the token
// header): blank lines end an event, "data:" lines make its text, ":" lines are comments.

export interface SseChunk {
  /** The data of each complete event, in order. */
  data: string[];
  /** An unfinished event, to be continued by the next chunk. */
  rest: string;
  /** Whether anything, comments included, arrived: the stream is alive. */
  alive: boolean;
}

export function parseSse(buffer: string): SseChunk {
  const data: string[] = [];
  const text = buffer.replace(/\r\n?/g, '\n');
  let start = 0;
  for (;;) {
    const end = text.indexOf('\n\n', start);
    if (end < 0) break;
    const lines: string[] = [];
    for (const line of text.slice(start, end).split('\n')) {
      if (line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      if (field !== 'data') continue;
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      lines.push(value);
    }
    if (lines.length) data.push(lines.join('\n'));
    start = end + 2;
  }
  return { data, rest: text.slice(start), alive: buffer.length > 0 };
}
