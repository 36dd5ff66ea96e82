// Reading the bodies of cloud answers. An empty body is an empty object; the
// cloud names a refusal in the text field "error" of a JSON object.

/** Parses a JSON answer body; throws when it is not JSON. */
export const parseJsonBody = (text: string): unknown => (text === "" ? {} : JSON.parse(text));

/** The parsed body, or null when it is not JSON. */
export function jsonOrNull(text: string): unknown {
  try {
    return parseJsonBody(text);
  } catch {
    return null;
  }
}

/** The refusal code an answer names, when it names one. */
export function errorCodeOf(payload: unknown): string | null {
  if (typeof payload !== "object" || payload === null) return null;
  const code = (payload as { error?: unknown }).error;
  return typeof code === "string" && code !== "" ? code : null;
}
