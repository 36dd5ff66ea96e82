// The folders panel: the library root, the five agent folders with their
// switches and choosers, and, on the gate, the confirm footer. Settings shows
// the compact form, which has no footer.
import { Button, Card, Icon, Spinner, Switch } from "../../ui";
import { agentInfo, knownAgents } from "../agents";
import { useShellState, useShellStore } from "../shell/useShell";
import { confirmTexts } from "./decision";

function UsualFolders() {
  const folders = knownAgents.map((agent) => agent.usualFolder);
  return (
    <>
      {folders.map((folder, index) => (
        <span key={folder}>
          {index > 0 && (index === folders.length - 1 ? ", and " : ", ")}
          <code>{folder}</code>
        </span>
      ))}
    </>
  );
}

export function OnboardingPanel({ compact = false }: { compact?: boolean }) {
  const store = useShellStore();
  const { folderConfiguration, busy } = useShellState();
  const agents = folderConfiguration?.agents ?? [];
  const confirmed = folderConfiguration?.confirmed === true;
  const enabled = agents.filter((agent) => agent.path !== null).length;
  const footer = confirmTexts(enabled);
  const root = folderConfiguration?.libraryRoot ?? null;

  const body = (
    <>
      {!compact && (
        <div className="qm-panel-heading">
          <h2 className="qm-card-title">{confirmed ? "Library and agent folders" : "Set up your library and agent folders"}</h2>
          <p className="qm-card-description">
            {confirmed
              ? "Folder access is confirmed. Changes require confirmation before scanning."
              : "Nothing is scanned until you review the exact agent paths and confirm."}
          </p>
        </div>
      )}
      <section className="qm-panel-section" aria-labelledby="qm-library-heading">
        <div className="qm-panel-row">
          <div>
            <h3 id="qm-library-heading" className="qm-section-title">
              Quenmarrow library
            </h3>
            <p className="qm-muted">Your managed skills and Quenmarrow data stay here.</p>
          </div>
          <Button size="sm" icon="folder" isDisabled={busy} onPress={() => void store.chooseLibrary()}>
            Change library
          </Button>
        </div>
        {root ? <code className="qm-path">{root}</code> : <span className="qm-muted">No library selected</span>}
      </section>
      <section className="qm-panel-section" aria-labelledby="qm-agents-heading">
        <div className="qm-panel-row">
          <div>
            <h3 id="qm-agents-heading" className="qm-section-title">
              Agent folders
            </h3>
            <p className="qm-muted">
              Finding your folders checks only whether <UsualFolders /> exist. It does not scan their contents.
            </p>
          </div>
          <Button size="sm" icon="search" isDisabled={busy} onPress={() => void store.findAgentFolders()}>
            Find my agent folders
          </Button>
        </div>
        <ul className="qm-agent-list">
          {agents.map((agent) => {
            const info = agentInfo(agent.id);
            const on = agent.path !== null;
            return (
              <li key={agent.id} className="qm-agent-row">
                <span className={on ? "qm-agent-icon is-on" : "qm-agent-icon"} aria-hidden="true">
                  <Icon name={on ? "check-circle" : "folder"} />
                </span>
                <div className="qm-agent-text">
                  <div className="qm-agent-label">{agent.label}</div>
                  {on ? (
                    <code className="qm-path qm-truncate" title={agent.path ?? undefined}>
                      {agent.path}
                    </code>
                  ) : (
                    <div className="qm-muted">
                      Not enabled · Usual folder <code>{info.usualFolder}</code>
                    </div>
                  )}
                  {info.hint && <div className="qm-hint">{info.hint}</div>}
                </div>
                <Switch
                  label={`Use ${agent.label}`}
                  hideLabel
                  isSelected={on}
                  isDisabled={busy}
                  onChange={(next) => void store.setAgentEnabled(agent.id, next)}
                />
                <Button
                  size="sm"
                  isDisabled={busy}
                  aria-label={`${on ? "Change" : "Choose"} folder for ${agent.label}`}
                  onPress={() => void store.chooseAgentFolder(agent.id)}
                >
                  {on ? "Change folder" : "Choose folder"}
                </Button>
              </li>
            );
          })}
        </ul>
      </section>
      <p className="qm-notice">
        <Icon name="lock" />
        Scanning and file watching begin only after you confirm the selected agent folders.
      </p>
      {!compact && (
        <footer className="qm-panel-footer">
          <Button
            variant="primary"
            size="lg"
            isDisabled={busy || enabled === 0}
            onPress={() => void store.confirmAgentFolders()}
          >
            {busy && <Spinner />}
            {footer.button}
          </Button>
          <p className="qm-muted">{footer.note}</p>
        </footer>
      )}
    </>
  );
  return compact ? <div className="qm-onboarding is-compact">{body}</div> : <Card className="qm-onboarding">{body}</Card>;
}
