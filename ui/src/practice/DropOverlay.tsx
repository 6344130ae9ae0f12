// Files dragged over the Tabs or Exercises screen: an overlay while what is
// dragged can be imported, and the import when it is dropped.
import { useEffect, useState } from "react";
import { listen, sendDroppedFoldersWith, type Refused } from "../bridge";
import { library } from "../shell/library";
import { log } from "../shell/log";
import { choiceOf, emptyChoice, GP_FORMATS } from "./import_choice";
import { importPaths, type ImportTarget } from "./import_entry";

// Where the page receives drops itself, only these travel from a dropped folder.
sendDroppedFoldersWith(GP_FORMATS);

const pathsOf = (payload: unknown): string[] => {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
};

// Files a drop could not hand over (only where the page sends them itself).
const refusedOf = (payload: unknown): Refused[] => {
  const refused = (payload as { refused?: unknown } | null)?.refused;
  return Array.isArray(refused)
    ? refused.filter((r): r is Refused => typeof r?.name === "string" && typeof r?.reason === "string")
    : [];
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
        // In a browser the files are known only once dropped.
        if ((payload as { files?: unknown } | null)?.files === true) {
          setShown(true);
          return;
        }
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
        const refused = refusedOf(payload);
        if (paths.length > 0 || refused.length > 0) importPaths(target, paths, "drop", refused);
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
