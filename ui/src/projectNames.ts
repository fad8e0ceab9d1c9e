// A project's key and name for the pages that name its tasks the way the board does ("GRT-12"),
// read once per project and page load. Main thread only.
import { useEffect, useState } from 'preact/hooks';
import { tryInvoke } from './ipc';

export interface ProjectLabel {
  key: string;
  name: string;
}

const known = new Map<string, Promise<ProjectLabel | null>>();

function read(projectId: string): Promise<ProjectLabel | null> {
  let p = known.get(projectId);
  if (!p) {
    p = tryInvoke<{ key: string; name: string }>('get_project', { projectId }).then((r) => {
      if ('value' in r) return { key: r.value.key, name: r.value.name };
      known.delete(projectId);  // a refusal is asked again next time
      return null;
    });
    known.set(projectId, p);
  }
  return p;
}

/** The project's key and name; null until read. */
export function useProjectLabel(projectId: string): ProjectLabel | null {
  const [label, setLabel] = useState<ProjectLabel | null>(null);
  useEffect(() => {
    let alive = true;
    void read(projectId).then((l) => alive && setLabel(l));
    return () => {
      alive = false;
    };
  }, [projectId]);
  return label;
}

/** A task's name as the board writes it, "KEY-12"; "#12" while the key is not known yet. */
export function nameOf(label: ProjectLabel | null, number: number): string {
  return label ? `${label.key}-${number}` : `#${number}`;
}
