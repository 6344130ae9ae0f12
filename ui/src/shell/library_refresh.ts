// The refresh that follows "library-changed". Changes that come while a
// refresh runs are merged into one more refresh after it, so the lists are
// fresh after the last change without fetching once per change. While held
// (an import adding hundreds of records), refreshes are spaced out, and the
// release refreshes what is still owed.

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

const realTimers: Timers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

/** The least time between two refreshes while held. */
export const HELD_SPACING_MS = 1000;

export interface LibraryRefresher {
  /** A change was announced. */
  changed(): void;
  /** Spaces refreshes out until the answered release is called (once). */
  hold(): () => void;
}

export function createLibraryRefresher(refresh: () => Promise<unknown>, timers: Timers = realTimers): LibraryRefresher {
  let owed = false;
  let running = false;
  let holds = 0;
  let timer: unknown = null;
  let lastStart = -Infinity;

  function tryRun() {
    if (!owed || running || timer !== null) return;
    if (holds > 0) {
      const wait = lastStart + HELD_SPACING_MS - timers.now();
      if (wait > 0) {
        timer = timers.setTimeout(() => {
          timer = null;
          tryRun();
        }, wait);
        return;
      }
    }
    owed = false;
    running = true;
    lastStart = timers.now();
    void refresh()
      .catch(() => {})
      .finally(() => {
        running = false;
        tryRun();
      });
  }

  return {
    changed() {
      owed = true;
      tryRun();
    },
    hold() {
      holds += 1;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        holds -= 1;
        if (holds === 0 && timer !== null) {
          timers.clearTimeout(timer);
          timer = null;
        }
        tryRun();
      };
    },
  };
}

let following: LibraryRefresher | null = null;

/** The refresher that follows the core's "library-changed" (set at start). */
export function followWith(refresher: LibraryRefresher): void {
  following = refresher;
}

/** Spaces the library's refreshes out until the answered release is called. */
export function holdLibraryRefresh(): () => void {
  return following?.hold() ?? (() => {});
}
