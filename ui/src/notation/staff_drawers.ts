// The staff drawer of each view kind.
import { frameDrawerFor } from "./frame_drawer";
import type { DrawerFactory } from "./layout_types";
import { tabDrawerFor } from "./tab_staff";

export const staffDrawerFor: DrawerFactory = (model, track, view, measure) =>
  view.kind === "tab" ? tabDrawerFor(model, track, view, measure) : frameDrawerFor(model, track, view, measure);
