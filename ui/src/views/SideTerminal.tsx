// The terminal of a free agent, a helper session or a Review session: the task terminal's own host,
// fed from that kind's commands and events. Task sessions use the task's terminal directly.
import { useMemo } from 'preact/hooks';
import { LiveTerminal, type TerminalChannel } from './AgentWork';

/** The commands and events of one kind of side session ("free_agent" / "free-agent", ...). */
export interface SideChannel {
  command: 'free_agent' | 'helper_session' | 'review_session';
  event: 'free-agent' | 'helper-session' | 'review-session';
}

/** Each kind's scrollback, keystroke and size commands, named in full so a search finds them. */
const COMMANDS: Record<SideChannel['command'], { read: string; input: string; resize: string }> = {
  free_agent: { read: 'free_agent_output', input: 'free_agent_input', resize: 'free_agent_resize' },
  helper_session: { read: 'helper_session_output', input: 'helper_session_input', resize: 'helper_session_resize' },
  review_session: { read: 'review_session_output', input: 'review_session_input', resize: 'review_session_resize' },
};

export function SideTerminal({ id, channel }: { id: string; channel: SideChannel }) {
  const wired = useMemo<TerminalChannel>(
    () => ({
      output: `${channel.event}://output`,
      exit: `${channel.event}://exit`,
      ...COMMANDS[channel.command],
      key: 'id',
    }),
    [channel.command, channel.event],
  );
  return <LiveTerminal id={id} channel={wired} testId="side-terminal" endedLabel="The session ended" extraClass="side-terminal" />;
}
