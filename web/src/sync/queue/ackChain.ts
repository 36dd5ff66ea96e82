// Acknowledged metadata writes of one skill, from the version each expected
// to the one it made: a write queued against an old version follows the
// chain so it is sent against the version the earlier writes produced.
import type { TextStore } from "./engine";
import type { AckChainEntry } from "./types";

const keyOf = (skillId: string) => `ack:${skillId}`;

export async function readChain(texts: TextStore, skillId: string): Promise<AckChainEntry[]> {
  const text = await texts.getText(keyOf(skillId));
  if (text === undefined) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? (list as AckChainEntry[]) : [];
  } catch {
    return [];
  }
}

/** The expected version after following the chain from `expected`. */
export function rebased(chain: AckChainEntry[], transactionId: string, clientId: string, expected: number): number {
  let current = expected;
  for (;;) {
    const next = chain.find(
      (entry) =>
        entry.transactionId !== transactionId &&
        entry.expected === current &&
        (entry.clientId === undefined || entry.clientId === clientId),
    );
    if (!next || next.version <= current) return current;
    current = next.version;
  }
}

/** Adds the link; `prunedBelow`, when given, drops links the synced row has caught up with. */
export async function addLink(texts: TextStore, skillId: string, link: AckChainEntry, prunedBelow?: number): Promise<void> {
  let list = (await readChain(texts, skillId)).filter((entry) => entry.transactionId !== link.transactionId);
  list.push(link);
  if (prunedBelow !== undefined) list = list.filter((entry) => entry.version > prunedBelow);
  if (list.length === 0) await texts.removeKey(keyOf(skillId));
  else await texts.putText(keyOf(skillId), JSON.stringify(list));
}
