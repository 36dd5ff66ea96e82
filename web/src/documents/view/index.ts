// Components that the skill details panel places.
export { SkillMarkdown, type SkillMarkdownProps } from "./SkillMarkdown";
export { MarkdownView, type MarkdownComponents } from "./MarkdownView";
export { DeclaredDetails } from "./DeclaredDetails";
export { FormatCompatibility, type FormatCompatibilityProps } from "./FormatCompatibility";
