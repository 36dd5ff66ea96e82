// The "?" to "$n" rewrite: the store writes "?" placeholders, the SQL service
// reads numbered ones. A "?" inside quoted text, a quoted name or a comment is
// part of that text and stays as it is.
export function numberPlaceholders(statement: string): string {
  let out = "";
  let next = 1;
  let i = 0;
  const copyUntil = (end: number) => {
    out += statement.slice(i, end);
    i = end;
  };
  while (i < statement.length) {
    const c = statement[i];
    const closer = c === "'" ? "'" : c === '"' ? '"' : c === "`" ? "`" : c === "[" ? "]" : null;
    if (closer !== null) {
      // A doubled quote inside quoted text is one quote; scanning on finds the real end.
      const end = statement.indexOf(closer, i + 1);
      copyUntil(end === -1 ? statement.length : end + 1);
    } else if (c === "-" && statement[i + 1] === "-") {
      const end = statement.indexOf("\n", i + 2);
      copyUntil(end === -1 ? statement.length : end + 1);
    } else if (c === "/" && statement[i + 1] === "*") {
      const end = statement.indexOf("*/", i + 2);
      copyUntil(end === -1 ? statement.length : end + 2);
    } else if (c === "?") {
      out += `$${next++}`;
      i += 1;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}
