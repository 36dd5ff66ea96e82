// The library gate's screens: spinner, choose-library, library-unavailable
// and the onboarding panel, chosen by `gateScreen`.
import { Button, Card, Icon, Spinner } from "../../ui";
import { useShellState, useShellStore } from "../shell/useShell";
import type { GateScreen } from "./decision";
import { OnboardingPanel } from "./OnboardingPanel";

export function LibraryGate({ screen }: { screen: GateScreen }) {
  switch (screen) {
    case "spinner":
      return (
        <div className="qm-center" aria-busy="true">
          <Spinner label="Loading library" size={24} />
        </div>
      );
    case "unavailable":
      return <LibraryUnavailable />;
    case "onboarding":
      return (
        <div className="qm-gate-scroll">
          <OnboardingPanel />
        </div>
      );
    case "choose-library":
      return <ChooseLibrary />;
  }
}

const checks = [
  "Existing skills stay untouched until approval.",
  "Nothing is uploaded unless you choose to.",
  "You choose any writable local folder.",
];

function ChooseLibrary() {
  const store = useShellStore();
  const { busy } = useShellState();
  return (
    <div className="qm-center">
      <Card className="qm-gate-card">
        <span className="qm-card-icon" aria-hidden="true">
          <Icon name="folder" size={22} />
        </span>
        <h2 className="qm-card-title">One home for every skill</h2>
        <p className="qm-card-description">
          Choose a local folder. Quenmarrow creates immutable revisions there and never changes an agent folder without a
          reviewed plan.
        </p>
        <ul className="qm-check-list">
          {checks.map((line) => (
            <li key={line}>
              <Icon name="check" />
              {line}
            </li>
          ))}
        </ul>
        <Button variant="primary" size="lg" pending={busy} isDisabled={busy} onPress={() => void store.chooseLibrary()}>
          Choose library folder
        </Button>
      </Card>
    </div>
  );
}

function LibraryUnavailable() {
  const store = useShellStore();
  const { localState } = useShellState();
  const message = localState?.library.errorMessage;
  return (
    <div className="qm-center">
      <Card className="qm-gate-card">
        <h2 className="qm-card-title">Library unavailable</h2>
        <p className="qm-card-description">
          Quenmarrow could not open the configured library. Choose it again if its access needs to be renewed.
        </p>
        {message && <pre className="qm-error-text">{message}</pre>}
        <div className="qm-card-actions">
          <Button variant="primary" onPress={() => void store.chooseLibrary()}>
            Choose library
          </Button>
          <Button onPress={() => void store.retryLibrary()}>Try again</Button>
        </div>
      </Card>
    </div>
  );
}
