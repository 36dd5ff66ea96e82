// Checks that look past the declarations: the licence file named in "license",
// the length of the instructions, and the files that SKILL.md links to.

import { revisionFileIndex, type RevisionFileIndex } from "../fileIndex";
import { withThousands } from "../text";
import type { FindingList } from "./findings";
import {
  INSTRUCTION_LINES,
  INSTRUCTION_TOKENS,
  LICENSE_WORD_LIMIT,
  REFERENCE_LIMIT,
  SKILL_FILE,
  field,
  file,
} from "./model";
import { classifyReference, collectReferences } from "./references";

type Lookup = { readonly kind: "exact" } | { readonly kind: "normalized" | "folded"; readonly spelling: string } | { readonly kind: "none" };

function lookUp(index: RevisionFileIndex, path: string): Lookup {
  if (index.exact.has(path)) return { kind: "exact" };
  const nfc = path.normalize("NFC");
  const normalized = index.normalized.get(nfc);
  if (normalized !== undefined) return { kind: "normalized", spelling: normalized };
  const folded = index.folded.get(nfc.toLowerCase());
  if (folded !== undefined) return { kind: "folded", spelling: folded };
  return { kind: "none" };
}

const LEADING = /^[("'\u201c\u2018]+/;
const TRAILING = /[)"'\u201d\u2019.,;:!?]+$/;
const LICENSE_NAME = /^(?:LICENSE|LICENCE|COPYING|NOTICE)(?:[.-][A-Za-z0-9_.-]*)?$/;
const DOCUMENT_PATH = /^[A-Za-z0-9_./-]*\.(?:txt|md|markdown|rst)$/i;

export function licenseFileCheck(list: FindingList, license: string, files: readonly string[]): void {
  const index = revisionFileIndex(files);
  const seen = new Set<string>();
  const words = license.split(/\s+/).filter((w) => w !== "").slice(0, LICENSE_WORD_LIMIT);
  for (const raw of words) {
    const word = raw.replace(LEADING, "").replace(TRAILING, "");
    if (word === "" || word.includes("://") || seen.has(word)) continue;
    seen.add(word);
    if (!LICENSE_NAME.test(word) && !DOCUMENT_PATH.test(word)) continue;
    const reference = classifyReference(word);
    if (reference.kind !== "relative") continue;
    const found = lookUp(index, reference.path);
    const subject = field("license");
    if (found.kind === "none") {
      list.add("license.file-missing", "warning", subject, `The license declaration names \u201c${word}\u201d, which is not included in this revision.`);
    } else if (found.kind === "normalized") {
      list.add("license.file-normalization", "limitation", subject, `The license declaration names \u201c${word}\u201d, but the bundled file is \u201c${found.spelling}\u201d. It matches only where file names are compared after Unicode normalization.`);
    } else if (found.kind === "folded") {
      list.add("license.file-case", "limitation", subject, `The license declaration names \u201c${word}\u201d, but the bundled file is \u201c${found.spelling}\u201d. It matches only where letter case is ignored.`);
    }
  }
}

export function instructionsLengthCheck(list: FindingList, body: string): void {
  const lines = body === "" ? 0 : (body.endsWith("\n") ? body.slice(0, -1) : body).split("\n").length;
  let ascii = 0;
  let other = 0;
  for (const character of body) {
    if (character.charCodeAt(0) < 0x80) ascii++;
    else other++;
  }
  const tokens = Math.ceil(ascii / 4) + other;
  if (lines > INSTRUCTION_LINES || tokens > INSTRUCTION_TOKENS) {
    list.add("instructions.length", "suggestion", SKILL_FILE, `Approximate guidance: the instructions are about ${withThousands(lines)} lines and roughly ${withThousands(tokens)} tokens (estimated from length, not measured). The format recommends keeping SKILL.md under 500 lines and about 5,000 tokens, moving detail into referenced files. This does not affect format validity.`);
  }
}

/** Reports whether the check was complete. */
export function referenceCheck(list: FindingList, body: string, files: readonly string[] | null): boolean {
  if (files === null) {
    list.add("references.not-assessed", "not-assessed", SKILL_FILE, "The skill\u2019s file list was not available, so references to bundled files were not checked.");
    return false;
  }
  let references: string[];
  try {
    references = collectReferences(body);
  } catch {
    list.add("references.not-assessed", "not-assessed", SKILL_FILE, "The instructions could not be analyzed for references, so bundled files were not checked.");
    return false;
  }
  const index = revisionFileIndex(files);
  const checked = new Set<string>();
  for (const target of references) {
    const reference = classifyReference(target);
    if (reference.kind === "ignored") continue;
    const key = reference.kind === "invalid" ? target : reference.path;
    if (checked.has(key)) continue;
    if (checked.size === REFERENCE_LIMIT) {
      list.add("references.limit", "not-assessed", SKILL_FILE, "Only the first 500 distinct references were checked.");
      return false;
    }
    checked.add(key);
    if (reference.kind === "invalid") {
      list.add("reference.invalid", "warning", file(target), `SKILL.md links to \u201c${target}\u201d, which cannot be a bundled file because ${reference.reason}.`);
      continue;
    }
    const path = reference.path;
    if (reference.kind === "absolute") {
      list.add("reference.absolute", "limitation", file(path), `SKILL.md links to the absolute path \u201c${path}\u201d. It cannot refer to a file in this skill, and what it reaches depends on where the skill is used. Bundled references use paths relative to the skill.`);
      continue;
    }
    const found = lookUp(index, path);
    if (found.kind === "normalized") {
      list.add("reference.normalization", "limitation", file(path), `SKILL.md links to \u201c${path}\u201d, which matches the bundled file \u201c${found.spelling}\u201d only after Unicode normalization. Quenmarrow opens it, but file systems that compare names exactly may not find it.`);
    } else if (found.kind === "folded") {
      list.add("reference.case", "limitation", file(path), `SKILL.md links to \u201c${path}\u201d, but the bundled file is \u201c${found.spelling}\u201d. It is found only where letter case is ignored.`);
    } else if (found.kind === "none") {
      list.add("reference.missing", "warning", file(path), `SKILL.md links to \u201c${path}\u201d, which is not included in this revision. Reading it will fail; the rest of the skill remains usable.`);
    }
  }
  return true;
}
