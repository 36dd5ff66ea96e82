// The whole window while not signed in: a spinner while the session is being
// checked, the unsupported-platform card, or the sign-in card.
import { Button, Card } from "../../ui";
import { CheckingSignIn } from "./CheckingSignIn";
import { Wordmark } from "./Mark";
import { useShellState, useShellStore } from "./useShell";

export function SignInGate() {
  const store = useShellStore();
  const { signIn, signInMessage, busy } = useShellState();

  if (signIn === "unknown") {
    return <CheckingSignIn />;
  }
  if (signIn === "unsupported") {
    return (
      <main className="qm-center" aria-labelledby="qm-gate-title">
        <Card className="qm-gate-card">
          <h1 id="qm-gate-title" className="qm-card-title">
            Cloud sign-in is available with your system keyring
          </h1>
          <p className="qm-card-description">
            This copy of Quenmarrow is running on a platform without a system keyring sign-in backend, so Cloud
            sign-in stays off.
          </p>
        </Card>
      </main>
    );
  }
  return (
    <main className="qm-center qm-sign-in" aria-labelledby="qm-gate-title">
      <Wordmark large />
      <Card className="qm-gate-card">
        <h1 id="qm-gate-title" className="qm-card-title">
          Sign in to Quenmarrow
        </h1>
        <p className="qm-card-description">
          Quenmarrow opens your browser to sign in. The app keeps the refresh token in your system keyring.
        </p>
        <Button variant="primary" size="lg" icon="log-in" pending={busy} isDisabled={busy} onPress={() => void store.signIn()}>
          Sign in
        </Button>
        {busy && (
          <p className="qm-card-description" role="status">
            Continue in your browser. Quenmarrow goes on once you have signed in there.
          </p>
        )}
      </Card>
      {signInMessage && (
        <p className="qm-sign-in-message" role="alert">
          {signInMessage}
        </p>
      )}
    </main>
  );
}
