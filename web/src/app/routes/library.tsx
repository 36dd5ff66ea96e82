// The screens module of the route "/". Loaded lazily; its export `component`
// is what the route renders: the application shell with the library views,
// the skill details panel with its metadata editor and placement dialog, and
// the change-plan and import dialogs.
import { installDetailsSlots } from "../../screens/details";
import { installEditorSlots } from "../../screens/editor";
import { installLibrarySlots } from "../../screens/library";
import { installPlanSlots } from "../../screens/plans";
import { Shell } from "../../screens/shell";

installLibrarySlots();
installPlanSlots();
installDetailsSlots();
installEditorSlots();

export function component() {
  return <Shell />;
}
