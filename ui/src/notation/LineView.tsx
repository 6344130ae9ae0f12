// The score view: the laid-out lines of one track, one vector picture per
// line drawn only near the visible area, zoomed, with an overlay carrying the
// play cursor, the loop highlight and the pointer's seeks and selections.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ScorePointer, Selection } from "../player/selection";
import type { LaidOutLine } from "./layout_types";
import { lineLabel, linesFinite } from "./line_geometry";
import {
  barOfTick,
  cursorSpot,
  easeScroll,
  follow,
  followTop,
  hitAt,
  loopRects,
  type FollowState,
  type Pass,
  type ScoreHit,
} from "./score_geometry";
import type { NotationModel } from "./model";
import { trackLayout, type TrackLayout } from "./score_layout";
import { staffViewsFor } from "./staff_views";
import { textMeasurer } from "./text_measurer";
import { toVectorElements } from "./vector_element";

/** What the cursor follows: the heard tick at a display time, the passes and the transport. */
export interface CursorSource {
  position(time: number): number | null;
  passes(): readonly Pass[];
  /** The bar heard at a tick, for the list's `data-heard-bar`. */
  heardBar(tick: number): number | null;
  playing(): boolean;
  /** The tick the transport returns to on stopping. */
  home(): number;
  displayTime(timestamp: number): number;
}

export type TransportStatus = "stopped" | "playing" | "paused" | "countingIn" | string;

export interface LineViewProps {
  model: NotationModel;
  track: number;
  notation?: "tab" | "notes";
  zoom?: number;
  /** A bar to open at, or null. */
  opensAt?: number | null;
  preparing?: boolean;
  /** The loop's bars while it is on. */
  selection: Selection | null;
  source?: CursorSource;
  status?: TransportStatus;
  /** A click or drag on the bars; answers the tick sought, or null. */
  onGesture?: (gesture: ScorePointer) => number | null | void;
  /** The scrolling element around the view. */
  scroller?: React.RefObject<HTMLElement | null>;
  /** Called after each layout that gave lines. */
  onRendered?: () => void;
  onFailed: () => void;
}

/** Lines are drawn within this many pixels of the top before the watcher reports. */
const FIRST_NEAR = 2000;
/** Idle layout takes lines while this much of the idle time is left, for at most a slice. */
const IDLE_SPARE_MS = 2;
const IDLE_SLICE_MS = 8;
const SCROLL_MS = 800;

const SETTLE_MS = 150;
const DRAG_PIXELS = 20;

interface Layout {
  lines: LaidOutLine[];
  failed: boolean;
}

/** Lays out every line, treating a throw or a line that is not finite as a failure. */
export function safeLayout(model: NotationModel, track: number, width: number, notation: "tab" | "notes"): Layout {
  try {
    const layout = openLayout(model, track, width, notation);
    if (!layout) return { lines: [], failed: true };
    const lines = [...layout.upTo(Infinity)];
    return linesFinite(lines) ? { lines, failed: false } : { lines: [], failed: true };
  } catch {
    return { lines: [], failed: true };
  }
}

function openLayout(model: NotationModel, track: number, width: number, notation: "tab" | "notes"): TrackLayout | null {
  const shownTrack = model.tracks[track];
  return shownTrack ? trackLayout(model, track, width, textMeasurer(), staffViewsFor(notation, shownTrack)) : null;
}

/** A track's layout as the view holds it: lines laid out as they are needed, the rest at an estimated height. */
interface ShownLayout {
  track: TrackLayout | null;
  /** The height given to lines not laid out yet: the mean of the first ones. */
  estimate: number;
  failed: boolean;
}

/** Opens the layout and lays out the lines whose tops lie within `reach` pixels; a throw or a line that is not finite fails it. */
function shownLayout(model: NotationModel, track: number, width: number, notation: "tab" | "notes", zoom: number, reach: number): ShownLayout {
  try {
    const layout = openLayout(model, track, width, notation);
    if (!layout) return { track: null, estimate: 0, failed: true };
    for (let i = 0; layout.upTo(i).length > i; i++) {
      const line = layout.lines[i];
      if ((line.top + line.height) * zoom >= reach) break;
    }
    const lines = layout.lines;
    if (!linesFinite(lines)) return { track: null, estimate: 0, failed: true };
    const estimate = lines.length === 0 ? 0 : lines.reduce((sum, line) => sum + line.height, 0) / lines.length;
    return { track: layout, estimate, failed: false };
  } catch {
    return { track: null, estimate: 0, failed: true };
  }
}

