// What a pointer action on the bars does to the selection, the loop and the
// position. Pure: the tab player sends the engine commands it implies.
import type { Pass } from "./load_request";

/** The bars under the pointer: a multi-bar rest spans several. */
export interface BarHit {
  bar: number;
  last: number;
}

/** What a score view reports under the pointer; `tick` is null on a multi-bar rest or a bar map. */
export interface ScoreHit extends BarHit {
  tick: number | null;
}

/** A finished pointer gesture on the bars. */
export type ScorePointer =
  | { type: "drag"; from: ScoreHit; to: ScoreHit }
  | { type: "click"; at: ScoreHit; tick: number | null; shift: boolean };

export type PointerAction =
  | { kind: "drag"; from: BarHit; to: BarHit }
  | { kind: "shiftClick"; hit: BarHit; cursor: BarHit | null }
  | { kind: "click"; hit: BarHit; offset: number | null };

export interface Selection {
  first: number;
  last: number;
}

export interface SelectOutcome {
  selection: Selection | null;
  loopOn: boolean;
  /** The tick to seek to, or null when the action does not seek. */
  seek: number | null;
  /** The loop was on and must be cleared in the engine. */
  clearLoop: boolean;
}

export function selectOrSeek(
  action: PointerAction,
  state: { selection: Selection | null; loopOn: boolean },
  passes: Pass[],
  reference: number,
): SelectOutcome {
  const { selection, loopOn } = state;
  if (action.kind === "drag") {
    const first = Math.min(action.from.bar, action.to.bar);
    const last = Math.max(action.from.last, action.to.last);
    return { selection: { first, last }, loopOn: true, seek: null, clearLoop: false };
  }
  if (action.kind === "shiftClick") {
    const { hit, cursor } = action;
    let next: Selection;
    if (selection) {
      next = hit.bar < selection.first ? { first: hit.bar, last: selection.last } : { first: selection.first, last: hit.last };
    } else {
      const around = cursor ?? hit;
      next = { first: Math.min(around.bar, hit.bar), last: Math.max(around.last, hit.last) };
    }
    return { selection: next, loopOn: true, seek: null, clearLoop: false };
  }
  const { hit } = action;
  const outside = !selection || hit.bar < selection.first || hit.bar > selection.last;
  const nextLoop = loopOn && !outside;
  const ofBar = passes.filter((p) => p.bar === hit.bar);
  const pass = ofBar.find((p) => p.end > reference) ?? ofBar[0];
  let seek: number | null = null;
  if (pass) seek = Math.min(pass.end, Math.max(pass.start, Math.round(pass.start + (action.offset ?? 0))));
  return { selection, loopOn: nextLoop, seek, clearLoop: loopOn && !nextLoop };
}
