// Calls `load` at once and again, once a burst, whenever a Review session changes or ends, until
// the caller goes or its dependencies change. Main thread.
import { useEffect } from 'preact/hooks';
import { listen } from '../ipc';
import { coalesced } from '../refetchModel';

export function useReviewSessionReloads(load: (() => void) | null, deps: unknown[]): void {
  useEffect(() => {
    if (!load) return;
    load();
    const again = coalesced(load);
    const offChanged = listen('review-session://changed', again.request);
    const offEnded = listen('review-session://ended', again.request);
    return () => {
      offChanged();
      offEnded();
      again.cancel();
    };
  }, deps);
}
