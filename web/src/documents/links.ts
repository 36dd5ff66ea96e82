// `resolveDocumentLink`: what a link in a skill document points at, seen from the
// document it is in. Nothing here navigates; the view decides what a click does.

import { revisionFileIndex } from "./fileIndex";
import { SCHEME } from "./markdown/url";
import { decodeOrKeep, folderOf, resolveSegments, withoutFragmentAndQuery } from "./paths";

export type DocumentLink =
  | { readonly kind: "fragment"; readonly id: string }
  | { readonly kind: "external"; readonly url: string }
  | { readonly kind: "document"; readonly path: string }
  | { readonly kind: "bundled"; readonly path: string }
  | { readonly kind: "missing"; readonly path: string };

export function resolveDocumentLink(
  currentPath: string,
  target: string,
  documents: readonly string[],
  files: readonly string[] | null,
): DocumentLink {
  const trimmed = target.trim();
  if (trimmed.startsWith("#")) return { kind: "fragment", id: decodeOrKeep(trimmed.slice(1)) };
  const cut = withoutFragmentAndQuery(trimmed);
  if (cut === "" || cut.startsWith("/") || SCHEME.test(cut)) return { kind: "external", url: trimmed };

  const decoded = decodeOrKeep(cut);
  const resolved = resolveSegments(folderOf(currentPath), decoded);
  if (resolved !== null && documents.includes(resolved)) return { kind: "document", path: resolved };
  if (files === null) return { kind: "external", url: trimmed };

  const index = revisionFileIndex(files);
  const candidates = [resolved, resolveSegments([], decoded)];
  for (const candidate of candidates) {
    if (candidate === null || candidate === "") continue;
    const spelling = index.normalized.get(candidate.normalize("NFC"));
    if (spelling === undefined) continue;
    return documents.includes(spelling) ? { kind: "document", path: spelling } : { kind: "bundled", path: candidate };
  }
  return { kind: "missing", path: resolved ?? decoded };
}
