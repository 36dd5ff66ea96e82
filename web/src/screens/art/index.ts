// Deterministic cover art drawn from names alone.
export { CollectionCover, PublisherArt, SkillCover, type ArtSize, type CoverSkill } from "./covers";
export { brandMarkOf, type BrandMark } from "./marks";
export { coverFacets, fnv1a, generator, initials, near, palettes, paletteOf, skillCoverKey } from "./hash";
