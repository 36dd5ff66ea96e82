// The metadata editor and the placement dialog, with the shell actions they
// add, filling the shell's slots.
import { slots } from "../shell/slots";
import { MetadataEditor } from "./MetadataEditor";
import { PlacementDialog } from "./PlacementDialog";

export * from "./model";
export { placementKey, targetKey } from "./targets";
export { createEditorActions, type EditorActions } from "./actions";
export { MetadataEditor, PlacementDialog };

export function installEditorSlots(): void {
  slots.MetadataEditor = MetadataEditor;
  slots.PlacementDialog = PlacementDialog;
}
