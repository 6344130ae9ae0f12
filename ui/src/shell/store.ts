// Observable stores: small holders of interface state (get, set, subscribe).
// A stored one reads its local-storage key once at start and writes it on
// every change; storage that fails is passed by.
import { useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(value: T | ((old: T) => T)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const resolved = typeof next === "function" ? (next as (old: T) => T)(value) : next;
      if (Object.is(resolved, value)) return;
      value = resolved;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      const entry = () => listener();
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
  };
}

/** The page's local storage, or none when the page may not use it. */
export function pageStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function readStored(key: string, storage = pageStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes the text, or removes the key for null; a failing write is dropped. */
export function writeStored(key: string, text: string | null, storage = pageStorage()): void {
  try {
    if (text === null) storage?.removeItem(key);
    else storage?.setItem(key, text);
  } catch {
    // full or forbidden storage: the value lives for this run only
  }
}

export interface StoredKey<T> {
  key: string;
  /** From the stored text (null when missing) to a value; never throws. */
  read(text: string | null): T;
  /** The text to store; null removes the key. */
  write(value: T): string | null;
}

export function createStoredStore<T>(stored: StoredKey<T>, storage = pageStorage()): Store<T> {
  const store = createStore(stored.read(readStored(stored.key, storage)));
  store.subscribe(() => writeStored(stored.key, stored.write(store.get()), storage));
  return store;
}

export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
