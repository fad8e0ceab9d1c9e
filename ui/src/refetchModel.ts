// One refetch for a burst of events: a view that reads again on each of a stream's events asks
// here instead. The read runs once the events have paused for a moment, at the next frame, and a
// steady stream still gets a read at least every second; never two at once. 300 quick changes
// cost a handful of reads rather than 300.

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
  /** The longest a read waits after the first ask, however steady the stream. */
  maxWaitMs?: number;
  timers?: Timers;
}

/** `run` is the read; when it returns a promise, no second read starts before it settles. */
export function coalesced(run: () => unknown, opts: CoalesceOptions = {}): Coalesced {
  const quietMs = opts.quietMs ?? 120;
  const maxWaitMs = opts.maxWaitMs ?? 1000;
  const timers = opts.timers ?? browserTimers;
  let first: number | null = null;  // when the asks waiting now began
  let due = 0;
  let armed = false;
  let framed = false;  // the read waits for its frame
  let running = false;
  let cancelled = false;

  const fire = async () => {
    framed = false;
    if (cancelled) return;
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
      due = Math.min(now + quietMs, first + maxWaitMs);
      if (!armed && !running && !framed) arm();
    },
    cancel() {
      cancelled = true;
    },
  };
}
