// Failures of commands, kept until the person dismisses them, so that none passes unseen.
import { CommandError } from './ipc';
import { Observable } from './observable';
import { asSentence } from './util';

export interface Failure {
  id: number;
  command: string | null;
  message: string;
}

class Failures extends Observable {
  list: Failure[] = [];
  private next = 1;

  report(e: unknown) {
    const failure: Failure =
      e instanceof CommandError
        ? { id: this.next++, command: e.command, message: asSentence(e.message) }
        : { id: this.next++, command: null, message: asSentence(e instanceof Error ? e.message : String(e)) };
    // The same message twice in a row is shown once.
    const last = this.list[this.list.length - 1];
    if (last && last.message === failure.message && last.command === failure.command) return;
    this.list = [...this.list.slice(-4), failure];
    this.changed();
  }

  dismiss(id: number) {
    this.list = this.list.filter((f) => f.id !== id);
    this.changed();
  }
}

export const failures = new Failures();

/** Awaits `p`; a failure is reported and answered as undefined. */
export async function attempt<T>(p: Promise<T>): Promise<T | undefined> {
  try {
    return await p;
  } catch (e) {
    failures.report(e);
    return undefined;
  }
}
