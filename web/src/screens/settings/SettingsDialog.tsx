// The settings dialog: always mounted, open on the shell's flag, with the
// section navigation, the open section's content and the footer. The section
// is the shell's, so it survives closing.
import { Button, Dialog, PlainButton, cn } from "../../ui";
import { useShellState, useShellStore } from "../shell/useShell";
import { sectionOf, sections } from "./model";
import { AccountSection, AppSection, FoldersSection, ProjectsSection, UpdateDialog } from "./sections";
import { useUpdates } from "./updates";
import "./settings.css";

export function SettingsDialog() {
  const store = useShellStore();
  const { settingsOpen, settingsSection, folderConfiguration, busy } = useShellState();
  const section = sectionOf(settingsSection);
  const updates = useUpdates(store.api, settingsOpen && section === "app");
  const confirming = section === "folders" && folderConfiguration !== null && !folderConfiguration.confirmed;
  const anyPath = folderConfiguration?.agents.some((agent) => agent.path !== null) ?? false;
  const label = sections.find((entry) => entry.id === section)!.label;

  return (
    <>
      <Dialog
        isOpen={settingsOpen}
        onOpenChange={(open) => !open && store.closeSettings()}
        title="Settings"
        size="lg"
        className="qm-settings"
      >
        <p className="qm-dialog-text">Where Quenmarrow keeps skills and where it may copy them.</p>
        <div className="qm-settings-body">
          <nav aria-label="Settings sections" className="qm-settings-nav">
            <ul>
              {sections.map((entry) => (
                <li key={entry.id}>
                  <PlainButton
                    className={cn("qm-settings-nav-item", entry.id === section && "is-current")}
                    aria-current={entry.id === section ? "page" : undefined}
                    onPress={() => store.openSettings(entry.id)}
                  >
                    {entry.label}
                  </PlainButton>
                </li>
              ))}
            </ul>
          </nav>
          <div className="qm-settings-content" role="region" aria-label={label}>
            {section === "folders" && <FoldersSection />}
            {section === "projects" && <ProjectsSection />}
            {section === "account" && <AccountSection />}
            {section === "app" && <AppSection updates={updates} />}
          </div>
        </div>
        <footer className="qm-settings-footer">
          {confirming ? (
            <Button variant="primary" pending={busy} isDisabled={busy || !anyPath} onPress={() => void store.confirmAgentFolders()}>
              Confirm & scan
            </Button>
          ) : (
            <Button variant="primary" onPress={() => store.closeSettings()}>
              Done
            </Button>
          )}
        </footer>
      </Dialog>
      <UpdateDialog updates={updates} />
    </>
  );
}
