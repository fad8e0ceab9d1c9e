// A cloud project's environment on the control plane: its machine image, the files and variables
// every cloud session starts with (offering this machine's copies of what it lacks, or a typed
// one), and the account's spend this month. Values of variables are never shown.
import { useState } from 'preact/hooks';
import { Act } from './Act';
import {
  accountSpendLine,
  missingFiles,
  missingVariables,
  nextEnvironment,
  type AccountSpend,
  type CloudEnvironment as Environment,
} from '../cloudRunsModel';

export function CloudEnvironment({ projectId }: { projectId: string }) {
  const [env, setEnv] = useState<Environment | null>(null);
  const [fileRepo, setFileRepo] = useState('');
  const [filePath, setFilePath] = useState('');
  const [fileContent, setFileContent] = useState('');
  const [varName, setVarName] = useState('');
  const [varValue, setVarValue] = useState('');
  const take = (answer: Environment) => {
    setEnv((previous) => nextEnvironment(previous, answer));
    return ['Saved.'];
  };
  return (
    <section class="settings-section cloud-environment" aria-labelledby="cloud-env-head">
      <h2 id="cloud-env-head">Cloud environment</h2>
      <p class="muted small">What every cloud machine working this project starts from.</p>
      <Act<Environment>
        label={env ? 'Read again' : 'Read the cloud environment'}
        says=""
        command="cloud_environment"
        args={() => ({ projectId })}
        onDone={(e) => {
          setEnv(e);
          return [];
        }}
      />
      <Act<AccountSpend | null>
        label="Account spend"
        says="What the account's cloud sessions cost this month"
        command="cloud_account_spend"
        args={() => ({ projectId })}
        onDone={(s) => [accountSpendLine(s)]}
      />
      {env && (
        <>
          {(env.bases ?? []).length > 0 && (
            <div class="cloud-env-base">
              <span>Machine image: {env.base ?? 'the default'}</span>
              {(env.bases ?? []).map((b) => (
                <Act<Environment>
                  key={b}
                  label={b}
                  says=""
                  command="set_cloud_environment_base"
                  args={() => ({ projectId, base: b })}
                  disabled={env.base === b}
                  onDone={take}
                />
              ))}
              <Act<Environment>
                label="Default image"
                says=""
                command="set_cloud_environment_base"
                args={() => ({ projectId, base: null })}
                disabled={env.base === null || env.base === undefined}
                onDone={take}
              />
            </div>
          )}
          <h3>Files</h3>
          <ul class="plain">
            {(env.files ?? []).map((f) => (
              <li key={`${f.repo}/${f.path}`}>
                {f.repo}/{f.path}
                <Act<Environment>
                  label="Remove"
                  says=""
                  command="remove_cloud_environment_file"
                  args={() => ({ projectId, repo: f.repo, path: f.path })}
                  onDone={take}
                />
              </li>
            ))}
            {missingFiles(env).map((m) => (
              <li key={`missing:${m.repo}/${m.path}`} class="cloud-env-missing">
                {m.repo}/{m.path} is copied into this machine's workspaces but not into cloud ones.
                <Act<Environment>
                  label="Send this machine's copy"
                  says=""
                  command="set_cloud_environment_file"
                  args={() => ({ projectId, repo: m.repo, path: m.path, content: null, fromCheckout: true })}
                  onDone={take}
                />
              </li>
            ))}
          </ul>
          <div class="cloud-env-typed-file">
            <input aria-label="Repository folder" placeholder="repo" value={fileRepo} onInput={(e) => setFileRepo((e.target as HTMLInputElement).value)} />
            <input aria-label="Path in the repository" placeholder="path" value={filePath} onInput={(e) => setFilePath((e.target as HTMLInputElement).value)} />
            <textarea aria-label="File content" value={fileContent} onInput={(e) => setFileContent((e.target as HTMLTextAreaElement).value)} />
            <Act<Environment>
              label="Add the file"
              says=""
              command="set_cloud_environment_file"
              disabled={fileRepo.trim() === '' || filePath.trim() === ''}
              args={() => ({ projectId, repo: fileRepo, path: filePath, content: fileContent, fromCheckout: false })}
              onDone={take}
            />
          </div>
          <h3>Variables</h3>
          <ul class="plain">
            {(env.variables ?? []).map((v) => (
              <li key={v.name}>
                {v.name}
                <Act<Environment>
                  label="Remove"
                  says=""
                  command="remove_cloud_environment_variable"
                  args={() => ({ projectId, name: v.name })}
                  onDone={take}
                />
              </li>
            ))}
            {missingVariables(env).map((m) => (
              <li key={`missing:${m.name}`} class="cloud-env-missing">
                {m.name} is set for {m.folder} on this machine but not in the cloud.
                <Act<Environment>
                  label="Send this machine's value"
                  says=""
                  command="set_cloud_environment_variable"
                  args={() => ({ projectId, name: m.name, value: null, fromRepo: m.fromRepo })}
                  onDone={take}
                />
              </li>
            ))}
          </ul>
          <div class="cloud-env-typed-variable">
            <input aria-label="Variable name" placeholder="NAME" value={varName} onInput={(e) => setVarName((e.target as HTMLInputElement).value)} />
            <input aria-label="Variable value" type="password" value={varValue} onInput={(e) => setVarValue((e.target as HTMLInputElement).value)} />
            <Act<Environment>
              label="Set the variable"
              says=""
              command="set_cloud_environment_variable"
              disabled={varName.trim() === ''}
              args={() => ({ projectId, name: varName, value: varValue, fromRepo: null })}
              onDone={(e) => {
                setVarValue('');
                return take(e);
              }}
            />
          </div>
        </>
      )}
    </section>
  );
}
