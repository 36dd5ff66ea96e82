// The settings dialog: its wording, the actions it adds to the shell, and the
// dialog that fills the shell's slot.
import { slots } from "../shell/slots";
import { SettingsDialog } from "./SettingsDialog";

export * from "./model";
export { createSettingsActions, type SettingsActions } from "./actions";
export { SettingsDialog };

export function installSettingsSlots(): void {
  slots.SettingsDialog = SettingsDialog;
}
