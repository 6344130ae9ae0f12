// Dragging a chord from the chart or the voicings onto the timeline: a press
// becomes a drag after 4 px, Escape cancels, and the lane says where it lands.
import type { PointerEvent as ReactPointerEvent } from "react";

export interface DragPayload {
  chord: string;
  bass: number | null;
  frets?: readonly (number | null)[];
  label: string;
}

/** A press on a chord that becomes a drag of a new block after 4 px; dropped on the lane it lands there. */
export const newBlockDrag = { current: null as null | { payload: DragPayload; x: number; y: number; active: boolean } };

export function startChordDrag(event: ReactPointerEvent, payload: DragPayload, onDrop: (x: number, y: number) => void): void {
  if (event.button !== 0) return;
  const x0 = event.clientX;
  const y0 = event.clientY;
  newBlockDrag.current = { payload, x: x0, y: y0, active: false };
  let ghost: HTMLDivElement | null = null;
  const move = (e: PointerEvent) => {
    const d = newBlockDrag.current;
    if (!d) return;
    if (!d.active && Math.hypot(e.clientX - x0, e.clientY - y0) >= 4) {
      d.active = true;
      ghost = document.createElement("div");
      ghost.className = "drag-ghost";
      ghost.textContent = payload.label;
      document.body.append(ghost);
    }
    d.x = e.clientX;
    d.y = e.clientY;
    if (ghost) ghost.style.transform = `translate(${e.clientX + 8}px, ${e.clientY + 8}px)`;
    if (d.active) laneOver.current?.(e.clientX, e.clientY);
  };
  const end = (e: PointerEvent | null) => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("keydown", key, true);
    ghost?.remove();
    laneOver.current?.(null, null);
    const d = newBlockDrag.current;
    newBlockDrag.current = null;
    if (e && d?.active) onDrop(e.clientX, e.clientY);
  };
  const up = (e: PointerEvent) => end(e);
  const key = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      end(null);
    }
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("keydown", key, true);
}

/** Where a drop lands: the lane registers itself here. */
export const laneDrop = { current: null as null | ((payload: DragPayload, x: number, y: number) => boolean) };

/** Where a dragged chord is: the lane scrolls while it rests near the lane's edges; null when the drag ends. */
export const laneOver = { current: null as null | ((x: number | null, y: number | null) => void) };

export function dropOnLane(payload: DragPayload) {
  return (x: number, y: number) => {
    laneDrop.current?.(payload, x, y);
  };
}