/** Whether every line of the track is laid out. */
const finished = (own: TrackLayout) => own.complete && own.lines.length === own.known;

/** The top of line `index` in layout units: final for laid-out lines, estimated past them. */
function topOf(shown: ShownLayout, index: number): number {
  const lines = shown.track?.lines ?? [];
  if (index < lines.length) return lines[index].top;
  const last = lines[lines.length - 1];
  return (last ? last.top + last.height : 0) + (index - lines.length) * shown.estimate;
}

function heightOf(shown: ShownLayout, index: number): number {
  return shown.track?.lines[index]?.height ?? shown.estimate;
}

/** The index of the line at `y` layout units from the list's top, laid out, broken or estimated. */
function lineAt(shown: ShownLayout, y: number): number {
  const count = shown.track?.estimatedCount ?? 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (topOf(shown, mid) <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The content width of an element: applied at once the first time and when unchanged, else once it settles. */
function useSettledWidth(target: React.RefObject<HTMLElement | null>): { width: number | null; resizing: boolean } {
  const [width, setWidth] = useState<number | null>(null);
  const [resizing, setResizing] = useState(false);
  useLayoutEffect(() => {
    const element = target.current;
    if (!element) return;
    let applied: number | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const apply = (value: number) => {
      applied = value;
      setWidth(value);
      setResizing(false);
    };
    const seen = (value: number) => {
      if (value <= 0) return;
      if (applied === null || value === applied) {
        clearTimeout(timer);
        apply(value);
        return;
      }
      setResizing(true);
      clearTimeout(timer);
      timer = setTimeout(() => apply(value), SETTLE_MS);
    };
    // The observer reports fractional widths: start from the same measure.
    seen(element.getBoundingClientRect().width);
    const observer = new ResizeObserver((entries) => seen(entries[entries.length - 1].contentRect.width));
    observer.observe(element);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, [target]);
  return { width, resizing };
}

/** One line's picture: its commands become vector elements once per line and zoom. */
function LinePicture({ line, zoom }: { line: LaidOutLine; zoom: number }) {
  const drawing = useRef<SVGGElement>(null);
  useLayoutEffect(() => {
    const group = drawing.current;
    if (!group) return;
    group.replaceChildren(...toVectorElements(line.glyphs, line.staffTop));
  }, [line]);
  return (
    <svg
      className="line-view-line"
      role="img"
      aria-label={lineLabel(line)}
      width={line.width * zoom}
      height={line.height * zoom}
      viewBox={`0 0 ${line.width} ${line.height}`}
    >
      <g ref={drawing} />
    </svg>
  );
}

interface Gesture {
  pointer: number;
  x: number;
  y: number;
  from: ScoreHit;
  to: ScoreHit;
  dragging: boolean;
}

const LINES_FADE_MS = 300;
const reducedMotion = () => globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

/** Animated scrolling of one element; a new request replaces the running one, a user scroll cancels it. */
function createScrolling(box: () => HTMLElement | null) {
  let frame = 0;
  return {
    to(target: number) {
      cancelAnimationFrame(frame);
      const element = box();
      if (!element) return;
      const end = Math.max(0, Math.min(target, element.scrollHeight - element.clientHeight));
      const start = element.scrollTop;
      if (Math.abs(end - start) < 1) return;
      if (reducedMotion()) {
        element.scrollTop = end;
        return;
      }
      const began = performance.now();
      let set = start;
      const step = (now: number) => {
        if (Math.abs(element.scrollTop - set) > 2) return; // the user scrolled
        const t = Math.min(1, (now - began) / SCROLL_MS);
        element.scrollTop = set = start + (end - start) * easeScroll(t);
        set = element.scrollTop;
        if (t < 1) frame = requestAnimationFrame(step);
      };
      frame = requestAnimationFrame(step);
    },
    stop: () => cancelAnimationFrame(frame),
  };
}

export function LineView({
  model, track, notation = "tab", zoom = 1, opensAt = null, preparing = false, selection, source, status,
  onGesture, scroller, onRendered, onFailed,
}: LineViewProps) {
  const list = useRef<HTMLDivElement>(null);
  const cursor = useRef<HTMLDivElement>(null);
  const { width, resizing } = useSettledWidth(list);
  const layout = useMemo<ShownLayout | null>(
    () => (width === null ? null : shownLayout(model, track, width / zoom, notation, zoom, FIRST_NEAR)),
    [model, track, width, notation, zoom],
  );
  const layoutRef = useRef(layout);
  layoutRef.current = layout;
  // Lines laid out after the first ones: how many there are now, and a failure among them.
  const [ready, setReady] = useState(0);
  const [failedLater, setFailedLater] = useState<ShownLayout | null>(null);
  const failed = !!layout && (layout.failed || failedLater === layout);
  const failedRef = useRef(onFailed);
  failedRef.current = onFailed;
  const renderedRef = useRef(onRendered);
  renderedRef.current = onRendered;
  useEffect(() => {
    if (failed) failedRef.current();
    else if (layout) renderedRef.current?.();
  }, [layout, failed]);
  // Blocks for the lines whose bars are known, then one for the estimated rest.
  const count = failed ? 0 : layout?.track?.known ?? 0;
  const rest = failed || !layout?.track ? 0 : layout.track.estimatedCount - count;
  const lines = useMemo(() => (failed ? [] : [...(layout?.track?.lines ?? [])]), [layout, failed, ready]);
  const [preview, setPreview] = useState<Selection | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const followState = useRef<FollowState>({ line: null, landing: null });
  const scrolling = useMemo(() => createScrolling(() => scroller?.current ?? null), [scroller]);
  useEffect(() => () => scrolling.stop(), [scrolling]);

  /** Pixels from the scroller's content top to the lines list's top. */
  const listOffset = () => {
    const box = scroller?.current;
    const own = list.current;
    if (!box || !own) return 0;
    return own.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  };

  // A line brought to a spot under the scroll top once the lines in front of it have their heights.
  const pinned = useRef<{ line: number; offset: number } | null>(null);
  const applyPin = () => {
    const box = scroller?.current;
    const shown = layoutRef.current;
    const pin = pinned.current;
    if (!box || !shown || !pin) return;
    box.scrollTop = listOffset() + topOf(shown, pin.line) * zoomRef.current + pin.offset;
  };

  /** Lays out more lines with `lay`; keeps the line at the scroll top where it is when its estimated place changes. */
  const advance = (lay: (own: TrackLayout) => void): boolean => {
    const shown = layoutRef.current;
    const own = shown?.track;
    if (!shown || !own || shown.failed) return false;
    const before = own.lines.length;
    const box = scroller?.current;
    const z = zoomRef.current;
    const y = box ? (box.scrollTop - listOffset()) / z : 0;
    const atTop = y > 0 ? lineAt(shown, y) : 0;
    const was = topOf(shown, atTop);
    try {
      lay(own);
      if (!linesFinite(own.lines.slice(before))) throw new RangeError("a line without a finite size");
    } catch {
      shown.failed = true;
      setFailedLater(shown);
      return false;
    }
    if (own.lines.length === before) return false;
    if (atTop >= before && !pinned.current) pinned.current = { line: atTop, offset: (y - was) * z };
    setReady((n) => n + 1);
    return true;
  };
  /** Lays out the lines up to `index`, and further ones to `below` pixels under its top. */
  const grow = (index: number, below = 0) =>
    advance((own) => {
      const laid = own.upTo(index);
      const from = laid[Math.min(index, laid.length - 1)]?.top ?? 0;
      while (!finished(own)) {
        const last = own.lines[own.lines.length - 1];
        if ((last.top + last.height - from) * zoomRef.current >= below) break;
        own.upTo(own.lines.length);
      }
    });
  /** Lays out up to the line of bar `bar`; answers the lines laid out. */
  const growToBar = (bar: number | null): LaidOutLine[] => {
    const own = layoutRef.current?.track;
    if (own && bar !== null) {
      const line = own.lineOfBar(bar);
      if (line >= own.lines.length) grow(line);
    }
    return (own?.lines ?? []) as LaidOutLine[];
  };
  const spotOf = (tick: number | null, from: CursorSource) => {
    if (tick === null) return null;
    const passes = from.passes() as Pass[];
    return cursorSpot(tick, passes, model.masterBars, growToBar(barOfTick(tick, passes)));
  };
  const scrollToLine = (line: number) => scrolling.to(listOffset() + followTop(growToBar(null), line) * zoom);

  useLayoutEffect(() => {
    applyPin();
    pinned.current = null;
  }, [ready]);

  // The rest of the lines in idle slices.
  useEffect(() => {
    const own = layout?.track;
    if (!own || layout.failed) return;
    const idle = globalThis.requestIdleCallback ?? ((run: IdleRequestCallback) => setTimeout(() => run({ didTimeout: false, timeRemaining: () => 8 }), 1));
    const cancel = globalThis.cancelIdleCallback ?? clearTimeout;
    let handle = 0;
    const slice = (deadline: IdleDeadline) => {
      if (layoutRef.current !== layout || finished(own)) return;
      const started = performance.now();
      // One line at least; more while the idle time and the slice last.
      advance(() => {
        do own.upTo(own.lines.length);
        while (!finished(own) && deadline.timeRemaining() > IDLE_SPARE_MS && performance.now() - started < IDLE_SLICE_MS);
      });
      if (!layout.failed && !finished(own)) handle = idle(slice) as unknown as number;
    };
    handle = idle(slice) as unknown as number;
    return () => cancel(handle);
  }, [layout]);

  // Near lines: the first 2000 pixels, then what the watcher reports within a viewport of the visible area.
  const [near, setNear] = useState<Set<number>>(new Set());
  const watching = useRef<{ watcher: IntersectionObserver; blocks: number } | null>(null);
  useLayoutEffect(() => {
    const first = new Set<number>();
    if (layout && !failed) for (let i = 0; i < count && topOf(layout, i) * zoom < FIRST_NEAR; i++) first.add(i);
    setNear(first);
    const box = scroller?.current ?? null;
    const own = list.current;
    if (!own || typeof IntersectionObserver === "undefined") return;
    const margin = `${box ? box.clientHeight : window.innerHeight}px 0px`;
    const watcher = new IntersectionObserver(
      (entries) => {
        const blocks = entries.filter((entry) => entry.target.classList.contains("line-view-block"));
        let furthest = -1;
        // The same set when nothing came near or went: a new one would render again.
        setNear((old) => {
          let next: Set<number> | null = null;
          for (const entry of blocks) {
            const index = Number((entry.target as HTMLElement).dataset.line);
            if (entry.isIntersecting === (next ?? old).has(index)) continue;
            next ??= new Set(old);
            if (entry.isIntersecting) next.add(index);
            else next.delete(index);
          }
          return next ?? old;
        });
        for (const entry of blocks) if (entry.isIntersecting) furthest = Math.max(furthest, Number((entry.target as HTMLElement).dataset.line));
        // The estimated rest near the view: its lines down to the margin's bottom.
        const shown = layoutRef.current;
        const restNear = entries.find((entry) => entry.isIntersecting && entry.target.classList.contains("line-view-rest"));
        if (restNear && shown) {
          const bottom = (restNear.rootBounds?.bottom ?? window.innerHeight) - own.getBoundingClientRect().top;
          furthest = Math.max(furthest, lineAt(shown, bottom / zoomRef.current));
        }
        if (furthest >= (shown?.track?.lines.length ?? 0)) grow(furthest);
      },
      { root: box, rootMargin: margin },
    );
    watching.current = { watcher, blocks: 0 };
    return () => {
      watcher.disconnect();
      watching.current = null;
    };
  }, [layout, failed, zoom, scroller]);
  // Blocks come as bars are broken into lines: each is watched once, the rest looked at again after every render.
  useLayoutEffect(() => {
    const own = list.current;
    const watched = watching.current;
    if (!own || !watched) return;
    for (; watched.blocks < count; watched.blocks++) watched.watcher.observe(own.children[watched.blocks]);
    const restBlock = own.querySelector(":scope > .line-view-rest");
    if (restBlock) {
      watched.watcher.unobserve(restBlock);
      watched.watcher.observe(restBlock);
    }
  });

  // Reading position: the first bar of the first line whose bottom lies below the scroll top.
  const readingBar = useRef<number | null>(null);
  const laidOut = useRef(false);
  useEffect(() => {
    const box = scroller?.current;
    const shown = layout;
    if (!box || !shown?.track || count === 0) return;
    const remember = () => {
      const top = (box.scrollTop - listOffset()) / zoom;
      const line = lineAt(shown, top);
      readingBar.current = shown.track!.barsOf(top < topOf(shown, line) + heightOf(shown, line) ? line : line + 1)[0]?.index ?? readingBar.current;
    };
    box.addEventListener("scroll", remember, { passive: true });
    return () => box.removeEventListener("scroll", remember);
  });
  useLayoutEffect(() => {
    const box = scroller?.current;
    const own = layout?.track;
    if (!box || !own || count === 0) return;
    followState.current = { line: null, landing: null };
    let bar = readingBar.current;
    if (bar === null && !laidOut.current && opensAt !== null) {
      const at = own.lineOfBar(opensAt);
      bar = at >= 2 ? own.barsOf(at - 1)[0].index : null;
    }
    laidOut.current = true;
    if (bar === null) return;
    const index = Math.max(0, own.lineOfBar(Math.min(bar, model.masterBars.length - 1)));
    pinned.current = { line: index, offset: 0 };
    const grew = grow(index, FIRST_NEAR);
    applyPin();
    if (!grew) pinned.current = null;
    readingBar.current = bar;
  }, [layout, zoom]);

  // Lines laid out for another track, notation or zoom fade in; a new width alone does not.
  const shownKey = useRef<string | null>(null);
  useLayoutEffect(() => {
    const own = list.current;
    if (!own || count === 0) return;
    const key = `${track}:${notation}:${zoom}`;
    const before = shownKey.current;
    shownKey.current = key;
    if (before === key || reducedMotion()) return;
    own.animate?.([{ opacity: 0 }, { opacity: 1 }], { duration: LINES_FADE_MS, easing: "ease-out" });
  }, [layout, track, notation, zoom]);

  // The cursor, placed every display frame for the heard position; following scrolls ahead of it.
  const sourceRef = useRef(source);
  sourceRef.current = source;
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  useEffect(() => {
    let shownBar: number | null | undefined;
    let frame = requestAnimationFrame(function each(timestamp) {
      frame = requestAnimationFrame(each);
      const from = sourceRef.current;
      const mark = cursor.current;
      const own = list.current;
      if (!from || !mark || !own) return;
      const tick = from.position(from.displayTime(timestamp));
      const bar = tick === null ? null : from.heardBar(tick);
      if (bar !== shownBar) {
        shownBar = bar;
        if (bar === null) delete own.dataset.heardBar;
        else own.dataset.heardBar = String(bar + 1);
      }
      const spot = failed ? null : spotOf(tick, from);
      if (!spot) {
        mark.hidden = true;
        return;
      }
      const z = zoomRef.current;
      mark.hidden = false;
      mark.dataset.bar = String(spot.bars.bar + 1);
      mark.dataset.line = String(spot.line);
      mark.style.transform = `translate(${(spot.x - 10) * z}px, ${spot.top * z}px)`;
      mark.style.width = `${20 * z}px`;
      mark.style.height = `${spot.height * z}px`;
      const step = follow(followState.current, spot.line, from.playing());
      followState.current = step.state;
      if (step.scrollTo !== null) scrollToLine(step.scrollTo);
    });
    return () => cancelAnimationFrame(frame);
  }, [layout, failed, model]);

  // Transport changes: count-in or play scroll to the cursor's line, stopping to the home position's.
  const previous = useRef(status);
  useEffect(() => {
    const before = previous.current;
    previous.current = status;
    const from = sourceRef.current;
    if (!from || before === status || count === 0) return;
    const land = (tick: number | null) => {
      const spot = spotOf(tick, from);
      if (!spot) return;
      scrollToLine(spot.line);
      followState.current = { line: followState.current.line, landing: spot.line };
    };
    if (status === "countingIn" || (status === "playing" && before !== "countingIn")) {
      land(from.position(performance.timeOrigin + performance.now()));
    } else if (status === "stopped") land(from.home());
  }, [status]);

  const pointAt = (event: React.PointerEvent) => {
    const box = event.currentTarget.getBoundingClientRect();
    return { x: (event.clientX - box.left) / zoom, y: (event.clientY - box.top) / zoom };
  };
  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    const at = pointAt(event);
    const hit = hitAt(lines, at.x, at.y, false);
    if (!hit) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    gesture.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY, from: hit, to: hit, dragging: false };
  };
  const onPointerMove = (event: React.PointerEvent) => {
    const current = gesture.current;
    if (!current || current.pointer !== event.pointerId) return;
    if (!current.dragging && Math.hypot(event.clientX - current.x, event.clientY - current.y) > DRAG_PIXELS) current.dragging = true;
    if (!current.dragging) return;
    const at = pointAt(event);
    current.to = hitAt(lines, at.x, at.y, true) ?? current.to;
    setPreview({ first: Math.min(current.from.bar, current.to.bar), last: Math.max(current.from.last, current.to.last) });
  };
  const onPointerUp = (event: React.PointerEvent) => {
    const current = gesture.current;
    if (!current || current.pointer !== event.pointerId) return;
    gesture.current = null;
    setPreview(null);
    const sought = current.dragging
      ? onGesture?.({ type: "drag", from: current.from, to: current.to })
      : onGesture?.({ type: "click", at: current.from, tick: current.from.tick, shift: event.shiftKey });
    const from = sourceRef.current;
    if (typeof sought === "number" && from) {
      const spot = spotOf(sought, from);
      if (spot) followState.current = { line: followState.current.line, landing: spot.line };
    }
  };
  const onPointerCancel = () => {
    gesture.current = null;
    setPreview(null);
  };

  const shaded = preview ?? selection;
  const rects = shaded ? loopRects(lines, shaded.first, shaded.last) : [];
  const busy = resizing || preparing;
  return (
    <div className="line-view">
      <div ref={list} className={`line-view-lines${busy ? " is-busy" : ""}`} data-width={width ?? undefined} data-laid-out={lines.length}>
        {Array.from({ length: count }, (_, i) => (
          <div
            key={i}
            className="line-view-block"
            data-line={i}
            data-label={lineLabel({ bars: layout!.track!.barsOf(i) })}
            style={{ height: heightOf(layout!, i) * zoom }}
          >
            {near.has(i) && i < lines.length && <LinePicture line={lines[i]} zoom={zoom} />}
          </div>
        ))}
        {rest > 0 && <div className="line-view-rest" data-line={count} data-lines={rest} style={{ height: rest * layout!.estimate * zoom }} />}
        <div
          className="score-overlay"
          data-part="overlay"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
        >
          {rects.map((rect) => (
            <div
              key={rect.line}
              className="score-loop"
              data-part="loop"
              data-line={rect.line}
              data-label={lineLabel(lines[rect.line])}
              style={{
                left: rect.x * zoom,
                top: rect.top * zoom,
                width: rect.width * zoom,
                height: rect.height * zoom,
                borderLeftWidth: rect.begins ? 2 : 0,
                borderRightWidth: rect.ends ? 2 : 0,
              }}
            />
          ))}
          <div ref={cursor} className="score-cursor" data-part="cursor" hidden />
        </div>
      </div>
      {busy && (
        <div className="line-view-status" role="status">
          <span className="line-view-spinner" aria-hidden="true" />
          {preparing ? "Preparing" : "Laying out"}
        </div>
      )}
    </div>
  );
}

export { LineView as ScoreView };
