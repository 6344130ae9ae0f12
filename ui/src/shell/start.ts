// Start-up of the interface, in its fixed order. Everything before
// `afterFirstFrame` happens before the first screen is drawn.
import type { QueryClient } from "@tanstack/react-query";
import { invoke as coreInvoke, listen as coreListen, onReopen as coreOnReopen } from "../bridge";
import { errorText as errorTextOf } from "./error_text";
import type { log as coreLog } from "./log";
import { readFeatures, readPlatform } from "./platform";
import { createLibraryRefresher, followWith } from "./library_refresh";
import { catchUpAfterReopen, invalidateLibrary, REPLACING_EVENTS, replaceWithEvent } from "./query";
import * as shell from "./shell_state";
import { parseRoute, type Destination } from "./routes";
import { endStoredFocusMode } from "./focus_mode";
import type { Store } from "./store";
import { audioOutputQuery, packsQuery, takeOpenedFiles } from "./core_queries";
import * as usage from "../usage";
import { reportRejection, reportUncaught } from "./reports/interface_errors";

export interface StartDeps {
  invoke: typeof coreInvoke;
  listen: typeof coreListen;
  onReopen: typeof coreOnReopen;
  log: typeof coreLog;
  client: QueryClient;
}

/** A policy violation as one log text: the directive and what it blocked. */
export function describeViolation(directive: string, blocked: string): string {
  let what = "something unnamed";
  if (/^[a-z][a-z-]*$/.test(blocked)) what = blocked;
  else {
    const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(blocked);
    if (scheme) what = `${scheme[1].toLowerCase()}:`;
  }
  return `${directive} refused ${what}`;
}

export function uncaughtText(event: Pick<ErrorEvent, "error" | "message" | "filename" | "lineno" | "colno">): unknown {
  if (event.error !== undefined && event.error !== null) return event.error;
  return `${event.message} at ${[event.filename, event.lineno, event.colno].join(":")}`;
}

/** Menu events: the shell acts on two now; screens fill in the others. */
export const MENU_EVENTS = [
  "open-settings",
  "toggle-sidebar",
  "menu-import-tabs",
  "menu-import-tab-folder",
  "menu-import-exercises",
  "menu-import-exercise-folder",
  "menu-new-exercise",
  "menu-new-routine",
  "menu-check-for-updates",
  "menu-whats-new",
  "menu-report-problem",
  "menu-request-feature",
  "menu-zoom",
  "dev-interface-error",
  "dev-toggle-signed-in",
] as const;

export type MenuEvent = (typeof MENU_EVENTS)[number];

export const menuActions = new Map<MenuEvent, (payload: unknown) => void>([
  ["open-settings", () => shell.settingsOpen.set(true)],
  ["toggle-sidebar", () => shell.toggleSidebar()],
]);

function isReload(): boolean {
  const entry = performance.getEntriesByType?.("navigation")[0] as PerformanceNavigationTiming | undefined;
  return entry?.type === "reload";
}

/** The destination the start will show: Today, unless the page was reloaded on another. */
export function firstDestination(): Destination {
  return isReload() ? parseRoute(location.hash, shell.features.get()).destination : "today";
}

async function follow(deps: StartDeps, event: string, handler: (payload: unknown) => void, failure: [string, string]) {
  try {
    await deps.listen(event, handler);
  } catch (error) {
    deps.log.error(failure[0], `${failure[1]}: ${errorTextOf(error)}`);
  }
}

/** Everything before the first frame; the caller then mounts the interface. */
export async function startBeforeFrame(deps: StartDeps): Promise<void> {
  const { invoke, log, client } = deps;
  // Uncaught errors and rejections.
  window.addEventListener("error", (event) => {
    log.error("uncaught", uncaughtText(event));
    reportUncaught(invoke, event);
  });
  window.addEventListener("unhandledrejection", (event) => {
    log.error("unhandled rejection", event.reason);
    reportRejection(invoke, event);
  });
  // Policy violations.
  document.addEventListener("securitypolicyviolation", (event) =>
    log.warn("security policy", describeViolation(event.violatedDirective, event.blockedURI)),
  );
  // The start's commands go out together with the opening of the event
  // channel: handlers are in place as soon as `listen` is called.
  const language = navigator.language;
  log.info("interface", `language ${language}`);
  invoke("interface_language", { language }).catch(() => {});
  // Library changes, then window focus.
  const refresher = createLibraryRefresher(() => invalidateLibrary(client));
  followWith(refresher);
  const following = [
    follow(deps, "library-changed", () => refresher.changed(), ["library", "its changes can't be followed"]),
    // The events that replace cached answers.
    ...REPLACING_EVENTS.map(({ event, key, subject }) =>
      follow(deps, event, (payload) => void replaceWithEvent(client, key, payload), [
        subject,
        event === "beats-kit" ? "the kit can't be followed" : "its changes can't be followed",
      ]),
    ),
  ];
  window.addEventListener("focus", () => void client.invalidateQueries({ queryKey: ["library", "clocked"] }));
  deps.onReopen(() => catchUpAfterReopen(client, () => takeOpenedFiles(deps)));
  // The library's tunings.
  void client.prefetchQuery({ queryKey: ["library", "tunings"], queryFn: () => invoke("library_tunings") });
  // Features and platform.
  const answer = (command: string) =>
    invoke(command).then(
      (value) => ({ ok: true as const, value }),
      (error) => ({ ok: false as const, error: errorTextOf(error) }),
    );
  const answers = Promise.all([answer("features"), answer("platform")]);
  await Promise.all(following);
  // Answers that events replace are asked for once their events can arrive:
  // asked before, a change between the answer and the channel's opening
  // (the kit loads while the page starts) would be lost. The output state is
  // cached from start, so Settings opens on it without a jump.
  void client.prefetchQuery({ queryKey: ["beats-kit"], queryFn: () => invoke("beats_kit_pack") });
  void client.prefetchQuery(audioOutputQuery({ invoke }));
  const [featureAnswer, platformAnswer] = await answers;
  shell.features.set(readFeatures(featureAnswer, log.warn));
  shell.platform.set(readPlatform(platformAnswer, log.warn));
  client.setQueryData(["features"], shell.features.get());
  client.setQueryData(["platform"], shell.platform.get());
  // A fresh start always opens Today.
  if (!isReload()) history.replaceState(history.state, "", "#/today");
  shell.followAddress();
  // The usage click capture.
  usage.installClickCapture();
  usage.installKeyRelease();
  endStoredFocusMode();
}

function sendOnChange<T>(store: Store<T>, send: (value: T) => void): void {
  send(store.get());
  store.subscribe(() => send(store.get()));
}

/** What waits until the first frame is shown. */
export async function afterFirstFrame(deps: StartDeps): Promise<void> {
  const { invoke, log, client } = deps;
  await Promise.all(
    MENU_EVENTS.map((event) =>
      follow(deps, event, (payload) => menuActions.get(event)?.(payload), ["menu", "its events can't be followed"]),
    ),
  );
  invoke("engine_set_volume", { volume: shell.volume.get() }).catch((error) => log.error("volume", error));
  usage.sendThrough(invoke as Parameters<typeof usage.sendThrough>[0]);
  sendOnChange(shell.route, ({ destination }) => usage.screen(destination));
  void client.prefetchQuery(packsQuery(deps));
  await follow(deps, "files-opened", () => takeOpenedFiles(deps), ["opened files", "they can't be followed"]);
  takeOpenedFiles(deps);
  sendOnChange(shell.sidebarCollapsed, (collapsed) => {
    invoke("set_sidebar_menu", { collapsed }).catch(() => {});
  });
}
