// The rules that judge the inspected declarations: the required name and
// description, the optional fields, metadata, duplicates, client behaviour and
// fields outside the format.

import {
  CLIENT_EXTENSION_FIELDS,
  type DeclarationInspection,
  type FieldDeclaration,
} from "../declarations";
import { codePointLength } from "../text";
import type { FindingList } from "./findings";
import { COMPATIBILITY_LIMIT, DESCRIPTION_LIMIT, NAME_LIMIT, field } from "./model";

const LETTERS_NUMBERS_HYPHENS = /^[\p{L}\p{N}-]*$/u;
const NON_ASCII = /[^\u0000-\u007f]/;

/** field.unreadable for a known field; true when no further rule applies. */
function unreadable(list: FindingList, name: string, declaration: FieldDeclaration): boolean {
  if (declaration.status !== "unreadable") return false;
  list.add("field.unreadable", "not-assessed", field(name), `${name} could not be read reliably, so it was not assessed: ${declaration.message}`);
  list.downgrade();
  return true;
}

function required(list: FindingList, name: "name" | "description", declaration: FieldDeclaration): string | null {
  if (unreadable(list, name, declaration)) return null;
  if (declaration.status === "missing") {
    list.add(`${name}.required`, "error", field(name), `The required ${name} declaration is missing.`);
    return null;
  }
  if (declaration.status === "invalid") {
    list.add(`${name}.invalid`, "error", field(name), `The required ${name} declaration is invalid: ${declaration.message}`);
    return null;
  }
  return declaration.status === "present" ? declaration.value : null;
}

function optional(list: FindingList, name: string, declaration: FieldDeclaration): string | null {
  if (unreadable(list, name, declaration)) return null;
  if (declaration.status === "invalid") {
    list.add(
      `${name}.invalid`,
      "error",
      field(name),
      `The optional ${name} declaration is invalid: ${declaration.message} Other declarations are unaffected.`,
    );
    return null;
  }
  return declaration.status === "present" ? declaration.value : null;
}

function tooLong(list: FindingList, name: string, value: string, limit: number): void {
  const count = codePointLength(value);
  if (count > limit) {
    list.add(`${name}.length`, "error", field(name), `The ${name} has ${count} characters; the format allows at most ${limit}.`);
  }
}

function nameRules(list: FindingList, value: string): void {
  const trimmed = value.trim();
  const normalized = trimmed.normalize("NFKC");
  const subject = field("name");
  if (trimmed !== value) {
    list.add("name.surrounding-space", "error", subject, "The declared name has leading or trailing spaces, which the format does not allow. The reference validator trims them before checking, so some tools accept this name and others reject it.");
  }
  const length = codePointLength(normalized);
  if (length > NAME_LIMIT) {
    list.add("name.length", "error", subject, `The name has ${length} characters; the format allows at most 64.`);
  }
  if (normalized !== normalized.toLowerCase()) list.add("name.lowercase", "error", subject, "The name must be lowercase.");
  if (!LETTERS_NUMBERS_HYPHENS.test(normalized)) {
    list.add("name.characters", "error", subject, "The name may contain only letters, digits and hyphens (no spaces, underscores or punctuation).");
  }
  if (normalized.startsWith("-") || normalized.endsWith("-")) {
    list.add("name.hyphen-edge", "error", subject, "The name must not start or end with a hyphen.");
  }
  if (normalized.includes("--")) {
    list.add("name.consecutive-hyphens", "error", subject, "The name must not contain consecutive hyphens (--).");
  }
  if (normalized !== trimmed) {
    list.add("name.normalization", "limitation", subject, `Tools that normalize Unicode (NFKC) read this name as \u201c${normalized}\u201d. Quenmarrow keeps the original spelling.`);
  }
  if (NON_ASCII.test(trimmed)) {
    list.add("name.non-ascii", "limitation", subject, "The name uses characters outside a\u2013z, 0\u20139 and hyphens. The format\u2019s reference validator accepts Unicode letters, but its summary lists only those ASCII characters, so some clients may not accept this name. The original spelling is preserved.");
  }
}

