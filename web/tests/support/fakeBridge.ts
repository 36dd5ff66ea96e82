// Installs a stand-in for the native shell's bridge on globalThis, for logic
// tests that run without a page. Each command answers through a handler that
// returns the envelope the shell would send; calls are recorded.
export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };
export type CommandHandler = (args: Record<string, unknown>) => Envelope | Promise<Envelope>;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answer(cmd: string, handler: CommandHandler): void;
  emit(eventName: string, payload: unknown): void;
  remove(): void;
}

export const ok = (value: unknown): Envelope => ({ ok: true, value });
export const fail = (error: unknown): Envelope => ({ ok: false, error });

type Globals = Record<string, unknown>;

export function installFakeBridge(options: { windowLabel?: string } = {}): FakeBridge {
  const globals = globalThis as unknown as Globals;
  const handlers = new Map<string, CommandHandler>();
  const calls: FakeBridge["calls"] = [];

  globals.__QUENMARROW__ = Object.freeze({ windowLabel: options.windowLabel ?? "main", protocol: 1 });
  globals.webkit = {
    messageHandlers: {
      quenmarrow: {
        async postMessage(message: { cmd: string; args: Record<string, unknown> }) {
          calls.push(structuredClone(message));
          const handler = handlers.get(message.cmd);
          if (!handler) return fail(`Command ${message.cmd} not found`);
          return handler(message.args);
        },
      },
    },
  };

  return {
    calls,
    answer: (cmd, handler) => handlers.set(cmd, handler),
    emit(eventName, payload) {
      const deliver = globals.__QUENMARROW_EVENT__;
      if (typeof deliver === "function") deliver(eventName, payload);
    },
    remove() {
      delete globals.__QUENMARROW__;
      delete globals.webkit;
    },
  };
}
