// A serialised saver: one request in flight; values that arrive meanwhile are
// kept per exercise, the latest winning, and sent when the request ends.

export interface SaverDeps<V> {
  send(id: string, value: V): Promise<unknown>;
  /** After each request, whether it succeeded or not. */
  settled(): void;
  log: { error(source: string, value: unknown): void };
  source: string;
}

export function createSaver<V>(deps: SaverDeps<V>) {
  const waiting = new Map<string, V>();
  /** The value sent last or waiting, per exercise: what a further change builds on. */
  const latest = new Map<string, V>();
  let busy = false;
  let idle: Promise<void> = Promise.resolve();
  let wake: (() => void) | null = null;

  async function drain(): Promise<void> {
    busy = true;
    while (waiting.size > 0) {
      const [id, value] = waiting.entries().next().value as [string, V];
      waiting.delete(id);
      try {
        await deps.send(id, value);
      } catch (error) {
        deps.log.error(deps.source, error);
      }
      deps.settled();
    }
    busy = false;
    latest.clear();
    wake?.();
    wake = null;
  }

  return {
    save(id: string, value: V): void {
      waiting.delete(id);
      waiting.set(id, value);
      latest.set(id, value);
      if (!busy) {
        idle = new Promise((resolve) => (wake = resolve));
        void drain();
      }
    },
    /** Changes the latest value of an exercise (the one waiting or sent, else `base`) and saves it. */
    update(id: string, base: V, change: (value: V) => V): void {
      this.save(id, change(latest.has(id) ? latest.get(id)! : base));
    },
    /** Work is waiting or in flight: a fresh record must not replace the page's values. */
    busy: () => busy,
    idle: () => (busy ? idle : Promise.resolve()),
  };
}

export type Saver<V> = ReturnType<typeof createSaver<V>>;
