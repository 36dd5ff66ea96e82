// A sync source over the shape-stream client: change messages go into the
// batch, each up-to-date commits it with the stream's handle and offset, and a
// must-refetch clears the rows before the stream reloads from the beginning.
import { ShapeStream, isChangeMessage, isControlMessage, type Row, type ShapeStreamOptions } from "@electric-sql/client";
import type { ShapePosition, SyncSource } from "./types";

export type ShapeOptions = Omit<ShapeStreamOptions, "offset" | "handle" | "signal">;

export function shapeSource<T>(options: ShapeOptions): SyncSource<T> {
  return {
    start(sink, from: ShapePosition | null) {
      const abort = new AbortController();
      const stream = new ShapeStream<Row>({
        ...options,
        ...(from ? { handle: from.handle, offset: from.offset as ShapeStreamOptions["offset"] } : {}),
        signal: abort.signal,
      });
      const unsubscribe = stream.subscribe(
        async (messages) => {
          for (const message of messages) {
            if (isChangeMessage(message)) {
              const txids = message.headers.txids?.map(String);
              sink.write({ type: message.headers.operation, value: message.value as T, ...(txids ? { txids } : {}) });
            } else if (isControlMessage(message)) {
              if (message.headers.control === "must-refetch") sink.truncate();
              else if (message.headers.control === "up-to-date") {
                const handle = stream.shapeHandle;
                await sink.commit(handle === undefined ? null : { handle, offset: stream.lastOffset });
              }
            }
          }
        },
        (error) => sink.fail(error),
      );
      return () => {
        unsubscribe();
        abort.abort();
      };
    },
  };
}
