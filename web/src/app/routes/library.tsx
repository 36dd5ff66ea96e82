// The screens module of the route "/". Loaded lazily; its export `component`
// is what the route renders: the application shell with the library views.
import { installLibrarySlots } from "../../screens/library";
import { Shell } from "../../screens/shell";

installLibrarySlots();

export function component() {
  return <Shell />;
}
