// The document viewer's record. Strict: a key the page does not declare
// means the reader changed shape, and the viewer must not guess at it.
import { z } from "./zod";
import { count, hash, id, text, textPlus } from "./primitives";

export const SkillEntrypoint = z.discriminatedUnion("status", [
  z.strictObject({ status: z.literal("ready"), markdown: text }),
  z.strictObject({ status: z.literal("missing") }),
  z.strictObject({
    status: z.literal("unreadable"),
    message: text,
    reason: z.enum(["invalid-text", "too-large", "other"]),
  }),
]);

export const SkillDocument = z.strictObject({
  skillId: id,
  contentHash: hash,
  source: z.enum(["revision", "source"]),
  isCurrent: z.boolean(),
  path: textPlus,
  documents: z.array(textPlus),
  files: z.array(textPlus),
  markdown: text,
  byteLength: count,
  entrypoint: SkillEntrypoint,
});

export type SkillEntrypoint = z.infer<typeof SkillEntrypoint>;
export type SkillDocument = z.infer<typeof SkillDocument>;