function metadataRules(list: FindingList, inspection: DeclarationInspection): void {
  const metadata = inspection.metadata;
  const subject = field("metadata");
  if (metadata.status === "unreadable") {
    list.add("metadata.unreadable", "not-assessed", subject, `metadata could not be read reliably, so it was not assessed: ${metadata.message}`);
    list.downgrade();
    return;
  }
  if (metadata.status === "invalid") {
    list.add("metadata.invalid", "error", subject, `The optional metadata declaration is invalid: ${metadata.message} Other declarations are unaffected.`);
    return;
  }
  if (metadata.status !== "present") return;
  if (metadata.invalidKeys > 0) {
    const count = metadata.invalidKeys;
    const phrase = count === 1 ? "key that is" : "keys that are";
    list.add("metadata.key", "error", subject, `metadata has ${count} ${phrase} not text (for example a number or true/false). The format expects a mapping of text keys to text values. Other declarations are unaffected.`);
  }
  if (metadata.uncertain) {
    list.add("metadata.partial", "not-assessed", subject, "Some metadata entries use aliases, complex keys or malformed YAML and could not be read reliably.");
    list.downgrade();
  }
  for (const entry of metadata.entries) {
    const declaration = entry.declaration;
    if (declaration.status === "invalid") {
      list.add("metadata.value", "error", subject, `metadata entry \u201c${entry.name}\u201d is invalid: ${declaration.message} The format expects text values.`);
    } else if (declaration.status === "unreadable") {
      list.add("metadata.value-unreadable", "not-assessed", subject, `metadata entry \u201c${entry.name}\u201d could not be read reliably: ${declaration.message}`);
      list.downgrade();
    }
  }
}

/** Runs every declaration rule up to (not including) the licence-file check. */
export function nameAndDescriptionRules(list: FindingList, inspection: DeclarationInspection): void {
  const name = required(list, "name", inspection.fields.name);
  if (name !== null) nameRules(list, name);
  const description = required(list, "description", inspection.fields.description);
  if (description !== null) tooLong(list, "description", description, DESCRIPTION_LIMIT);
}

export function licenseValue(list: FindingList, inspection: DeclarationInspection): string | null {
  return optional(list, "license", inspection.fields.license);
}

export function remainingDeclarationRules(list: FindingList, inspection: DeclarationInspection): void {
  const compatibility = optional(list, "compatibility", inspection.fields.compatibility);
  if (compatibility !== null) tooLong(list, "compatibility", compatibility, COMPATIBILITY_LIMIT);

  const toolsDeclaration = inspection.fields["allowed-tools"];
  const tools = optional(list, "allowed-tools", toolsDeclaration);
  if (tools !== null && /[\t\n\r]/.test(tools.trim())) {
    list.add("allowed-tools.separator", "limitation", field("allowed-tools"), "allowed-tools separates tools with line breaks or tabs. The format specifies a space-separated list, so clients that split only on spaces may read it as a single tool.");
  }
  if (toolsDeclaration.status === "present" || toolsDeclaration.status === "invalid") {
    list.add("allowed-tools.experimental", "limitation", field("allowed-tools"), "allowed-tools is experimental in the Agent Skills format and client support varies. Declaring tools does not grant any permission.");
  }

  metadataRules(list, inspection);

  for (const duplicate of inspection.duplicateFields) {
    list.add("field.duplicate", "error", field(duplicate), `${duplicate} is declared more than once. YAML does not allow duplicate keys: strict parsers reject the frontmatter and others keep only one of the values.`);
  }

  if (inspection.otherBooleans.get("disable-model-invocation") === true) {
    const name = inspection.fields.name;
    const invocation = name.status === "present" ? ` (/${name.value.trim()})` : "";
    list.addForClaudeCode("client.model-invocation-disabled", field("disable-model-invocation"), `Claude Code does not offer this skill to the model automatically; it is used only when someone invokes it${invocation}.`);
  }
  if (inspection.otherBooleans.get("user-invocable") === false) {
    list.addForClaudeCode("client.user-invocation-disabled", field("user-invocable"), "Claude Code hides this skill from the / menu; the model can still use it automatically.");
  }

  for (const other of inspection.otherFields) {
    if (CLIENT_EXTENSION_FIELDS.has(other)) {
      list.addForClaudeCode("field.client-extension", field(other), `${other} is a Claude Code extension, not part of the Agent Skills format. Other clients may ignore it, and strict validators reject fields outside the format.`);
    } else {
      list.add("field.unrecognized", "limitation", field(other), `${other} is not defined by the Agent Skills format. Clients may ignore it, and strict validators reject fields outside the format.`);
    }
  }
}
