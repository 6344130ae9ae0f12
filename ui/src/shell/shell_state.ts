// The window-wide state of the shell: stored settings, the platform and
// features the core named, the current route and the leave guard.
import { toggleRail } from "./room";
import { createStore, createStoredStore, readStored, writeStored } from "./store";
import { focusModeKey, keyHintsKey, sidebarCollapsedKey, volumeKey } from "./stored_state";
import type { Feature, Platform } from "./platform";
import { parseRoute, routeHash, type Destination, type Route } from "./routes";

export const sidebarCollapsed = createStoredStore(sidebarCollapsedKey);
export const keyHintsShown = createStoredStore(keyHintsKey);
/** The stored master volume; the live one is `volume`. */
const storedVolume = createStoredStore(volumeKey);
export const volume = createStore(storedVolume.get());

/** Focus mode starts off every run, whatever was stored; turning it on stores the flag. */
export const focusMode = createStore(false);
/** Whether the last run ended in focus mode, read before this run clears the flag. */
export const focusModeLeftOn = focusModeKey.read(readStored(focusModeKey.key));
writeStored(focusModeKey.key, null);
focusMode.subscribe(() => writeStored(focusModeKey.key, focusModeKey.write(focusMode.get())));

export const settingsOpen = createStore(false);
export const platform = createStore<Platform>("macos");
export const features = createStore<readonly Feature[]>([]);
/** Files handed over by the system, waiting for the import chooser. */
export const openedFiles = createStore<readonly string[]>([]);

export const route = createStore<Route>(parseRoute(globalThis.location?.hash ?? "", []));

export function followAddress(): () => void {
  const update = () => route.set(parseRoute(location.hash, features.get()));
  update();
  window.addEventListener("hashchange", update);
  const stop = features.subscribe(update);
  return () => {
    window.removeEventListener("hashchange", update);
    stop();
  };
}

export function navigate(destination: Destination, ...parts: string[]): void {
  location.hash = routeHash(destination, ...parts);
}

export const toggleSidebar = () => toggleRail("sidebar", sidebarCollapsed.get(), (collapsed) => sidebarCollapsed.set(collapsed));
export const setSidebarCollapsed = (collapsed: boolean) => sidebarCollapsed.set(collapsed);

export type LeaveGuard = (next: Route, go: () => void) => void;
let guard: LeaveGuard | undefined;

/** Registers the one leave guard; the answer removes it unless another replaced it. */
export function registerLeaveGuard(leave: LeaveGuard): () => void {
  guard = leave;
  return () => {
    if (guard === leave) guard = undefined;
  };
}

export function guardedNavigate(next: Route, go: () => void): void {
  if (guard) guard(next, go);
  else go();
}

/** Sets the live volume and sends it to the engine at once. */
export function setVolume(value: number, send: (volume: number) => void): void {
  const clamped = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : volume.get();
  volume.set(clamped);
  send(clamped);
}

export function commitVolume(): void {
  storedVolume.set(volume.get());
}
