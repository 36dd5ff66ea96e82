// Small text helpers shared by the document parsers: newline normalisation and
// code-point counting. Every helper is linear in its input.

/** Drops one leading byte-order mark and turns CR LF and lone CR into LF. */
export function normalizeNewlines(text: string): string {
  const withoutBom = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  return withoutBom.indexOf("\r") === -1 ? withoutBom : withoutBom.replace(/\r\n?/g, "\n");
}

export function codePointLength(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    // A high surrogate followed by a low one is a single code point.
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    count++;
  }
  return count;
}

/** Writes a non-negative integer with "," between groups of three digits. */
export function withThousands(value: number): string {
  return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/** Removes an inserted message's own final full stop and the white space after it. */
export function withoutFinalStop(message: string): string {
  return message.replace(/\.\s*$/, "");
}
