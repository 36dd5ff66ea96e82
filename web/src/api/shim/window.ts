// The label of the window this page runs in: "main" inside the shell, null
// elsewhere. Loaded on first use only.
import { bridgeHandler, bridgeWindow } from "./bridge";

export function currentWindowLabel(): string | null {
  if (bridgeHandler() === null) return null;
  const label = bridgeWindow().__QUENMARROW__?.windowLabel;
  return typeof label === "string" ? label : null;
}
