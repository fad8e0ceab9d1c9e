// A project's cloud binding as its settings show it: where it is bound, and what switching sync on
// or taking the cloud key did to the project's key, in the page's words. Pure; the settings section
// calls the commands around it.

export interface CloudBinding {
  cloudProjectId: string;
  serverUrl: string;
}

/** What joining a local project to a cloud project did ("enable_cloud_sync", "adopt_cloud_key"). */
export interface JoinOutcome {
  projectId: string;
  projectName: string;
  cloudProjectId: string;
  key: string;
  sharedKey: string;
  previousKey: string | null;
  keyConflict: string | null;
  createdProject: boolean;
}

export function bindingLine(binding: CloudBinding | null): string {
  if (binding === null) return 'This project is only on this machine.';
  return `Synced with cloud project ${binding.cloudProjectId} on ${binding.serverUrl}.`;
}

/** The lines after a binding or a key adoption: the key as it now stands, and why when it is not the cloud's. */
export function joinLines(o: JoinOutcome): string[] {
  const lines = [`${o.projectName} is synced with cloud project ${o.cloudProjectId}.`];
  if (o.previousKey !== null) lines.push(`Its key changed from ${o.previousKey} to ${o.key}, as the cloud project names its tasks.`);
  if (o.keyConflict !== null) {
    lines.push(`Its key stays ${o.key}: ${o.keyConflict} already uses ${o.sharedKey.toUpperCase()} on this machine.`);
  } else if (o.previousKey === null && o.key.toUpperCase() !== o.sharedKey.toUpperCase()) {
    lines.push(`Its key is ${o.key}; the cloud project's is ${o.sharedKey}.`);
  }
  return lines;
}

/** The id typed for an existing cloud project, or null to make a new one. */
export function cloudProjectArg(typed: string): string | null {
  const id = typed.trim();
  return id === '' ? null : id;
}
