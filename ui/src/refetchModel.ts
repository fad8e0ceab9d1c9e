// One refetch for a burst of events: a view that reads again on each of a stream's events asks
// here instead. The read runs once the events have paused for a moment, at the next frame; a
// steady stream still gets a read every second for its first seconds, then ever more seldom (up
// to every 16 seconds) while it lasts, so a long burst costs a few reads more, not one a second;
// never two at once. 300 quick changes cost a handful of reads rather than 300, however slowly
// the program makes them.

export interface Timers {
  now(): number;
  later(fn: () => void, ms: number): void;
  frame(fn: () => void): void;
}

const browserTimers: Timers = {
  now: () => performance.now(),
  later: (fn, ms) => void setTimeout(fn, ms),
  // A hidden tab gets no frames: its read waits until the person looks again.
  frame: (fn) => (typeof requestAnimationFrame === 'function' ? void requestAnimationFrame(() => fn()) : void setTimeout(fn, 16)),
};

export interface Coalesced {
  /** Asks for a read; many asks before it runs are one read. */
  request(): void;
  /** No read runs any more (the view is gone). */
  cancel(): void;
}

export interface CoalesceOptions {
  /** How long the events must pause before the read. */
  quietMs?: number;
  /** The longest a read waits after the first ask while the stream has been steady only a little. */
  maxWaitMs?: number;
  /** How many reads a steady stream gets at `maxWaitMs` before the wait starts to double. */
  steadyReads?: number;
  /** The longest the wait grows to however long the stream stays steady. */
  longestWaitMs?: number;
  timers?: Timers;
}

/** `run` is the read; when it returns a promise, no second read starts before it settles. */
export function coalesced(run: () => unknown, opts: CoalesceOptions = {}): Coalesced {
  const quietMs = opts.quietMs ?? 120;
  const maxWaitMs = opts.maxWaitMs ?? 1000;
  const steadyReads = opts.steadyReads ?? 4;
  const longestWaitMs = Math.max(maxWaitMs, opts.longestWaitMs ?? 16_000);
  const timers = opts.timers ?? browserTimers;
  let first: number | null = null;  // when the asks waiting now began
  let last = 0;  // the latest ask
  let steady = 0;  // reads in a row that ran while the stream had not paused
  let due = 0;
  let armed = false;
  let framed = false;  // the read waits for its frame
  let running = false;
  let cancelled = false;

  const waitNow = () => (steady < steadyReads ? maxWaitMs : Math.min(longestWaitMs, maxWaitMs * 2 ** (steady - steadyReads + 1)));

  const fire = async () => {
    framed = false;
    if (cancelled) return;
    // A read the stream's pause let through starts the schedule again; one it forced moves it on.
    steady = timers.now() - last < quietMs ? steady + 1 : 0;
    first = null;
    running = true;
    try {
      await run();
    } catch {
      // The read reports its own failure; a failed read must not stop the next ones.
    } finally {
      running = false;
    }
    // Asks that came during the read wait their own pause from when they came.
    if (first !== null && !armed) arm();
  };

  const check = () => {
    armed = false;
    if (cancelled || first === null) return;
    const wait = due - timers.now();
    if (wait > 0) return arm(wait);
    if (running) return;  // the read in flight arms the next one when it ends
    framed = true;
    timers.frame(() => void fire());
  };

  function arm(ms = Math.max(0, due - timers.now())) {
    armed = true;
    timers.later(check, ms);
  }

  return {
    request() {
      if (cancelled) return;
      const now = timers.now();
      first ??= now;
      last = now;
      due = Math.min(now + quietMs, first + waitNow());
      if (!armed && !running && !framed) arm();
    },
    cancel() {
      cancelled = true;
    },
  };
}
