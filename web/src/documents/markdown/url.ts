// Link sanitising and the link transforms of the document view and the reference
// check. A destination that names any scheme but http, https, mailto or tel becomes
// empty, so the parser drops the link and keeps only its label as text.

// C0 controls and DEL; white space is stripped separately with \s.
const CONTROLS = /[\u0000-\u001f\u007f]/g;
const STRIPPED = /[\u0000-\u001f\u007f\s]/g;
export const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const ALLOWED = /^(?:https?|mailto|tel):/i;

/** Whether the text has no control character and no white space, which is the usual case. */
function plainAscii(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

export function sanitizeUrl(href: string): string {
  const result = plainAscii(href) ? href : href.replace(STRIPPED, "");
  if (SCHEME.test(result) && !ALLOWED.test(result)) return "";
  return result;
}

export function removeControls(text: string): string {
  return text.replace(CONTROLS, "");
}

/** The document view's transform: relative targets keep their inner spaces. */
export function viewLinkTransform(written: string, sanitized: string): string {
  if (sanitized === "" || sanitized.startsWith("//") || SCHEME.test(sanitized)) return sanitized;
  return plainAscii(written) ? written : removeControls(written).trim();
}

/** The reference check's transform: decides on the written form, sanitises only schemes. */
export function referenceLinkTransform(written: string): string {
  const kept = removeControls(written).trim();
  if (SCHEME.test(kept) || kept.startsWith("//")) return sanitizeUrl(kept);
  return kept;
}
