// The laid-out lines of one track, one vector picture per line, with the
// heard bar lit, the selection shaded and pointer presses turned into bar hits.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ScoreHit, ScorePointer, Selection } from "../player/selection";
import { shiftCommand } from "./draw_command";
import type { LaidOutLine } from "./layout_types";
import { barSpan, hitAt, lineLabel, linesFinite } from "./line_geometry";
import type { NotationModel } from "./model";
import { layOutTrack } from "./score_layout";
import { staffViewsFor } from "./staff_views";
import { textMeasurer } from "./text_measurer";
import { toVectorElement } from "./vector_element";

export interface LineViewProps {
  model: NotationModel;
  track: number;
  notation?: "tab" | "notes";
  selection: Selection | null;
  heardBar: number | null;
  /** A click or drag on the bars; ticks are null until beats are drawn. */
  onGesture?: (gesture: ScorePointer) => void;
  /** Called after each layout that gave lines. */
  onRendered?: () => void;
  onFailed: () => void;
}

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

function LinePicture({ line, lit, shaded }: { line: LaidOutLine; lit: number | null; shaded: Selection | null }) {
  const drawing = useRef<SVGGElement>(null);
  useLayoutEffect(() => {
    const group = drawing.current;
    if (!group) return;
    const made = line.glyphs.map((command) => toVectorElement(shiftCommand(command, line.staffTop)));
    group.replaceChildren(...made);
  }, [line]);
  const last = line.staves[line.staves.length - 1];
  const top = line.staffTop - 6;
  const height = last.top + last.height + 12;
  const litBox = lit === null ? null : barSpan(line, lit, lit);
  const shadedBox = shaded ? barSpan(line, shaded.first, shaded.last) : null;
  return (
    <svg
      className="line-view-line"
      role="img"
      aria-label={lineLabel(line)}
      width={line.width}
      height={line.height}
      viewBox={`0 0 ${line.width} ${line.height}`}
    >
      {shadedBox && (
        <rect x={shadedBox.x} y={top} width={shadedBox.width} height={height} data-part="selection"
          style={{ fill: "var(--brand)", fillOpacity: 0.08 }} />
      )}
      {litBox && (
        <rect x={litBox.x} y={top} width={litBox.width} height={height} data-part="heard"
          style={{ fill: "var(--good)", fillOpacity: 0.18 }} />
      )}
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

export function LineView({ model, track, notation = "tab", selection, heardBar, onGesture, onRendered, onFailed }: LineViewProps) {
  const list = useRef<HTMLDivElement>(null);
  const { width, resizing } = useSettledWidth(list);
  const layout = useMemo<Layout | null>(
    () => (width === null ? null : safeLayout(model, track, width, notation)),
    [model, track, width, notation],
  );
  const failedRef = useRef(onFailed);
  failedRef.current = onFailed;
  const renderedRef = useRef(onRendered);
  renderedRef.current = onRendered;
  useEffect(() => {
    if (layout?.failed) failedRef.current();
    else if (layout) renderedRef.current?.();
  }, [layout]);
  const lines = layout?.lines ?? [];
  const [preview, setPreview] = useState<Selection | null>(null);
  const gesture = useRef<Gesture | null>(null);

  const pointAt = useCallback((event: React.PointerEvent) => {
    const box = list.current!.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  }, []);

  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    const at = pointAt(event);
    const hit = hitAt(lines, at.x, at.y, false);
    if (!hit) return;
    event.currentTarget.setPointerCapture(event.pointerId);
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
    if (current.dragging) onGesture?.({ type: "drag", from: current.from, to: current.to });
    else onGesture?.({ type: "click", at: current.from, tick: null, shift: event.shiftKey });
  };
  const onPointerCancel = () => {
    gesture.current = null;
    setPreview(null);
  };

  return (
    <div className="line-view">
      <div
        ref={list}
        className={`line-view-lines${resizing ? " is-busy" : ""}`}
        data-heard-bar={heardBar === null ? undefined : heardBar + 1}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
      >
        {lines.map((line) => (
          <LinePicture key={`${line.top}:${line.bars[0].index}`} line={line} lit={heardBar} shaded={preview ?? selection} />
        ))}
      </div>
      {resizing && (
        <div className="line-view-status" role="status">
          <span className="line-view-spinner" aria-hidden="true" />
          Laying out
        </div>
      )}
    </div>
  );
}
