// What the Actions page and a task's More page show alike before an action runs: where it would run
// now (the checkout's state, the branch, what holds it), asked again whenever the action changes or
// its latest run starts or ends, and the fields of its parameters. Views' render thread only.
import { useEffect, useState } from 'preact/hooks';
import { launchWords, paramLabel, taskLaunchWords, type ActionRun, type LaunchInfo, type ProjectAction } from '../actionsModel';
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

/**
 * Where the action would run, in the page's words, or why the program could not say: in the
 * project, by the action's ground; `inTask`, in that task's worktree.
 */
export function LaunchPlace({ action, info, error, inTask = false }: { action: ProjectAction; info: LaunchInfo | null; error: string | null; inTask?: boolean }) {
  const words = !info ? [] : inTask ? taskLaunchWords(info) : launchWords(action, info);
  return (
    <>
      {words.length > 0 && <p class="muted small launch-info">{words.join(' ')}</p>}
      {error && <p class="refusal small">{error}</p>}
    </>
  );
}

/** A field for each of the action's parameters, the required ones marked. */
export function ParamFields({ action, values, onChange }: { action: ProjectAction; values: Record<string, string>; onChange: (values: Record<string, string>) => void }) {
  return (
    <>
      {action.parameters.map((prm) => (
        <label key={prm.name}>
          <span>
            {paramLabel(prm)}
            {prm.required ? ' (required)' : ''}
          </span>
          <input aria-label={paramLabel(prm)} value={values[prm.name] ?? ''} onInput={(e) => onChange({ ...values, [prm.name]: e.currentTarget.value })} />
          {prm.description && <span class="muted small">{prm.description}</span>}
        </label>
      ))}
    </>
  );
}
