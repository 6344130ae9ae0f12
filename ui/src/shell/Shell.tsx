// The window's frame: sidebar, the current screen and what can open over any screen.
import * as Tooltip from "@radix-ui/react-tooltip";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useLayoutEffect, useState, type ComponentType, type ReactNode } from "react";
import { DisconnectNotice } from "./DisconnectNotice";
import { KeyHints } from "./KeyHints";
import { destinationInfo, type Route } from "./routes";
import "../practice/menu_actions";
import { editorQueue } from "../practice/editor_requests";
import { route } from "./shell_state";
import { Sidebar } from "./Sidebar";
import { useStore } from "./store";

/**
 * A screen whose module can be loaded ahead: once it is in, the screen is
 * drawn at once instead of suspending for a frame.
 */
function loadedAhead<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const start = () => (loading ??= load().then((screen) => (loaded = screen)));
  const Suspending = lazy(() => start().then((screen) => ({ default: screen })));
  function Screen(props: P) {
    // Chosen once a mount: switching kinds later would mount the screen anew.
    const [Shown] = useState(() => loaded ?? Suspending);
    return <Shown {...props} />;
  }
  return { start, Screen };
}

// The library screens bring the tab reader with them: loaded when first shown.
const TabsScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.TabsLibraryScreen })));
const ExercisesScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.ExercisesScreen })));
const ChordsScreen = lazy(() => import("../theory/ChordsScreen").then((m) => ({ default: m.ChordsScreen })));
const RoutinesScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.RoutinesScreen })));
// The store reads tabs too: it comes in the same module.
const StoreScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.StoreScreen })));
// Today is the first screen: its module brings no tab reader, so the start loads none.
const today = loadedAhead(() => import("../practice/TodayScreen").then((m) => m.TodayScreen));
const TodayScreen = today.Screen;
const ProgressScreen = lazy(() => import("../practice/ProgressScreen").then((m) => ({ default: m.ProgressScreen })));
const ExerciseEditorHost = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.ExerciseEditorHost })));
const ScalesScreen = lazy(() => import("../theory/ScalesScreen").then((m) => ({ default: m.ScalesScreen })));
const TunerScreen = lazy(() => import("../tools/TunerScreen").then((m) => ({ default: m.TunerScreen })));
const MetronomeScreen = lazy(() => import("../tools/MetronomeScreen").then((m) => ({ default: m.MetronomeScreen })));
const Licences = lazy(() => import("./licences/Licences").then((m) => ({ default: m.Licences })));
const Overlays = lazy(() => import("./Overlays").then((m) => ({ default: m.Overlays })));

/**
 * Loads the first screen's module while the start's commands are answered,
 * so that the first frame draws the screen itself rather than its title.
 * Resolves once it is in, or failed (the screen then reports it when shown).
 */
export function loadFirstScreen(destination: Route["destination"]): Promise<void> {
  if (destination !== "today") return Promise.resolve();
  return today.start().then(
    () => {},
    () => {},
  );
}

/** A screen that is not built yet: its title. */
function TitledScreen({ title }: { title: string }) {
  return (
    <div className="screen">
      <header className="screen-head">
        <h1>{title}</h1>
      </header>
    </div>
  );
}

// Each screen's module loads when first shown; meanwhile its title stands in.
const SCREENS: Partial<Record<Route["destination"], { title: string; Screen: ComponentType<{ rest: string[] }> }>> = {
  today: { title: "Today", Screen: TodayScreen },
  progress: { title: "Progress", Screen: ProgressScreen },
  tuner: { title: "Tuner", Screen: TunerScreen },
  metronome: { title: "Metronome", Screen: MetronomeScreen },
  tabs: { title: "Tabs", Screen: TabsScreen },
  exercises: { title: "Exercises", Screen: ExercisesScreen },
  routines: { title: "Routines", Screen: RoutinesScreen },
  chords: { title: "Chords", Screen: ChordsScreen },
  scales: { title: "Scales", Screen: ScalesScreen },
  store: { title: "Marketplace", Screen: StoreScreen },
  licences: { title: "Licenses", Screen: Licences },
};

function Screen({ current }: { current: Route }) {
  const screen = SCREENS[current.destination];
  if (!screen) return <TitledScreen title={destinationInfo(current.destination).title} />;
  return (
    <Suspense fallback={<TitledScreen title={screen.title} />}>
      <screen.Screen rest={current.rest} />
    </Suspense>
  );
}

/** Its children once the first screen has been drawn: what is closed at the start loads after it. */
function AfterShown({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => setShown(true), []);
  return shown ? <Suspense fallback={null}>{children}</Suspense> : null;
}

export function Shell({ client, onShown }: { client: QueryClient; onShown: () => void }) {
  const current = useStore(route);
  const editing = useStore(editorQueue).length > 0;
  useLayoutEffect(() => {
    document.title = "Chordova";
  }, []);
  // The first render's effects may run before the browser paints it: onShown waits for the frame.
  useEffect(() => onShown(), [onShown]);
  return (
    <QueryClientProvider client={client}>
      <Tooltip.Provider delayDuration={500}>
        <div className="frame">
          <Sidebar />
          <main className="content" data-destination={current.destination}>
            <Screen current={current} />
            <KeyHints hints={[]} />
          </main>
        </div>
        <AfterShown>
          <Overlays />
        </AfterShown>
        {editing && (
          <Suspense fallback={null}>
            <ExerciseEditorHost />
          </Suspense>
        )}
        <DisconnectNotice />
      </Tooltip.Provider>
    </QueryClientProvider>
  );
}
