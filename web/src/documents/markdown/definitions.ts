// The definition pass: link reference and footnote definitions are taken out of the
// text before block parsing (outside fenced code). The first definition of a
// normalised label wins; every definition line is removed.

import { closesFence, openFence, type Fence } from "./fence";
import { normalizeLabel, parseDestination, type Destination } from "./labels";
import { footnoteSlug, UniqueIds } from "./slug";

export interface FootnoteDefinition {
  readonly label: string;
  readonly content: string;
  readonly id: string;
}

export interface Definitions {
  readonly links: ReadonlyMap<string, Destination>;
  readonly footnotes: ReadonlyMap<string, FootnoteDefinition>;
}

const FOOTNOTE = /^ {0,3}\[\^([^\]]+)\]:[ \t]?(.*)$/;
const LINK_REFERENCE = /^ {0,3}\[((?:[^\\\[\]]|\\.)+)\]:(.*)$/;
const CONTINUATION = /^(?: {4}|\t)(.*)$/;

/** The code of the first character that is not a space, or NaN. */
function firstVisible(line: string): number {
  let i = 0;
  while (line.charCodeAt(i) === 0x20) i++;
  return line.charCodeAt(i);
}

export function extractDefinitions(lines: readonly string[]): { lines: string[]; definitions: Definitions } {
  const kept: string[] = [];
  const links = new Map<string, Destination>();
  const footnotes = new Map<string, FootnoteDefinition>();
  const footnoteIds = new UniqueIds();
  let fence: Fence | null = null;

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const first = firstVisible(line);
    if (fence !== null) {
      if ((first === 0x60 || first === 0x7e) && closesFence(line, fence)) fence = null;
      kept.push(line);
      continue;
    }
    // Only "[", "`" and "~" can start a definition or a fence.
    if (first !== 0x5b && first !== 0x60 && first !== 0x7e) {
      kept.push(line);
      continue;
    }
    const opened = openFence(line);
    if (opened !== null) {
      fence = opened;
      kept.push(line);
      continue;
    }
    const footnote = FOOTNOTE.exec(line);
    if (footnote !== null && normalizeLabel(footnote[1]) !== "") {
      const content = [footnote[2]];
      while (i + 1 < lines.length) {
        const continued = CONTINUATION.exec(lines[i + 1]);
        if (continued === null) break;
        content.push(continued[1]);
        i++;
      }
      const label = normalizeLabel(footnote[1]);
      if (!footnotes.has(label)) {
        footnotes.set(label, { label, content: content.join("\n"), id: footnoteIds.claim(footnoteSlug(label)) });
      }
      continue;
    }
    const reference = LINK_REFERENCE.exec(line);
    if (reference !== null) {
      const label = normalizeLabel(reference[1]);
      const destination = parseDestination(reference[2]);
      if (label !== "" && destination !== null && destination.href !== "") {
        if (!links.has(label)) links.set(label, destination);
        continue;
      }
    }
    kept.push(line);
  }
  return { lines: kept, definitions: { links, footnotes } };
}
