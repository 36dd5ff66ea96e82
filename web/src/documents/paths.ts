// Relative-path arithmetic for links inside a skill: percent-decoding that never
// throws, and resolution of "." and ".." segments that refuses to climb above the
// skill's root.

export function decodeOrKeep(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Joins and normalises segments; null when ".." would leave the root. */
export function resolveSegments(base: readonly string[], path: string): string | null {
  const segments = [...base];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") {
      if (segments.length === 0) return null;
      segments.pop();
      continue;
    }
    segments.push(segment);
  }
  return segments.join("/");
}

/** The folder segments of a document path ("docs/a.md" gives ["docs"]). */
export function folderOf(documentPath: string): string[] {
  const segments = documentPath.split("/").filter((s) => s !== "" && s !== ".");
  segments.pop();
  return segments;
}

/** Cuts a link target at its fragment, then at its query. */
export function withoutFragmentAndQuery(target: string): string {
  const hash = target.indexOf("#");
  const path = hash === -1 ? target : target.slice(0, hash);
  const query = path.indexOf("?");
  return query === -1 ? path : path.slice(0, query);
}
