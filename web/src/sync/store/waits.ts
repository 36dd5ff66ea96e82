// A promise that a test or a caller can bound: it fails with
// "collection_wait_timed_out" when nothing settles it in time.
export interface Waiter<V> {
  promise: Promise<V>;
  settle(value: V): void;
}

export function boundedWait<V>(timeoutMs: number, onEnd: () => void): Waiter<V> {
  let settle!: (value: V) => void;
  const promise = new Promise<V>((resolve, reject) => {
    const timer = setTimeout(() => {
      onEnd();
      reject(new Error("collection_wait_timed_out"));
    }, timeoutMs);
    settle = (value) => {
      clearTimeout(timer);
      onEnd();
      resolve(value);
    };
  });
  return { promise, settle };
}
