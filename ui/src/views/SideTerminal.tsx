// The terminal of a free agent, a helper session or a Review session: the task terminal's own host,
// fed from that kind's commands and events. Task sessions use the task's terminal directly.
import { useMemo } from 'preact/hooks';
import { LiveTerminal, type TerminalChannel } from './AgentWork';

/** The commands and events of one kind of side session ("free_agent" / "free-agent", ...). */
export interface SideChannel {
  command: 'free_agent' | 'helper_session' | 'review_session';
  event: 'free-agent' | 'helper-session' | 'review-session';
}

export function SideTerminal({ id, channel }: { id: string; channel: SideChannel }) {
  const wired = useMemo<TerminalChannel>(
    () => ({
      output: `${channel.event}://output`,
      exit: `${channel.event}://exit`,
      read: `${channel.command}_output`,
      input: `${channel.command}_input`,
      resize: `${channel.command}_resize`,
      key: 'id',
    }),
    [channel.command, channel.event],
  );
  return <LiveTerminal id={id} channel={wired} testId="side-terminal" endedLabel="The session ended" extraClass="side-terminal" />;
}
