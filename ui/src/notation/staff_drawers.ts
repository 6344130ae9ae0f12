// The staff drawer of each view kind.
import type { DrawerFactory } from "./layout_types";
import { notationDrawerFor } from "./notation_staff";
import { tabDrawerFor } from "./tab_staff";

export const staffDrawerFor: DrawerFactory = (model, track, view, measure) =>
  view.kind === "tab" ? tabDrawerFor(model, track, view, measure) : notationDrawerFor(model, track, view, measure);
