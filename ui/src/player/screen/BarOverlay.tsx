// Over the bar map: the heard bar lit at each frame's display time, the loop
// highlight, and the clicks and drags that select bars or seek.
import { useEffect, useMemo, useRef, useState } from "react";
import { used } from "../../shell/usage";
import { useStore } from "../../shell/store";
import { createFrameClock } from "../follow";
import type { ScoreHit } from "../selection";
import { passAt, type TabPlayer } from "../tab_player";
import { barAt, type CellRect, type LineSummary, loopRects } from "./bar_geometry";
import { measureCells } from "./BarMap";

const DRAG_PX = 20;

interface Gesture {
  pointer: number;
  x: number;
  y: number;
  from: CellRect;
  to: CellRect;
  dragging: boolean;
}

const hitOf = (cell: CellRect): ScoreHit => ({ bar: cell.bar, last: cell.bar, tick: null });

export function BarOverlay({ lines, scroller, player }: { lines: LineSummary[]; scroller: HTMLElement | null; player: TabPlayer }) {
  const layer = useRef<HTMLDivElement>(null);
  const heard = useRef<HTMLDivElement>(null);
  const cells = useMemo(() => {
    const content = scroller?.querySelector<HTMLElement>(".bar-map-content");
    return content ? measureCells(content) : [];
    // The lines change whenever the cells move.
  }, [lines, scroller]);
  const { selection, loop } = useStore(player.state);
  const [preview, setPreview] = useState<{ first: number; last: number } | null>(null);
  const gesture = useRef<Gesture | null>(null);

  // Every frame: the bar heard at the frame's display time.
  useEffect(() => {
    const clock = createFrameClock();
    let shown = -2;
    let frame = requestAnimationFrame(function draw(timestamp) {
      frame = requestAnimationFrame(draw);
      const box = heard.current;
      if (!box) return;
      const tick = player.position(clock.displayTime(timestamp));
      const pass = tick === null ? null : passAt(player.passes(), tick);
      const bar = pass ? pass.bar : -1;
      if (bar === shown) return;
      shown = bar;
      const cell = bar >= 0 ? cells[bar] : undefined;
      if (!cell) {
        box.hidden = true;
        delete box.dataset.heardBar;
        return;
      }
      box.hidden = false;
      box.dataset.heardBar = String(bar + 1);
      box.style.transform = `translate(${cell.left}px, ${cell.top}px)`;
      box.style.width = `${cell.width}px`;
      box.style.height = `${cell.height}px`;
      if (scroller) {
        const top = cell.top;
        if (top < scroller.scrollTop || top + cell.height > scroller.scrollTop + scroller.clientHeight)
          scroller.scrollTop = Math.max(0, top - cell.height);
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [cells, player, scroller]);

  const point = (event: React.PointerEvent) => {
    const box = layer.current!.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };

  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    const { x, y } = point(event);
    const cell = barAt(cells, x, y, false);
    if (!cell) return;
    layer.current!.setPointerCapture(event.pointerId);
    gesture.current = { pointer: event.pointerId, x, y, from: cell, to: cell, dragging: false };
  };

  const onPointerMove = (event: React.PointerEvent) => {
    const g = gesture.current;
    if (!g || g.pointer !== event.pointerId) return;
    const { x, y } = point(event);
    if (!g.dragging && Math.hypot(x - g.x, y - g.y) > DRAG_PX) g.dragging = true;
    if (!g.dragging) return;
    g.to = barAt(cells, x, y, true) ?? g.to;
    setPreview({ first: Math.min(g.from.bar, g.to.bar), last: Math.max(g.from.bar, g.to.bar) });
  };

  const onPointerUp = (event: React.PointerEvent) => {
    const g = gesture.current;
    if (!g || g.pointer !== event.pointerId) return;
    gesture.current = null;
    setPreview(null);
    if (g.dragging) {
      player.selectOrSeek({ type: "drag", from: hitOf(g.from), to: hitOf(g.to) });
      used("tabs.select", "button");
    } else {
      player.selectOrSeek({ type: "click", at: hitOf(g.from), tick: null, shift: event.shiftKey });
      used("tabs.seek", "button");
    }
  };

  const onPointerCancel = () => {
    gesture.current = null;
    setPreview(null);
  };

  const range = preview ?? (loop && selection ? selection : null);
  return (
    <div
      ref={layer}
      className="bar-overlay"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      {range &&
        loopRects(cells, range.first, range.last).map((rect) => (
          <div
            key={rect.top}
            className="bar-loop"
            data-begins={rect.begins || undefined}
            data-ends={rect.ends || undefined}
            style={{ transform: `translate(${rect.left}px, ${rect.top}px)`, width: rect.width, height: rect.height }}
          />
        ))}
      <div ref={heard} className="bar-heard" hidden />
    </div>
  );
}
