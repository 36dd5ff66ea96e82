// Shapes of the skill document that the document reader answers, as far as the
// inspection, rendering and assessment need them. Kept local to this folder until
// the shared front-end records exist; the fields match the command's answer.

export type UnreadableReason = "invalid-text" | "too-large" | "other";

export type SkillEntrypoint =
  | { readonly status: "ready"; readonly markdown: string }
  | { readonly status: "missing" }
  | { readonly status: "unreadable"; readonly message: string; readonly reason: UnreadableReason };

export interface SkillDocument {
  readonly skillId: string;
  readonly contentHash: string;
  readonly source: "revision" | "source";
  readonly isCurrent: boolean;
  readonly path: string;
  readonly documents: readonly string[];
  readonly files: readonly string[];
  readonly markdown: string;
  readonly byteLength: number;
  readonly entrypoint: SkillEntrypoint;
}
