// Public face of the markdown parser.
export { parseMarkdown } from "./parse";
export { sanitizeUrl, viewLinkTransform, referenceLinkTransform } from "./url";
export type * from "./tree";
export { FOOTNOTE_LABEL_ID, footnoteItemId, footnoteReferenceId } from "./footnoteIds";
