// A minimal change notifier and the hook that re-renders a component when it fires.
import { useLayoutEffect, useState } from 'preact/hooks';

export class Observable {
  private listeners = new Set<() => void>();

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  }

  protected changed() {
    for (const fn of [...this.listeners]) fn();
  }
}

/** Re-renders the calling component whenever `o` changes. */
export function useObservable(o: Observable | null) {
  const [, setTick] = useState(0);
  // Subscribed right after the render, before any answer can arrive (a plain effect may wait a
  // frame, and a change in between would go unseen).
  useLayoutEffect(() => (o ? o.subscribe(() => setTick((t) => t + 1)) : undefined), [o]);
}
