// A `CollectionsApi` whose answers a test scripts per method, recording every
// call without its context; unscripted calls answer an empty body.
import type { CollectionsApi } from "../../../src/cloud";

type Method = keyof CollectionsApi;
type Handler = (...args: unknown[]) => Promise<unknown>;

export interface ScriptedApi {
  api: CollectionsApi;
  calls: [Method, ...unknown[]][];
  contexts: unknown[];
  answer(method: Method, handler: Handler): void;
}

export function scriptedApi(): ScriptedApi {
  const handlers = new Map<Method, Handler>();
  const calls: [Method, ...unknown[]][] = [];
  const contexts: unknown[] = [];
  const methods: Method[] = [
    "list",
    "get",
    "createCollection",
    "updateCollection",
    "deleteCollection",
    "addItem",
    "removeItem",
    "reorder",
    "createFolder",
    "updateFolder",
    "deleteFolder",
  ];
  const api = Object.fromEntries(
    methods.map((method) => [
      method,
      (context: unknown, ...args: unknown[]) => {
        calls.push([method, ...args]);
        contexts.push(context);
        return handlers.get(method)?.(...args) ?? Promise.resolve({});
      },
    ]),
  ) as unknown as CollectionsApi;
  return { api, calls, contexts, answer: (method, handler) => handlers.set(method, handler) };
}

/** A promise the test settles by hand. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
