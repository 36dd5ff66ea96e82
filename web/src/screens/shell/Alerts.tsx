// Alerts under the header: the attention message, and in the "mac" view the
// reminder that changed folder access waits for confirmation.
import { Alert, Button } from "../../ui";
import { useShellState, useShellStore } from "./useShell";

export function Alerts({ gateShown }: { gateShown: boolean }) {
  const store = useShellStore();
  const { attention, route, folderConfiguration } = useShellState();
  const unconfirmed = route.view === "mac" && !gateShown && folderConfiguration !== null && !folderConfiguration.confirmed;
  if (attention === null && !unconfirmed) return null;
  return (
    <div className="qm-alerts">
      {attention !== null && (
        <Alert title="The operation needs attention" tone="destructive">
          {attention}
        </Alert>
      )}
      {unconfirmed && (
        <Alert
          title="Folder access needs confirmation"
          tone="warning"
          action={
            <Button size="sm" onPress={() => store.openSettings("folders")}>
              Open Settings
            </Button>
          }
        >
          Existing skills remain available. Confirm changed folder access before Quenmarrow scans or watches it.
        </Alert>
      )}
    </div>
  );
}
