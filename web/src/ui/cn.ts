// Class-name joining for the kit: falsy parts drop out, so conditional
// classes read as `cn("qm-button", active && "is-active")`.
export type ClassPart = string | false | null | undefined;

export function cn(...parts: ClassPart[]): string {
  return parts.filter(Boolean).join(" ");
}
