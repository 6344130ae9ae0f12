// Raw deflate data inflated chunk by chunk with a bound, so that a small
// damaged or hostile entry never inflates into memory without end.

const PIECE = 64 * 1024;

/** The data in pieces, handed on only as the reader asks, so a stream that fails early reads little. */
function pieces(data: Uint8Array): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        if (at >= data.length) {
          controller.close();
          return;
        }
        controller.enqueue(data.subarray(at, at + PIECE));
        at += PIECE;
      },
    },
    { highWaterMark: 0 },
  );
}

/** The inflated chunks of `data`; stops after the chunk that takes the total past `limit`. */
export async function* inflatedChunks(data: Uint8Array, limit: number): AsyncGenerator<Uint8Array> {
  const reader = pieces(data)
    .pipeThrough(new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<Uint8Array, Uint8Array>)
    .getReader();
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      total += value.byteLength;
      yield value;
      if (total > limit) return;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}
