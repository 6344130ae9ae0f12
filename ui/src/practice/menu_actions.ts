// The menu events and shortcuts that open the editors from any screen.
import { navigate, route } from "../shell/shell_state";
import { menuActions } from "../shell/start";
import { openEditor, routineEditor } from "./editor_requests";
import { importFiles, importFolder } from "./import_entry";

export function newExercise(): void {
  if (route.get().destination !== "exercises") navigate("exercises");
  openEditor({ mode: "new" });
}

export function newRoutine(): void {
  if (route.get().destination !== "routines") navigate("routines");
  routineEditor.set((open) => open ?? { kind: "new" });
}

menuActions.set("menu-new-exercise", newExercise);
menuActions.set("menu-new-routine", newRoutine);
menuActions.set("menu-import-tabs", () => importFiles("tabs"));
menuActions.set("menu-import-exercises", () => importFiles("exercises"));
menuActions.set("menu-import-tab-folder", () => importFolder("tabs"));
menuActions.set("menu-import-exercise-folder", () => importFolder("exercises"));
