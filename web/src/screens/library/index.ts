// The library views: pure model (labels, texts, search, view content) and the
// components that fill the shell's view and count-text slots.
import { slots } from "../shell/slots";
import { LibraryCountText, LibraryViewContent } from "./LibraryView";

export * from "./model";
export { libraryContent, downloadAllOf, groupByPack, type Content } from "./content";
export { LibraryCountText, LibraryViewContent } from "./LibraryView";

/** Puts the library views into the shell; later screens fill the other views. */
export function installLibrarySlots(): void {
  slots.ViewContent = LibraryViewContent;
  slots.CountText = LibraryCountText;
}
