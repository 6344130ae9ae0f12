// The score view's stored setting (tablature or notes, zoom) and the zoom
// commands of the application menu and the keyboard while a score is shown.
import { useEffect } from "react";
import { invoke } from "../bridge";
import { menuActions } from "../shell/start";
import { createStoredStore } from "../shell/store";
import { used } from "../shell/usage";
import { canZoomIn, canZoomOut, readViewSetting, zoomBy, type ViewSetting } from "./score_geometry";

export const viewSetting = createStoredStore<ViewSetting>({
  key: "chordova.tabView",
  read: readViewSetting,
  write: (value) => JSON.stringify(value),
});

export const currentViewSetting = () => viewSetting.get();

export function setNotation(notation: ViewSetting["notation"]): void {
  viewSetting.set((old) => (old.notation === notation ? old : { ...old, notation }));
}

export function zoomView(direction: "in" | "out" | "reset"): void {
  viewSetting.set((old) => {
    const zoom = zoomBy(old.zoom, direction);
    return zoom === old.zoom ? old : { ...old, zoom };
  });
}

/** While `shown`: the menu's zoom items follow the zoom, "menu-zoom" applies, Ctrl with "+" zooms in. */
export function useZoomCommands(shown: boolean, zoom: number): void {
  useEffect(() => {
    if (!shown) return;
    invoke("set_zoom_menu", { enabled: true, canIn: canZoomIn(zoom), canOut: canZoomOut(zoom) }).catch(() => {});
  }, [shown, zoom]);
  useEffect(() => {
    if (!shown) return;
    const apply = (payload: unknown) => {
      if (payload === "in" || payload === "out" || payload === "reset") zoomView(payload);
    };
    menuActions.set("menu-zoom", apply);
    const down = (event: KeyboardEvent) => {
      if (event.key !== "+" || !event.ctrlKey || event.altKey || event.metaKey) return;
      event.preventDefault();
      if (!canZoomIn(viewSetting.get().zoom)) return;
      used("tabs.zoom", "menu", { option: "in" });
      zoomView("in");
    };
    window.addEventListener("keydown", down);
    return () => {
      if (menuActions.get("menu-zoom") === apply) menuActions.delete("menu-zoom");
      window.removeEventListener("keydown", down);
      invoke("set_zoom_menu", { enabled: false, canIn: canZoomIn(1), canOut: canZoomOut(1) }).catch(() => {});
    };
  }, [shown]);
}
