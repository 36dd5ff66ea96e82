// Rows are plain JSON values: equal when their JSON texts are.
export function sameRow(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}
