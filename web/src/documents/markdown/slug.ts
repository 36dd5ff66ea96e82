// Heading and footnote ids: a lower-case ASCII slug of the text, made unique
// within one document by appending "-2", "-3" and so on.

const COMBINING = /[\u0300-\u036f]/g;
const ENTITY = /&(?:[a-z][a-z0-9]*|#[0-9]+|#x[0-9a-f]+);/gi;

const NON_ASCII = /[^\x00-\x7f]/;

export function headingSlug(plainText: string): string {
  // ASCII text needs no decomposition, and collapsing before lower-casing leaves a
  // short string to lower-case (a long heading is mostly collapsed away).
  const slug = NON_ASCII.test(plainText)
    ? plainText
        .toLowerCase()
        .normalize("NFKD")
        .replace(COMBINING, "")
        .replace(ENTITY, "")
        .replace(/[^a-z0-9]+/g, "-")
    : plainText
        .replace(ENTITY, "")
        .replace(/[^A-Za-z0-9]+/g, "-")
        .toLowerCase();
  return trimHyphens(slug) || "section";
}

export function footnoteSlug(normalizedLabel: string): string {
  return trimHyphens(normalizedLabel.replace(/[^a-z0-9_-]+/g, "-")) || "footnote";
}

/** Drops leading and trailing "-" with one pass from each end (a regular expression rescans runs). */
function trimHyphens(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && text.charCodeAt(start) === 0x2d) start++;
  while (end > start && text.charCodeAt(end - 1) === 0x2d) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

export class UniqueIds {
  private readonly taken = new Set<string>();
  private readonly nextSuffix = new Map<string, number>();

  /** Marks an id as used elsewhere, so a claim of it gets a suffix. */
  reserve(id: string): void {
    this.taken.add(id);
  }

  claim(base: string): string {
    if (!this.taken.has(base)) {
      this.taken.add(base);
      return base;
    }
    // Resume from the last suffix tried for this base, so repeats stay linear.
    let suffix = this.nextSuffix.get(base) ?? 2;
    while (this.taken.has(`${base}-${suffix}`)) suffix++;
    const id = `${base}-${suffix}`;
    this.nextSuffix.set(base, suffix + 1);
    this.taken.add(id);
    return id;
  }
}
