// The centre of the Tabs screen until notation is drawn: a cell per bar with
// its number and section. It takes the props of the score view, so either
// can stand in the screen; `notation` and `track` do not change a bar map.
import { type ReactNode, useLayoutEffect, useRef, useState } from "react";
import { type CellRect, type LineSummary, linesOf } from "./bar_geometry";

/** What the centre needs of a notation model: its master bars. */
export interface BarsModel {
  masterBars: readonly { index: number; start: number; section: { marker: string; text: string } | null }[];
}

export interface ScoreViewProps {
  model: BarsModel;
  track: number;
  notation: "tab" | "notes";
  zoom: number;
  /** A bar to open at, or null. */
  opensAt: number | null;
  /** A new preparation is under way. */
  preparing: boolean;
  header: ReactNode;
  overlay: (lines: LineSummary[], zoom: number, scroller: HTMLElement | null) => ReactNode;
  onRendered: () => void;
  onFailed: () => void;
}

/** The cells of a map as laid out, relative to its content. */
export function measureCells(content: HTMLElement): CellRect[] {
  const cells: CellRect[] = [];
  for (const element of content.querySelectorAll<HTMLElement>("[data-bar]")) {
    cells.push({
      bar: Number(element.dataset.bar),
      left: element.offsetLeft,
      top: element.offsetTop,
      width: element.offsetWidth,
      height: element.offsetHeight,
    });
  }
  return cells;
}

export function BarMap({ model, zoom, opensAt, preparing, header, overlay, onRendered }: ScoreViewProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [lines, setLines] = useState<LineSummary[]>([]);
  const opened = useRef(false);
  const rendered = useRef(onRendered);
  rendered.current = onRendered;

  useLayoutEffect(() => {
    const box = content.current;
    if (!box) return;
    const measure = () => {
      const next = linesOf(measureCells(box));
      setLines((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
      rendered.current();
    };
    measure();
    const watcher = new ResizeObserver(measure);
    watcher.observe(box);
    return () => watcher.disconnect();
  }, [model, zoom]);

  useLayoutEffect(() => {
    if (opened.current || opensAt === null || lines.length === 0) return;
    opened.current = true;
    const at = lines.findIndex((l) => l.bars.first <= opensAt && opensAt <= l.bars.last);
    if (at > 1 && scroller.current) scroller.current.scrollTop = lines[at - 1].top;
  }, [lines, opensAt]);

  return (
    <div className="bar-map" ref={scroller} data-preparing={preparing || undefined}>
      {header}
      <div className="bar-map-content" ref={content} style={{ fontSize: `${zoom}em` }}>
        <ol className="bar-cells" aria-label="Bars">
          {model.masterBars.map((bar) => (
            <li key={bar.index} className="bar-cell" data-bar={bar.index}>
              <span className="bar-number">{bar.index + 1}</span>
              {bar.section && <span className="bar-section">{bar.section.text || bar.section.marker}</span>}
            </li>
          ))}
        </ol>
        <div className="bar-overlay-layer">{overlay(lines, zoom, scroller.current)}</div>
      </div>
      {preparing && (
        <div className="bar-map-busy" role="status">
          Preparing
        </div>
      )}
    </div>
  );
}
