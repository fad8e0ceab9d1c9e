// Where a declared action would run now (the checkout's state, the branch, what holds it), asked
// again whenever the action changes or its latest run starts or ends. Views' render thread only.
import { useEffect, useState } from 'preact/hooks';
import type { ActionRun, LaunchInfo, ProjectAction } from '../actionsModel';
import { tryInvoke } from '../ipc';

/**
 * The launch information `command` answers for `args`, and the refusal when it refused. The
 * answer follows the runs: a run that starts or ends can change what holds the place it runs in.
 */
export function useLaunchInfo(
  command: 'action_launch_info' | 'task_action_launch_info',
  args: Record<string, string>,
  action: ProjectAction,
  latest: ActionRun | null | undefined,
): [LaunchInfo | null, string | null] {
  const [info, setInfo] = useState<LaunchInfo | null>(null);
  const [infoError, setInfoError] = useState<string | null>(null);
  const argsKey = JSON.stringify(args);
  useEffect(() => {
    let live = true;
    void tryInvoke<LaunchInfo>(command, args).then((r) => {
      if (!live) return;
      if ('error' in r) setInfoError(r.error);
      else {
        setInfo(r.value);
        setInfoError(null);
      }
    });
    return () => {
      live = false;
    };
  }, [command, argsKey, action.id, action.updatedAt, latest?.id, latest?.finishedAt]);
  return [info, infoError];
}
