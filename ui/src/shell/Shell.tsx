// The window's frame: sidebar, the current screen and what can open over any screen.
import * as Tooltip from "@radix-ui/react-tooltip";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useLayoutEffect } from "react";
import { DisconnectNotice } from "./DisconnectNotice";
import { KeyHints } from "./KeyHints";
import { MetronomeScreen } from "../tools/MetronomeScreen";
import { TunerScreen } from "../tools/TunerScreen";
import { Licences } from "./licences/Licences";
import { destinationInfo, type Route } from "./routes";
import { Settings } from "./settings/Settings";
import { ReportDialogs } from "./reports/ReportDialogs";
import "../practice/menu_actions";
import { ImportReportDialog, OpenWithDialog } from "../practice/ImportDialogs";
import { editorQueue } from "../practice/editor_requests";
import { route } from "./shell_state";
import { Sidebar } from "./Sidebar";
import { useStore } from "./store";
import { UpdateDialogs } from "../updates/UpdateDialogs";

// The library screens bring the tab reader with them: loaded when first shown.
const TabsScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.TabsLibraryScreen })));
const ExercisesScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.ExercisesScreen })));
const ChordsScreen = lazy(() => import("../theory/ChordsScreen").then((m) => ({ default: m.ChordsScreen })));
const RoutinesScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.RoutinesScreen })));
// The store reads tabs too: it comes in the same module.
const StoreScreen = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.StoreScreen })));
// Today is the first screen: its module brings no tab reader, so the start loads none.
const TodayScreen = lazy(() => import("../practice/TodayScreen").then((m) => ({ default: m.TodayScreen })));
const ProgressScreen = lazy(() => import("../practice/ProgressScreen").then((m) => ({ default: m.ProgressScreen })));
const ExerciseEditorHost = lazy(() => import("../practice/LibraryScreens").then((m) => ({ default: m.ExerciseEditorHost })));
const ScalesScreen = lazy(() => import("../theory/ScalesScreen").then((m) => ({ default: m.ScalesScreen })));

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

function Screen({ current }: { current: Route }) {
  if (current.destination === "licences") return <Licences />;
  if (current.destination === "tabs")
    return (
      <Suspense fallback={<TitledScreen title="Tabs" />}>
        <TabsScreen rest={current.rest} />
      </Suspense>
    );
  if (current.destination === "exercises")
    return (
      <Suspense fallback={<TitledScreen title="Exercises" />}>
        <ExercisesScreen rest={current.rest} />
      </Suspense>
    );
  if (current.destination === "routines")
    return (
      <Suspense fallback={<TitledScreen title="Routines" />}>
        <RoutinesScreen rest={current.rest} />
      </Suspense>
    );
  if (current.destination === "chords")
    return (
      <Suspense fallback={<TitledScreen title="Chords" />}>
        <ChordsScreen />
      </Suspense>
    );
  if (current.destination === "store")
    return (
      <Suspense fallback={<TitledScreen title="Marketplace" />}>
        <StoreScreen />
      </Suspense>
    );
  if (current.destination === "today")
    return (
      <Suspense fallback={<TitledScreen title="Today" />}>
        <TodayScreen />
      </Suspense>
    );
  if (current.destination === "progress")
    return (
      <Suspense fallback={<TitledScreen title="Progress" />}>
        <ProgressScreen />
      </Suspense>
    );
  if (current.destination === "scales")
    return (
      <Suspense fallback={<TitledScreen title="Scales" />}>
        <ScalesScreen />
      </Suspense>
    );
  if (current.destination === "tuner") return <TunerScreen />;
  if (current.destination === "metronome") return <MetronomeScreen />;
  return <TitledScreen title={destinationInfo(current.destination).title} />;
}

export function Shell({ client, onShown }: { client: QueryClient; onShown: () => void }) {
  const current = useStore(route);
  const editing = useStore(editorQueue).length > 0;
  useLayoutEffect(() => {
    document.title = "Chordova";
  }, []);
  // Effects of the first render run once the browser has painted it.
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
        <Settings />
        <ImportReportDialog />
        <OpenWithDialog />
        {editing && (
          <Suspense fallback={null}>
            <ExerciseEditorHost />
          </Suspense>
        )}
        <ReportDialogs />
        <DisconnectNotice />
        <UpdateDialogs />
      </Tooltip.Provider>
    </QueryClientProvider>
  );
}
