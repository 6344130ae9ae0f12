// Reordering the rows of an editor's list: the pure move and drop rules, a
// pointer drag that starts after 4 px of vertical movement, and Option+↑ /
// Option+↓ moves that keep the focus on the moved row.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { used } from "../shell/usage";

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));

/** The list with the item at `from` taken out and put in at `to` (rounded, within the list). */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (!Number.isInteger(from) || from < 0 || from >= list.length || !Number.isFinite(to)) return [...list];
  const rest = [...list];
  const [taken] = rest.splice(from, 1);
  rest.splice(clamp(Math.round(to), 0, rest.length), 0, taken);
  return rest;
}

/** Where a row dragged from `from` lands with the pointer at `y`: the other rows whose middle lies above it. */
export function dropIndex(middles: readonly number[], from: number, y: number): number {
  return middles.filter((middle, i) => i !== from && middle < y).length;
}

export const DRAG_START_PX = 4;

export interface RowDrag {
  /** Put on the list element. */
  list: RefObject<HTMLOListElement | null>;
  /** The row being dragged and where it would land; null when no drag runs. */
  moving: { from: number; to: number } | null;
  /** Put on the row's focusable control: Option+↑ / Option+↓ move the row of `index`. */
  onKeyDown(index: number, event: ReactKeyboardEvent<HTMLElement>): void;
  /** Put on each row (an item of the list) or its handle: a press there may become a drag of it. */
  onPointerDown(index: number, event: ReactPointerEvent<HTMLElement>): void;
  /** True once, right after a drag ended, so that the click it makes is not taken as one. */
  takeDragClick(): boolean;
}

/**
 * Reordering of the `count` rows of one list; `onMove` gets (from, to) and the
 * move is recorded under `usage`. `focused` selects the control in each row
 * that keeps the focus after a move by keys. Escape cancels a drag.
 */
export function useRowDrag({ count, usage, focused, onMove }: {
  count: number;
  usage: string;
  focused: string;
  onMove: (from: number, to: number) => void;
}): RowDrag {
  const list = useRef<HTMLOListElement>(null);
  const [moving, setMoving] = useState<{ from: number; to: number } | null>(null);
  const [focusRow, setFocusRow] = useState<number | null>(null);
  const dragged = useRef(false);
  const end = useRef<(() => void) | null>(null);
  useEffect(() => () => end.current?.(), []);
  useEffect(() => {
    if (focusRow === null) return;
    list.current?.querySelectorAll<HTMLElement>(focused)[focusRow]?.focus();
    setFocusRow(null);
  }, [focusRow, focused]);

  const onKeyDown = (index: number, event: ReactKeyboardEvent<HTMLElement>) => {
    if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
    event.preventDefault();
    const to = index + (event.key === "ArrowUp" ? -1 : 1);
    if (to < 0 || to >= count) return;
    used(usage, "shortcut");
    onMove(index, to);
    setFocusRow(to);
  };

  const onPointerDown = (index: number, event: ReactPointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    dragged.current = false;
    // The press may be on the row or on a handle inside it.
    const row = event.currentTarget.closest("li") ?? event.currentTarget;
    const list = row.parentElement;
    if (!list) return;
    const y0 = event.clientY;
    const rows = [...list.children] as HTMLElement[];
    const middles = rows.map((row) => {
      const box = row.getBoundingClientRect();
      return box.top + box.height / 2;
    });
    let to: number | null = null;
    const move = (e: PointerEvent) => {
      if (to === null && Math.abs(e.clientY - y0) < DRAG_START_PX) return;
      to = dropIndex(middles, index, e.clientY);
      setMoving({ from: index, to });
    };
    const finish = (commit: boolean) => {
      end.current?.();
      if (to === null) return;
      dragged.current = true;
      setMoving(null);
      if (!commit || to === index) return;
      used(usage, "button");
      onMove(index, to);
    };
    const up = () => finish(true);
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || to === null) return;
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    };
    const cancel = () => finish(false);
    end.current = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", key, true);
      end.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key, true);
  };

  const takeDragClick = () => {
    const was = dragged.current;
    dragged.current = false;
    return was;
  };
  return { list, moving, onKeyDown, onPointerDown, takeDragClick };
}
