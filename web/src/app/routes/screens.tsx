// The screens module of the route "/", loaded by the route once its first
// screen is up; its export `component` is what the route then renders: the application shell with the library views,
// the skill details panel with its metadata editor and placement dialog, the
// change-plan and import dialogs, the upload view, the collections, the
// review screen and the settings dialog.
import { installCollectionsSlots } from "../../screens/collections";
import { installDetailsSlots } from "../../screens/details";
import { installEditorSlots } from "../../screens/editor";
import { installLibrarySlots } from "../../screens/library";
import { installPlanSlots } from "../../screens/plans";
import { installReviewSlots } from "../../screens/review";
import { installSettingsSlots } from "../../screens/settings";
import { Shell } from "../../screens/shell";
import { installUploadSlots } from "../../screens/upload";

installLibrarySlots();
installPlanSlots();
installDetailsSlots();
installEditorSlots();
installUploadSlots();
installCollectionsSlots();
installReviewSlots();
installSettingsSlots();

export function component() {
  return <Shell />;
}
