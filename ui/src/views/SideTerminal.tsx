// The terminal of a free agent, a helper session or a Review session: what it wrote so far, then its output events;
// typing goes to it and the terminal follows its box. Task sessions use the task's own terminal.
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { failures } from '../errors';
import { invoke, listen } from '../ipc';
import type { SessionExit, SessionOutput } from '../types';

/** The commands and events of one kind of side session ("free_agent" / "free-agent", ...). */
export interface SideChannel {
  command: 'free_agent' | 'helper_session' | 'review_session';
  event: 'free-agent' | 'helper-session' | 'review-session';
}

export function SideTerminal({ id, channel }: { id: string; channel: SideChannel }) {
  const host = useRef<HTMLDivElement>(null);
  const [ended, setEnded] = useState<string | null>(null);
  const [broken, setBroken] = useState<string | null>(null);
  useEffect(() => {
    if (!host.current) return;
    let alive = true;
    let cleanup = () => {};
    void Promise.all([import('@xterm/xterm'), import('@xterm/addon-fit')]).then(([{ Terminal }, { FitAddon }]) => {
      if (!alive || !host.current) return;
      const term = new Terminal({ scrollback: 1000, fontSize: 13 });
      const fit = new FitAddon();
      term.loadAddon(fit);
      try {
        term.open(host.current);
      } catch (e) {
        term.dispose();
        setBroken(e instanceof Error ? e.message : String(e));
        return;
      }
      // Output that comes while the replay is read waits for it, so the order holds.
      let replayed = false;
      const held: string[] = [];
      const stopOutput = listen<SessionOutput>(`${channel.event}://output`, (p) => {
        if (p?.taskId !== id) return;
        if (replayed) term.write(p.data);
        else held.push(p.data);
      });
      const stopExit = listen<SessionExit>(`${channel.event}://exit`, (p) => {
        if (p?.taskId === id) setEnded(p.reason);
      });
      void invoke<string>(`${channel.command}_output`, { id })
        .then((text) => {
          if (alive && text) term.write(text);
        })
        .catch(() => undefined)
        .finally(() => {
          replayed = true;
          for (const d of held.splice(0)) term.write(d);
        });
      const typed = term.onData((data) => {
        invoke(`${channel.command}_input`, { id, data }).catch((e) => failures.report(e));
      });
      const resize = () => {
        if (!alive || !host.current || host.current.clientWidth === 0) return;
        fit.fit();
        invoke(`${channel.command}_resize`, { id, rows: term.rows, cols: term.cols }).catch(() => undefined);
      };
      const observer = new ResizeObserver(resize);
      observer.observe(host.current);
      resize();
      cleanup = () => {
        observer.disconnect();
        typed.dispose();
        stopOutput();
        stopExit();
        term.dispose();
      };
    }, (e) => setBroken(e instanceof Error ? e.message : String(e)));
    return () => {
      alive = false;
      cleanup();
    };
  }, [id, channel.command]);
  return (
    <div class="agent-terminal-wrap">
      <div class="agent-terminal side-terminal" ref={host} data-testid="side-terminal" />
      {broken && (
        <p class="muted small" role="status">
          The terminal cannot be shown in this browser: {broken}
        </p>
      )}
      {ended && (
        <p class="muted small" role="status">
          The session ended: {ended}
        </p>
      )}
    </div>
  );
}
