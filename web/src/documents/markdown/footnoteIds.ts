// The element ids that a rendered footnote list uses. The view sets them and the
// parser keeps heading ids clear of them, so both take them from here.

export const FOOTNOTE_LABEL_ID = "footnote-label";

export function footnoteItemId(id: string): string {
  return `user-content-fn-${id}`;
}

/** Id of a footnote's k-th reference; the first has no index. */
export function footnoteReferenceId(id: string, referenceIndex?: number): string {
  return referenceIndex === undefined || referenceIndex < 2
    ? `user-content-fnref-${id}`
    : `user-content-fnref-${id}-${referenceIndex}`;
}
