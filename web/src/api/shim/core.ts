// Command calls through the shell's message handler. Resolves with the
// command's value; rejects with the core's error object, or with a plain
// string when the call never reached a command body.
import { bridgeHandler, type BridgeEnvelope } from "./bridge";

export const notInShellMessage = "The desktop bridge is not available in this window.";

export async function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const handler = bridgeHandler();
  if (handler === null) throw notInShellMessage;

  let envelope: unknown;
  try {
    envelope = await handler.postMessage({ cmd, args: args ?? {} });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  if (!isEnvelope(envelope)) throw "The desktop bridge answered an unreadable envelope.";
  if (envelope.ok) return envelope.value ?? null;
  throw envelope.error;
}

function isEnvelope(value: unknown): value is BridgeEnvelope {
  return typeof value === "object" && value !== null && typeof (value as { ok?: unknown }).ok === "boolean";
}
