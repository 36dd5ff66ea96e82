// Numbers footnotes in the order of their first reference and counts repeated
// references; only referenced footnotes reach the tree.

import type { FootnoteDefinition } from "./definitions";
import type { FootnoteReferenceNode } from "./tree";

interface Referenced {
  readonly definition: FootnoteDefinition;
  readonly number: number;
  count: number;
}

export class FootnoteRegistry {
  private readonly referenced = new Map<string, Referenced>();
  readonly order: Referenced[] = [];

  constructor(private readonly definitions: ReadonlyMap<string, FootnoteDefinition>) {}

  reference(normalizedLabel: string): FootnoteReferenceNode | null {
    let entry = this.referenced.get(normalizedLabel);
    if (entry === undefined) {
      const definition = this.definitions.get(normalizedLabel);
      if (definition === undefined) return null;
      entry = { definition, number: this.order.length + 1, count: 0 };
      this.referenced.set(normalizedLabel, entry);
      this.order.push(entry);
    }
    entry.count++;
    return {
      type: "footnoteReference",
      id: entry.definition.id,
      number: entry.number,
      ...(entry.count > 1 ? { referenceIndex: entry.count } : {}),
    };
  }
}
