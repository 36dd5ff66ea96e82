// Public face of the format assessment.
export { assessSkillFormat } from "./assess";
export { libraryContextFindings } from "./libraryContext";
export { collectReferences, classifyReference } from "./references";
export * from "./model";
