// The screens module of the route "/". Loaded lazily; its export `component`
// is what the route renders: the application shell.
import { Shell } from "../../screens/shell";

export function component() {
  return <Shell />;
}
