// A sync source the test drives by hand: it keeps the sink and the position
// each start was given.
import type { ShapePosition, SyncSink, SyncSource } from "../../src/sync/store";

export interface ManualSource<T> extends SyncSource<T> {
  sink: SyncSink<T> | null;
  starts: (ShapePosition | null)[];
  stopped: number;
}

export function manualSource<T>(): ManualSource<T> {
  const source: ManualSource<T> = {
    sink: null,
    starts: [],
    stopped: 0,
    start(sink, from) {
      source.sink = sink;
      source.starts.push(from);
      return () => void source.stopped++;
    },
  };
  return source;
}
