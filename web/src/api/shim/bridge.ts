// Detection of the native shell's bridge. The shell defines a frozen
// `__QUENMARROW__` global and a script message handler before any page
// script runs; a plain browser or a test page has neither.
export interface BridgeEnvelopeOk {
  ok: true;
  value: unknown;
}
export interface BridgeEnvelopeError {
  ok: false;
  error: unknown;
}
export type BridgeEnvelope = BridgeEnvelopeOk | BridgeEnvelopeError;

export interface BridgeHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface BridgeWindow {
  __QUENMARROW__?: { windowLabel?: unknown; protocol?: unknown };
  webkit?: { messageHandlers?: { quenmarrow?: BridgeHandler } };
  __QUENMARROW_EVENT__?: (eventName: unknown, payload: unknown) => void;
}

export const bridgeWindow = (): BridgeWindow => globalThis as unknown as BridgeWindow;

export function bridgeHandler(): BridgeHandler | null {
  const win = bridgeWindow();
  if (typeof win.__QUENMARROW__ !== "object" || win.__QUENMARROW__ === null) return null;
  return win.webkit?.messageHandlers?.quenmarrow ?? null;
}

export function isDesktopShell(): boolean {
  return bridgeHandler() !== null;
}
