// The result shapes of the declaration inspection, its limits and the field lists
// it reads. Pure data; the inspection itself lives in inspect.ts.

export const ENTRYPOINT_LIMIT = 1_048_576;
export const FRONTMATTER_LIMIT = 65_536;

export const KNOWN_FIELDS = ["name", "description", "license", "compatibility", "allowed-tools"] as const;
export type KnownField = (typeof KNOWN_FIELDS)[number];

export const CLIENT_EXTENSION_FIELDS: ReadonlySet<string> = new Set([
  "when_to_use",
  "argument-hint",
  "arguments",
  "disable-model-invocation",
  "user-invocable",
  "disallowed-tools",
  "model",
  "effort",
  "context",
  "agent",
  "background",
  "hooks",
  "paths",
  "shell",
]);
export const CLIENT_EXTENSION_OWNER = "Claude Code";

export type FieldDeclaration =
  | { readonly status: "missing" }
  | { readonly status: "invalid"; readonly message: string }
  | { readonly status: "unreadable"; readonly message: string }
  | { readonly status: "present"; readonly value: string };

export interface MetadataEntry {
  readonly name: string;
  readonly declaration: FieldDeclaration;
}

export type MetadataDeclaration =
  | { readonly status: "missing" }
  | { readonly status: "unreadable"; readonly message: string }
  | { readonly status: "invalid"; readonly message: string }
  | {
      readonly status: "present";
      readonly entries: readonly MetadataEntry[];
      readonly message: string | null;
      readonly invalidKeys: number;
      readonly uncertain: boolean;
    };

export type InspectionProblem =
  | "entrypoint-missing"
  | "entrypoint-unreadable"
  | "inspection-limit"
  | "no-frontmatter"
  | "unclosed-frontmatter"
  | "not-a-mapping"
  | "malformed"
  | "uninterpreted"
  | "unsupported-keys";

export interface DeclarationInspection {
  readonly status: "unavailable" | "readable";
  readonly message: string | null;
  readonly problem: InspectionProblem | null;
  readonly fields: Readonly<Record<KnownField, FieldDeclaration>>;
  readonly metadata: MetadataDeclaration;
  readonly otherFields: readonly string[];
  readonly duplicateFields: readonly string[];
  /** Keyed by field name; a Map so that hostile names never touch object prototypes. */
  readonly otherBooleans: ReadonlyMap<string, boolean>;
}

export const MESSAGES = {
  entrypointMissing: "This revision has no SKILL.md entrypoint. Other files remain available to inspect.",
  entrypointUnreadable:
    "The SKILL.md entrypoint could not be read. Other files remain available to inspect.",
  entrypointLimit: "SKILL.md is too large to inspect (limit: 1 MiB).",
  unclosed: "The YAML declarations have no closing delimiter, so their values could not be read reliably.",
  noFrontmatter: "This revision has no YAML declarations at the start of SKILL.md.",
  frontmatterLimit:
    "The YAML declarations exceed the inspection limit (65,536 characters). The source remains available to inspect.",
  analysisLimit:
    "The YAML declarations could not be analyzed within the inspection limits. The source remains available to inspect.",
  empty: "No fields are declared in this revision\u2019s YAML frontmatter.",
  notMapping: "The YAML declarations must be a mapping of field names to values.",
  unreliable:
    "Some YAML declarations could not be read reliably. Only independently readable values are shown; inspect the source for the rest.",
  unsupportedKeys:
    "Some YAML keys require unsupported interpretation. Values behind aliases, merge keys and non-text keys are not interpreted; inspect the source for those declarations.",
  undecidableKeys: "Unsupported YAML keys prevent confirming whether this field was declared.",
  undecidableMalformed: "Malformed YAML prevents confirming whether this field was declared.",
  duplicate: "Declared more than once; no value was chosen.",
  earlierMalformed: "Earlier malformed YAML prevents reading this field reliably.",
  unsupportedTag: "Unsupported YAML tag; the value was not interpreted.",
  alias: "YAML aliases are not expanded when inspecting declarations.",
  malformedPair: "This declaration contains malformed YAML.",
  notText: "Expected text; the declared value was not converted.",
  emptyText: "The declared text is empty.",
  metadataNotMapping: "Expected a mapping of text keys to text values.",
  metadataKeys:
    "Some metadata keys are invalid: expected text keys. Those entries remain available in the source.",
  metadataUnreliable:
    "Some metadata entries could not be read reliably. Inspect the source for their original declarations.",
} as const;
