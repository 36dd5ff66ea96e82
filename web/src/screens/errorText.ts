// The one text every screen shows for a failed call: the rejection's own
// message when it has one (DomainError messages are already safe to show),
// otherwise a fixed sentence, so nothing else about the failure leaks out.
export const fallbackErrorText = "The native operation could not complete.";

export function errorText(value: unknown, fallback = fallbackErrorText): string {
  if (typeof value === "object" && value !== null && "message" in value) {
    const message = (value as { message: unknown }).message;
    if (typeof message === "string" && message.length > 0) return message;
  }
  return fallback;
}
