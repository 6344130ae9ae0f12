// Files dragged over the Tabs or Exercises screen: an overlay while what is
// dragged can be imported, and the import when it is dropped.
import { useEffect, useState } from "react";
import { listen } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { choiceOf, emptyChoice } from "./import_choice";
import { importPaths, type ImportTarget } from "./import_entry";

const pathsOf = (payload: unknown): string[] => {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
};

/** Follows the window's drag events; answers whether the overlay shows. */
export function useDropImport(target: ImportTarget): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let live = true;
    // Each drag event counts; a sort that a later event overtook shows nothing.
    let latest = 0;
    const stops: Promise<() => void>[] = [
      listen("drag-enter", (payload) => {
        const mine = (latest += 1);
        const paths = pathsOf(payload);
        if (paths.length === 0) return;
        library
          .run("pathKinds", { paths })
          .then((kinds) => {
            if (live && mine === latest && !emptyChoice(choiceOf(paths, kinds as unknown[]))) setShown(true);
          })
          .catch(() => {});
      }),
      listen("drag-leave", () => {
        latest += 1;
        setShown(false);
      }),
      listen("drag-drop", (payload) => {
        latest += 1;
        setShown(false);
        const paths = pathsOf(payload);
        if (paths.length > 0) importPaths(target, paths, "drop");
      }),
    ];
    return () => {
      live = false;
      for (const stop of stops) stop.then((f) => f(), (error) => log.error("drop", error));
    };
  }, [target]);
  return shown;
}

export function DropOverlay({ target }: { target: ImportTarget }) {
  return (
    <div className="drop-overlay" role="status">
      <p className="drop-overlay-title">{target === "tabs" ? "Drop to import tabs" : "Drop to create exercises"}</p>
      <p>Guitar Pro 3 to 8: .gp3, .gp4, .gp5, .gpx and .gp</p>
    </div>
  );
}
