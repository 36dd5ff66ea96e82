// `RevisionFileIndex`: the files of a revision and the folders that hold them, for
// exact, Unicode-normalised (NFC) and case-ignoring lookups. Built once per file
// list object.

export interface RevisionFileIndex {
  /** Every file path and every parent folder path, as spelled. */
  readonly exact: ReadonlySet<string>;
  /** NFC form to the first spelling. */
  readonly normalized: ReadonlyMap<string, string>;
  /** Lower-cased NFC form to the first spelling. */
  readonly folded: ReadonlyMap<string, string>;
}

const built = new WeakMap<readonly string[], RevisionFileIndex>();

export function revisionFileIndex(files: readonly string[]): RevisionFileIndex {
  const known = built.get(files);
  if (known) return known;
  const exact = new Set<string>();
  const normalized = new Map<string, string>();
  const folded = new Map<string, string>();
  const add = (path: string) => {
    if (exact.has(path)) return;
    exact.add(path);
    const nfc = path.normalize("NFC");
    if (!normalized.has(nfc)) normalized.set(nfc, path);
    const lower = nfc.toLowerCase();
    if (!folded.has(lower)) folded.set(lower, path);
  };
  for (const file of files) {
    add(file);
    for (let slash = file.lastIndexOf("/"); slash > 0; slash = file.lastIndexOf("/", slash - 1)) {
      const folder = file.slice(0, slash);
      if (exact.has(folder)) break;
      add(folder);
    }
  }
  const index = { exact, normalized, folded };
  built.set(files, index);
  return index;
}
