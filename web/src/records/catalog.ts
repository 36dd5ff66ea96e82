// Catalog records as the page accepts them: publishers, packs and the catalog
// metadata of one skill. Plain records: undeclared keys are dropped.
import { z } from "./zod";
import { id, integer, listMax, textMax, textPlus, textRange, trimmedText } from "./primitives";

export const CatalogProvenance = z.enum(["local", "bundled", "verified_cloud"]);

export const Publisher = z.object({
  id,
  displayName: trimmedText(1, 120),
  shortDescription: textMax(280).nullable(),
  artwork: textMax(40).nullable(),
  homepage: textMax(500).nullable(),
  verified: z.boolean(),
  provenance: CatalogProvenance,
});

export const Pack = z.object({
  id,
  publisherId: id,
  displayName: trimmedText(1, 120),
  description: textMax(500).nullable(),
  artwork: textMax(40).nullable(),
  accent: textMax(40).nullable(),
  sortOrder: integer,
  provenance: CatalogProvenance,
});

const catalogWord = textRange(1, 80);

export const SkillCatalogMetadata = z.object({
  skillId: id,
  displayName: trimmedText(1, 120),
  shortDescription: textMax(280).nullable(),
  longDescription: textMax(5000).nullable(),
  publisherId: id,
  primaryPackId: id.nullable(),
  packIds: listMax(id, 50),
  artwork: textMax(40).nullable(),
  categories: listMax(catalogWord, 50),
  tags: listMax(catalogWord, 50),
  compatibleAgents: listMax(catalogWord, 50),
  notes: textMax(5000).nullable(),
  favorite: z.boolean(),
  provenance: CatalogProvenance,
  createdAt: textPlus,
  updatedAt: textPlus,
});

export type Publisher = z.infer<typeof Publisher>;
export type Pack = z.infer<typeof Pack>;
export type SkillCatalogMetadata = z.infer<typeof SkillCatalogMetadata>;
export type CatalogProvenance = z.infer<typeof CatalogProvenance>;
