// The shell's screen while the session is being checked: a centred spinner.
import { Spinner } from "../../ui/icons";
import "../../ui/ui.css";
import "../center.css";

export function CheckingSignIn() {
  return (
    <main className="qm-center" aria-busy="true">
      <h1 className="qm-visually-hidden">Quenmarrow</h1>
      <Spinner label="Checking sign-in" size={24} />
    </main>
  );
}
