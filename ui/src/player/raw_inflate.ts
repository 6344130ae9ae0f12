// Raw deflate data inflated chunk by chunk with a bound, so that a small
// damaged or hostile entry never inflates into memory without end.

/** The inflated chunks of `data`; stops after the chunk that takes the total past `limit`. */
export async function* inflatedChunks(data: Uint8Array, limit: number): AsyncGenerator<Uint8Array> {
  const reader = new Blob([data as BlobPart]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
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
