// The messages between ipc.ts and the event stream's worker (ipcWorker.ts); no one else uses them.

/** A framed event, or a session's joined output as UTF-8 bytes moved across. */
export type WorkerItem =
  | { kind: 'event'; event: string; payload: unknown }
  | { kind: 'output'; taskId: string; bytes: Uint8Array; gap?: number };

export type ToWorker =
  // Open the stream at `url` with these headers; a connection silent for `silenceMs` is broken.
  | { type: 'open'; id: number; url: string; headers: Record<string, string>; silenceMs: number }
  // The page has delivered the last batch: the next may come.
  | { type: 'taken' }
  // The most lines a terminal of the page keeps (rows and scrollback); 0 when none is open.
  | { type: 'keep'; lines: number };

export type FromWorker =
  | { type: 'opened'; id: number }
  | { type: 'items'; items: WorkerItem[] }
  // The connection `id` ended; `opened` when it had been answered with the stream, `status` its HTTP status.
  | { type: 'closed'; id: number; opened: boolean; status: number };
