// The four sections of the settings dialog.
import { useTheme, type ThemePreference } from "../../app/theme";
import { Button, Card, Checkbox, Dialog, Icon, Spinner, Switch, ToggleButton, ToggleButtonGroup } from "../../ui";
import { agentInfo, knownAgents } from "../agents";
import { OnboardingPanel } from "../gate/OnboardingPanel";
import { useDerived, useShellState, useShellStore } from "../shell/useShell";
import { intervalText, themeChoices, themeShown, toggledAgents, updateDialogText, uploadCardText, versionText } from "./model";
import type { Updates } from "./updates";

export function FoldersSection() {
  const { folderConfiguration } = useShellState();
  if (!folderConfiguration)
    return <p className="qm-muted">Choose a library folder first. Quenmarrow keeps downloaded skills there.</p>;
  return <OnboardingPanel compact />;
}

export function ProjectsSection() {
  const store = useShellStore();
  const { projects, busy } = useShellState();
  const { callbacks } = store;
  return (
    <div className="qm-settings-stack">
      <div className="qm-panel-row">
        <p className="qm-muted">
          Quenmarrow copies skills into the agent folders you pick inside each project, such as <code>.claude/skills</code>.
        </p>
        <Button size="sm" icon="plus" isDisabled={busy} onPress={() => void callbacks.addProject()}>
          Add project
        </Button>
      </div>
      {projects.length === 0 ? (
        <p className="qm-muted">No projects yet. Add a project folder to place skills into it.</p>
      ) : (
        <ul className="qm-settings-projects">
          {projects.map((project) => (
            <li key={project.id} className="qm-settings-project">
              <div className="qm-settings-project-head">
                <Icon name="folder" />
                <div className="qm-agent-text">
                  <div className="qm-agent-label" dir="auto">
                    {project.name}
                  </div>
                  <code className="qm-path qm-truncate" title={project.path}>
                    {project.path}
                  </code>
                </div>
                <Button
                  size="sm"
                  aria-label={`Remove ${project.name}`}
                  isDisabled={busy}
                  onPress={() => void callbacks.removeProject(project.id)}
                >
                  Remove
                </Button>
              </div>
              <div role="group" aria-label={`Agent folders in ${project.name}`} className="qm-settings-agents">
                <div className="qm-settings-group-title" aria-hidden="true">
                  Agent folders in this project
                </div>
                {knownAgents.map((agent) => (
                  <Checkbox
                    key={agent.id}
                    aria-label={`${project.name}: ${agent.label}`}
                    isSelected={project.agentIds.includes(agent.id)}
                    isDisabled={busy}
                    onChange={(on) => void callbacks.setProjectAgents(project.id, toggledAgents(project.agentIds, agent.id, on))}
                  >
                    <span className="qm-agent-text">
                      <span>{agent.label}</span>
                      <code className="qm-hint">{agentInfo(agent.id).projectFolder}</code>
                    </span>
                  </Checkbox>
                ))}
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function AccountSection() {
  const store = useShellStore();
  const { busy, folderConfiguration, checkingUpdates, unpublished } = useShellState();
  const { organizationDisplayName } = useDerived();
  const { callbacks } = store;
  const interval = folderConfiguration ? intervalText(folderConfiguration.autoUpdateIntervalMinutes) : "";
  return (
    <div className="qm-settings-stack">
      <Card className="qm-settings-card">
        <h3 className="qm-section-title">Quenmarrow Cloud</h3>
        <p className="qm-muted">
          {`Signed in${organizationDisplayName ? ` · ${organizationDisplayName}` : ""}. Your library comes from the cloud; this computer keeps the skills you download.`}
        </p>
        <Button size="sm" icon="log-out" isDisabled={busy} onPress={() => void store.signOut()}>
          Sign out
        </Button>
      </Card>
      {folderConfiguration && (
        <Card className="qm-settings-card">
          <div className="qm-panel-row">
            <h3 className="qm-section-title">Keep downloaded skills up to date</h3>
            <Switch
              label="Keep downloaded skills up to date"
              hideLabel
              isSelected={folderConfiguration.autoUpdate}
              isDisabled={busy}
              onChange={(on) => void callbacks.setAutoUpdate(on)}
            />
          </div>
          <p className="qm-muted">
            {`Quenmarrow checks your cloud library every ${interval} and refreshes every copy on this computer. Copies you edited are never overwritten; they wait in Review.`}
          </p>
          <div className="qm-panel-row">
            <span className="qm-hint">
              {folderConfiguration.autoUpdate ? `Automatic · every ${interval}` : "Manual · updates wait for you on this computer"}
            </span>
            <Button
              size="sm"
              icon="refresh"
              pending={checkingUpdates}
              isDisabled={busy || checkingUpdates}
              onPress={() => void callbacks.checkForCloudUpdates()}
            >
              Check now
            </Button>
          </div>
        </Card>
      )}
      {unpublished.length > 0 && (
        <Card className="qm-settings-card">
          <h3 className="qm-section-title">Upload your local skills</h3>
          <p className="qm-muted">{uploadCardText(unpublished.length)}</p>
          <Button
            size="sm"
            icon="upload"
            isDisabled={busy}
            onPress={() => {
              store.closeSettings();
              store.navigate({ view: "upload" });
            }}
          >
            Review uploads
          </Button>
        </Card>
      )}
    </div>
  );
}

export function AppSection({ updates }: { updates: Updates }) {
  const { theme, setTheme } = useTheme();
  return (
    <div className="qm-settings-stack">
      <section className="qm-panel-section" aria-labelledby="qm-settings-appearance">
        <h3 id="qm-settings-appearance" className="qm-section-title">
          Appearance
        </h3>
        <ToggleButtonGroup
          aria-label="Color theme"
          selectionMode="single"
          disallowEmptySelection
          selectedKeys={[themeShown(theme)]}
          onSelectionChange={(keys) => {
            const [next] = [...keys];
            if (next !== undefined) setTheme(String(next) as ThemePreference);
          }}
        >
          {themeChoices.map((choice) => (
            <ToggleButton key={choice.id} id={choice.id}>
              {choice.label}
            </ToggleButton>
          ))}
        </ToggleButtonGroup>
      </section>
      <section className="qm-panel-section" aria-labelledby="qm-settings-updates">
        <h3 id="qm-settings-updates" className="qm-section-title">
          Updates
        </h3>
        <div className="qm-panel-row qm-settings-version-row">
          <span className="qm-settings-version">
            <span className="qm-visually-hidden">Version </span>
            {versionText(updates.status)}
          </span>
          <Button size="sm" icon="refresh" isDisabled={updates.status === null || updates.working} onPress={() => void updates.check()}>
            Check for updates
          </Button>
        </div>
      </section>
    </div>
  );
}

export function UpdateDialog({ updates }: { updates: Updates }) {
  const { title, text, spinner } = updateDialogText(updates.status, updates.working, updates.result);
  const available = updates.result?.status === "available" ? updates.result : null;
  return (
    <Dialog
      isOpen={updates.dialogOpen}
      onOpenChange={(open) => !open && updates.closeDialog()}
      size="sm"
      title={
        <span className="qm-settings-update-title">
          {spinner && <Spinner />}
          {title}
        </span>
      }
    >
      <p className="qm-dialog-text qm-settings-notes">{text}</p>
      <div className="qm-settings-footer">
        <Button size="sm" onPress={() => updates.closeDialog()}>
          Close
        </Button>
        {available && (
          <Button
            size="sm"
            variant="primary"
            pending={updates.working}
            isDisabled={updates.working}
            onPress={() => void updates.install(available.version)}
          >
            Install and restart
          </Button>
        )}
      </div>
    </Dialog>
  );
}
