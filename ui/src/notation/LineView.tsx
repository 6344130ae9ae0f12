// The score view: the laid-out lines of one track, one vector picture per
// line drawn only near the visible area, zoomed, with an overlay carrying the
// play cursor, the loop highlight and the pointer's seeks and selections.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ScorePointer, Selection } from "../player/selection";
import { shiftCommand } from "./draw_command";
import type { LaidOutLine } from "./layout_types";
import { lineLabel, linesFinite } from "./line_geometry";
import {
  cursorSpot,
  easeScroll,
  follow,
  followTop,
  hitAt,
  lineOfBar,
  loopRects,
  type FollowState,
  type Pass,
  type ScoreHit,
} from "./score_geometry";
import type { NotationModel } from "./model";
import { layOutTrack } from "./score_layout";
import { staffViewsFor } from "./staff_views";
import { textMeasurer } from "./text_measurer";
import { toVectorElement } from "./vector_element";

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
const SCROLL_MS = 800;

const SETTLE_MS = 150;
const DRAG_PIXELS = 20;

interface Layout {
  lines: LaidOutLine[];
  failed: boolean;
}

/** Lays out, treating a throw or a line that is not finite as a failure. */
export function safeLayout(model: NotationModel, track: number, width: number, notation: "tab" | "notes"): Layout {
  try {
    const shownTrack = model.tracks[track];
    if (!shownTrack) return { lines: [], failed: true };
    const lines = layOutTrack(model, track, width, textMeasurer(), staffViewsFor(notation, shownTrack));
    return linesFinite(lines) ? { lines, failed: false } : { lines: [], failed: true };
  } catch {
    return { lines: [], failed: true };
  }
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
    group.replaceChildren(...line.glyphs.map((command) => toVectorElement(shiftCommand(command, line.staffTop))));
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
  const layout = useMemo<Layout | null>(
    () => (width === null ? null : safeLayout(model, track, width / zoom, notation)),
    [model, track, width, notation, zoom],
  );
  const failedRef = useRef(onFailed);
  failedRef.current = onFailed;
  const renderedRef = useRef(onRendered);
  renderedRef.current = onRendered;
  useEffect(() => {
    if (layout?.failed) failedRef.current();
    else if (layout) renderedRef.current?.();
  }, [layout]);
  const lines = useMemo(() => layout?.lines ?? [], [layout]);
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
  const scrollToLine = (line: number) => scrolling.to(listOffset() + followTop(lines, line) * zoom);

  // Near lines: the first 2000 pixels, then what the watcher reports within a viewport of the visible area.
  const [near, setNear] = useState<Set<number>>(new Set());
  useLayoutEffect(() => {
    const first = new Set<number>();
    lines.forEach((line, i) => {
      if (line.top * zoom < FIRST_NEAR) first.add(i);
    });
    setNear(first);
    const box = scroller?.current ?? null;
    const own = list.current;
    if (!own || typeof IntersectionObserver === "undefined") return;
    const margin = `${box ? box.clientHeight : window.innerHeight}px 0px`;
    const watcher = new IntersectionObserver(
      (entries) =>
        setNear((old) => {
          const next = new Set(old);
          for (const entry of entries) {
            const index = Number((entry.target as HTMLElement).dataset.line);
            if (entry.isIntersecting) next.add(index);
            else next.delete(index);
          }
          return next;
        }),
      { root: box, rootMargin: margin },
    );
    for (const block of own.querySelectorAll<HTMLElement>(":scope > .line-view-block")) watcher.observe(block);
    return () => watcher.disconnect();
  }, [lines, zoom, scroller]);

  // Reading position: the first bar of the first line whose bottom lies below the scroll top.
  const readingBar = useRef<number | null>(null);
  const laidOut = useRef(false);
  useEffect(() => {
    const box = scroller?.current;
    if (!box || lines.length === 0) return;
    const remember = () => {
      const top = box.scrollTop - listOffset();
      const line = lines.find((l) => (l.top + l.height) * zoom > top);
      if (line) readingBar.current = line.bars[0].index;
    };
    box.addEventListener("scroll", remember, { passive: true });
    return () => box.removeEventListener("scroll", remember);
  });
  useLayoutEffect(() => {
    const box = scroller?.current;
    if (!box || lines.length === 0) return;
    followState.current = { line: null, landing: null };
    let bar = readingBar.current;
    if (bar === null && !laidOut.current && opensAt !== null) {
      const at = lineOfBar(lines, opensAt);
      bar = at >= 2 ? lines[at - 1].bars[0].index : null;
    }
    laidOut.current = true;
    if (bar === null) return;
    let index = 0;
    lines.forEach((line, i) => {
      if (line.bars[0].index <= bar) index = i;
    });
    box.scrollTop = listOffset() + lines[index].top * zoom;
    readingBar.current = bar;
  }, [lines, zoom]);

  // Lines laid out for another track, notation or zoom fade in; a new width alone does not.
  const shownKey = useRef<string | null>(null);
  useLayoutEffect(() => {
    const own = list.current;
    if (!own || lines.length === 0) return;
    const key = `${track}:${notation}:${zoom}`;
    const before = shownKey.current;
    shownKey.current = key;
    if (before === key || reducedMotion()) return;
    own.animate?.([{ opacity: 0 }, { opacity: 1 }], { duration: LINES_FADE_MS, easing: "ease-out" });
  }, [lines, track, notation, zoom]);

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
      const spot = tick === null ? null : cursorSpot(tick, from.passes() as Pass[], model.masterBars, lines);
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
  }, [lines, model]);

  // Transport changes: count-in or play scroll to the cursor's line, stopping to the home position's.
  const previous = useRef(status);
  useEffect(() => {
    const before = previous.current;
    previous.current = status;
    const from = sourceRef.current;
    if (!from || before === status || lines.length === 0) return;
    const land = (tick: number | null) => {
      const spot = tick === null ? null : cursorSpot(tick, from.passes() as Pass[], model.masterBars, lines);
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
      const spot = cursorSpot(sought, from.passes() as Pass[], model.masterBars, lines);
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
      <div ref={list} className={`line-view-lines${busy ? " is-busy" : ""}`} data-width={width ?? undefined}>
        {lines.map((line, i) => (
          <div
            key={`${line.top}:${line.bars[0].index}`}
            className="line-view-block"
            data-line={i}
            data-label={lineLabel(line)}
            style={{ height: line.height * zoom }}
          >
            {near.has(i) && <LinePicture line={line} zoom={zoom} />}
          </div>
        ))}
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
