// The skill document shapes this folder reads, taken from the shared records so
// that the inspection and the checked command answer can never drift apart.
export type { SkillDocument, SkillEntrypoint } from "../records";
