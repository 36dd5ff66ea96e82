// The upload view and the publish and retry flows.
import { createElement } from "react";
import { slots } from "../shell/slots";
import { useShellState } from "../shell/useShell";
import { UploadView } from "./UploadView";

export { createUploadFlows, uploadingTitle, type UploadFlows } from "./flows";
export { uploadTarget, uploadText } from "./target";
export { UploadView } from "./UploadView";

/** Shows the upload view in its view; other views keep what filled the slot before. */
export function installUploadSlots(): void {
  const other = slots.ViewContent;
  function UploadOrOther() {
    const { route } = useShellState();
    return route.view === "upload" ? createElement(UploadView) : createElement(other);
  }
  slots.ViewContent = UploadOrOther;
}
