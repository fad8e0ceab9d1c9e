// One refetch for a burst of events: a view that reads again on each of a stream's events asks
// here instead, and the read runs at the next frame, never twice at once, and after one ends the
// next waits out a short gap, so 300 quick changes cost a handful of reads rather than 300.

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

/** `run` is the read; when it returns a promise, no second read starts before it settles. */
export function coalesced(run: () => unknown, opts: { gapMs?: number; timers?: Timers } = {}): Coalesced {
  const gapMs = opts.gapMs ?? 250;
  const timers = opts.timers ?? browserTimers;
  let queued = false;
  let running = false;
  let again = false;
  let cancelled = false;
  let lastStart = -Infinity;

  const fire = async () => {
    queued = false;
    if (cancelled) return;
    running = true;
    lastStart = timers.now();
    try {
      await run();
    } catch {
      // The read reports its own failure; a failed read must not stop the next ones.
    } finally {
      running = false;
    }
    if (again) {
      again = false;
      request();
    }
  };

  function request() {
    if (cancelled) return;
    if (running) {
      again = true;
      return;
    }
    if (queued) return;
    queued = true;
    const wait = lastStart + gapMs - timers.now();
    if (wait > 0) timers.later(() => timers.frame(() => void fire()), wait);
    else timers.frame(() => void fire());
  }

  return {
    request,
    cancel() {
      cancelled = true;
    },
  };
}
