// Row formats of the synced catalog. Each schema is also the check a local
// insert or update of its collection must pass. For now: the pieces of a
// skill's metadata that cloud records and rows share.
import { z } from "../records/zod";
import { text, textPlus } from "../records/primitives";

export const SkillSource = z.object({ agent: textPlus, scope: textPlus, path: textPlus });

export const SkillCommand = z.object({ name: textPlus, description: text.nullable() });

/** A skill's catalog metadata as one version of it stands. */
export const CloudMetadataSnapshot = z.object({
  title: textPlus,
  description: text.nullable(),
  publisherName: text.nullable(),
  packName: text.nullable(),
  category: text.nullable(),
  tags: z.array(text),
  notes: text.nullable(),
  artwork: text.nullable(),
  sources: z.array(SkillSource),
  commands: z.array(SkillCommand),
});

export type SkillSource = z.infer<typeof SkillSource>;
export type SkillCommand = z.infer<typeof SkillCommand>;
export type CloudMetadataSnapshot = z.infer<typeof CloudMetadataSnapshot>;
