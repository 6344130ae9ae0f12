// Scrolling the timeline's lane while a block is dragged near one of its
// edges: a fixed step every display frame for as long as the pointer stays
// there, whether or not the pointer moves.

/** How close to an edge the pointer must be, and how far the lane scrolls each frame. */
export const EDGE_ZONE = 40;
export const EDGE_STEP = 10;

export interface LaneBox {
  left: number;
  right: number;
  scrollLeft: number;
  /** scrollWidth − clientWidth. */
  maxScroll: number;
}

/** The scroll step of one frame: −10 near the left edge, +10 near the right, 0 elsewhere or at the end of the way. */
export function edgeStep(x: number, lane: LaneBox): number {
  if (lane.maxScroll <= 0 || lane.right - lane.left <= 0) return 0;
  const towards = x < lane.left + EDGE_ZONE ? -1 : x > lane.right - EDGE_ZONE ? 1 : 0;
  if (towards === 0) return 0;
  const target = Math.min(lane.maxScroll, Math.max(0, lane.scrollLeft + towards * EDGE_STEP));
  return target - lane.scrollLeft;
}

export interface Frames {
  request(step: () => void): number;
  cancel(id: number): void;
}

/**
 * Drives the edge scroll of one drag: `point` gives the pointer's latest x, and
 * each frame scrolls the lane by one step and calls `scrolled` so that the
 * dragged block follows the content under the still pointer.
 */
export function createEdgeScroller(frames: Frames, lane: () => (LaneBox & { scrollBy(dx: number): void }) | null, scrolled: () => void) {
  let x: number | null = null;
  let frame: number | null = null;
  const tick = () => {
    frame = null;
    const box = lane();
    if (x === null || !box) return;
    const dx = edgeStep(x, box);
    if (dx === 0) return;
    box.scrollBy(dx);
    scrolled();
    frame = frames.request(tick);
  };
  return {
    /** The pointer is at x (client coordinates); scrolling starts or goes on when it is in an edge zone. */
    point(at: number): void {
      x = at;
      if (frame === null) frame = frames.request(tick);
    },
    stop(): void {
      x = null;
      if (frame !== null) frames.cancel(frame);
      frame = null;
    },
  };
}
