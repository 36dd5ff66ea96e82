// Skill documents in the front end: front-matter inspection, markdown rendering
// and the format assessment, with the components the details panel places.
export { splitFrontmatter } from "./frontmatter";
export { inspectDeclarations } from "./declarations";
export type { DeclarationInspection, FieldDeclaration } from "./declarations";
export { parseMarkdown, sanitizeUrl } from "./markdown";
export { resolveDocumentLink, type DocumentLink } from "./links";
export { assessSkillFormat, libraryContextFindings, collectReferences, classifyReference } from "./assessment";
export type { FormatAssessment, FormatFinding } from "./assessment";
export { revisionFileIndex, type RevisionFileIndex } from "./fileIndex";
export * from "./view";
