// The one finding about the library rather than the revision: the declared name
// differs from the library slug. Never part of the assessment or its activation.

import type { DeclarationInspection } from "../declarations";
import type { FormatFinding } from "./model";
import { field } from "./model";

export function libraryContextFindings(
  inspection: DeclarationInspection,
  librarySlug: string | null | undefined,
): FormatFinding[] {
  const name = inspection.fields.name;
  if (librarySlug === null || librarySlug === undefined || name.status !== "present" || name.value === librarySlug) {
    return [];
  }
  return [
    {
      rule: "context.slug-differs",
      category: "limitation",
      subject: field("name"),
      message: `The declared name \u201c${name.value}\u201d differs from the library slug \u201c${librarySlug}\u201d. The slug identifies this skill in your library; it does not change the skill. An installation folder is only known once a destination is chosen.`,
    },
  ];
}
