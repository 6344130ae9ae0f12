// The progression timeline under the chord chart: its bar controls, the lane
// with blocks that move, copy and resize on the eighth-note grid, saving to
// My Progressions, and the transport the Chords and Scales screens play it with.
import * as Dialog from "@radix-ui/react-dialog";
import { useQueryClient } from "@tanstack/react-query";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { StrumPattern } from "../player/progression_notes";
import { openEditor } from "../practice/editor_requests";
import { Choices } from "../shell/Choices";
import { errorText } from "../shell/error_text";
import { library } from "../shell/library";
import { copyHeld } from "../shell/platform";
import { navigate, platform } from "../shell/shell_state";
import { useStore } from "../shell/store";
import { chordById } from "./chord_kinds";
import { MasterVolume } from "../shell/MasterVolume";
import { NumberField } from "../shell/NumberField";
import { progressionDraft, TEMPO } from "./chord_chart";
import { changeChordsSettings, chordsSettings, progressionPlayer } from "./chords_player";
import { laneDrop, laneOver } from "./chord_drag";
import { createEdgeScroller } from "./lane_scroll";
import { usePlayerFrame } from "./chords_hooks";
import {
  BAR, BEAT, type Block, blockColour, blockPosition, blocksContent, blocksToSave, exerciseText, GRID, isUnsaved, MAX_BARS, type OwnProgression,
  progressionName, spanAt, spanName,
} from "./progressions";
import { ReferenceSoundMenu } from "./ReferenceSoundMenu";
import { moveBlock, resizeBlock, type TimelineAction } from "./timeline";
import { dispatchOn, type TimelineName, timelineStore } from "./timelines";
import type { Tuning } from "./tuning";
import type { OwnList } from "./own_progressions";

const PATTERNS: { value: StrumPattern; label: string }[] = [
  { value: "bar", label: "Strum once per chord" },
  { value: "beat", label: "Strum on every beat" },
  { value: "arpeggio", label: "Arpeggio, note by note" },
];
const SHORT: Record<StrumPattern, string> = { bar: "Strum", beat: "Beats", arpeggio: "Arpeggio" };

/** The count-in's beat over the whole screen; a click on it cancels the count-in. */
export function CountInOverlay({ status }: { status: string }) {
  const { countIn } = usePlayerFrame();
  if (status !== "countingIn" || countIn === null) return null;
  return (
    <div className="chords-count-in" onPointerDown={() => progressionPlayer.cancelCountIn()}>
      <span>{countIn}</span>
    </div>
  );
}

export const TimelineTransport = memo(function TimelineTransport() {
  const settings = useStore(chordsSettings);
  const transport = useStore(progressionPlayer.transport);
  const playing = transport.status === "playing" || transport.status === "countingIn";
  return (
    <div className="chords-transport" role="group" aria-label="Transport">
      <ReferenceSoundMenu />
      <button type="button" className="button" aria-pressed={settings.countIn} data-usage="transport.count-in"
        data-usage-option={settings.countIn ? "off" : "on"} onClick={() => changeChordsSettings({ countIn: !settings.countIn })}>Count-in</button>
      <button type="button" className="button" aria-pressed={settings.click} data-usage="transport.click"
        data-usage-option={settings.click ? "off" : "on"} onClick={() => changeChordsSettings({ click: !settings.click })}>Click</button>
      <button type="button" className="button primary" data-usage="transport.play" onClick={() => progressionPlayer.playOrPause()}>
        {playing ? "Pause" : "Play"}
      </button>
      <button type="button" className="button" data-usage="transport.stop" disabled={transport.status === "stopped"} onClick={() => progressionPlayer.stop()}>Stop</button>
      <Choices label="Pattern" value={settings.strum} choices={PATTERNS} shown={SHORT[settings.strum]} onChoose={(v) => changeChordsSettings({ strum: v as StrumPattern })} />
      <label className="tempo-box">
        <span>Tempo</span>
        <NumberField label="Tempo" value={settings.tempo} range={TEMPO} usage="transport.tempo" onCommit={(tempo) => changeChordsSettings({ tempo })} />
        <span>BPM</span>
      </label>
      <MasterVolume />
    </div>
  );
});

type Gesture =
  | { kind: "move"; index: number; grab: number; x0: number; active: boolean; preview: Block[] | null }
  | { kind: "resize"; index: number; edge: "start" | "end"; x0: number; active: boolean; preview: Block[] | null };

function SaveDialog({ open, onClose, held, timelineBlocks, bars, onSaved, onHold }: {
  open: boolean;
  onClose: () => void;
  held: OwnProgression | undefined;
  timelineBlocks: Block[];
  bars: number;
  onSaved: (name: string, id: string) => void;
  onHold: (id: string) => void;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const client = useQueryClient();
  useEffect(() => {
    if (open) {
      setName(held?.name ?? "");
      setError(null);
    }
  }, [open, held]);
  const normalised = progressionName(name);
  const update = held !== undefined && normalised === progressionName(held.name);
  const save = async () => {
    if (normalised === "" || saving) return;
    setSaving(true);
    try {
      if (update && held) {
        const chords = blocksToSave(timelineBlocks, bars, held.chords);
        await library.run("updateProgression", { id: held.id, name: normalised, chords, bars }, { fresh: true });
        onSaved(normalised, held.id);
      } else {
        const created = (await library.run("createProgression", { name: normalised, chords: timelineBlocks, bars }, { fresh: true })) as OwnProgression;
        onHold(created.id);
        onSaved(created.name, created.id);
      }
      onClose();
    } catch (reason) {
      void client.invalidateQueries({ queryKey: ["library", "progressions"] });
      setError(`Not saved: ${errorText(reason)}`);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog save-progression">
          <div className="dialog-head">
            <Dialog.Title>Save Progression</Dialog.Title>
          </div>
          <div className="dialog-body">
            <Dialog.Description>The timeline's chords and bars, under My Progressions.</Dialog.Description>
            <label className="field">
              <span>Name</span>
              <input aria-label="Name" maxLength={38} placeholder="Progression name" value={name} autoFocus
                onChange={(e) => setName(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && void save()} />
            </label>
            {error && <p className="settings-error" role="alert">{error}</p>}
            <div className="dialog-buttons">
              <button type="button" className="button" onClick={onClose}>Cancel</button>
              <button type="button" className="button primary" disabled={normalised === "" || saving} data-usage="timeline.save.confirm"
                data-usage-option="yes" onClick={() => void save()}>
                {update ? "Update" : "Save as new"}
              </button>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export const ProgressionTimeline = memo(function ProgressionTimeline({ timeline, tuning, own, onBlockChosen, numerals }: {
  /** The screen's own timeline. */
  timeline: TimelineName;
  tuning: Tuning;
  own: OwnList;
  onBlockChosen: (chord: string, bass: number | null, frets?: readonly (number | null)[]) => void;
  /** The blocks' numerals by chord id, where the screen knows them (the chords' degrees in the shown scale). */
  numerals?: Readonly<Record<string, string | null>>;
}) {
  const store = timelineStore(timeline);
  const state = useStore(store);
  const timelineDispatch = (action: TimelineAction) => dispatchOn(timeline, action);
  const plat = useStore(platform);
  const lane = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const [gesture, setGesture] = useState<Gesture | null>(null);
  const gestureRef = useRef<Gesture | null>(null);
  gestureRef.current = gesture;
  const [saveOpen, setSaveOpen] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ name: string; id: string } | null>(null);
  const { tick } = usePlayerFrame();
  const held = own.list.find((p) => p.id === state.held);
  const barWidth = width / Math.min(8, Math.max(4, state.bars));
  const blocks = gesture?.preview ?? state.blocks;
  const content = blocksContent(state.blocks, state.bars);
  const heardSpan = tick === null ? null : spanAt(content, tick);
  const heardStart = heardSpan === null ? null : content.spans[heardSpan].start;

  useLayoutEffect(() => {
    const el = lane.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth || 800));
    observer.observe(el);
    setWidth(el.clientWidth || 800);
    return () => observer.disconnect();
  }, []);

  const tickAt = (clientX: number) => {
    const el = lane.current!;
    const rect = el.getBoundingClientRect();
    return ((clientX - rect.left + el.scrollLeft) / barWidth) * BAR;
  };

  useEffect(() => {
    laneDrop.current = (payload, x, y) => {
      const el = lane.current;
      if (!el) return false;
      const rect = el.getBoundingClientRect();
      if (x < rect.left || x > rect.right || y < rect.top || y > rect.bottom) return false;
      timelineDispatch({ type: "drop", chord: payload.chord, bass: payload.bass, frets: payload.frets, x: tickAt(x) });
      return true;
    };
    return () => {
      laneDrop.current = null;
    };
  });

  useEffect(() => {
    if (!notice) return;
    const id = setTimeout(() => setNotice(null), 7000);
    return () => clearTimeout(id);
  }, [notice]);

  // Follow the playhead while playing.
  useEffect(() => {
    const el = lane.current;
    if (!el || tick === null) return;
    const x = (tick / BAR) * barWidth;
    if (x < el.scrollLeft || x > el.scrollLeft + el.clientWidth - 20) el.scrollLeft = Math.max(0, x - 20);
  }, [tick, barWidth]);

  // The lane scrolls a step a frame while a drag rests near its edges.
  const followScroll = useRef<() => void>(() => {});
  const scroller = useMemo(() => createEdgeScroller(
    { request: (step) => requestAnimationFrame(step), cancel: (id) => cancelAnimationFrame(id) },
    () => {
      const el = lane.current;
      if (!el) return null;
      const rect = el.getBoundingClientRect();
      return { left: rect.left, right: rect.right, scrollLeft: el.scrollLeft, maxScroll: el.scrollWidth - el.clientWidth, scrollBy: (dx) => { el.scrollLeft += dx; } };
    },
    () => followScroll.current(),
  ), []);
  useEffect(() => () => scroller.stop(), [scroller]);

  useEffect(() => {
    laneOver.current = (x, y) => {
      const el = lane.current;
      if (!el || x === null || y === null) return scroller.stop();
      const rect = el.getBoundingClientRect();
      if (y < rect.top || y > rect.bottom) return scroller.stop();
      scroller.point(x);
    };
    return () => {
      laneOver.current = null;
    };
  }, [scroller]);

  function startGesture(event: React.PointerEvent, index: number, kind: "move" | "start" | "end") {
    if (event.button !== 0) return;
    event.stopPropagation();
    const x0 = event.clientX;
    const first: Gesture = kind === "move"
      ? { kind: "move", index, grab: tickAt(x0) - state.blocks[index].start, x0, active: false, preview: null }
      : { kind: "resize", index, edge: kind, x0, active: false, preview: null };
    setGesture(first);
    gestureRef.current = first;
    const snapshot = store.get();
    let last = { x: x0, copy: false };
    // The preview of the pointer's place on the lane, also after the lane scrolled under it.
    const follow = () => {
      const g = gestureRef.current;
      if (!g || !g.active) return;
      const placed = g.kind === "move"
        ? moveBlock(snapshot, g.index, g.grab, tickAt(last.x), last.copy)
        : resizeBlock(snapshot, g.index, g.edge, tickAt(last.x));
      const next = { ...g, preview: placed.blocks };
      gestureRef.current = next;
      setGesture(next);
    };
    followScroll.current = follow;
    const move = (e: PointerEvent) => {
      const g = gestureRef.current;
      if (!g) return;
      last = { x: e.clientX, copy: copyHeld(e, plat) };
      if (!g.active) {
        if (Math.abs(e.clientX - g.x0) < 4) return;
        gestureRef.current = { ...g, active: true };
      }
      follow();
      scroller.point(e.clientX);
    };
    const finish = (e: PointerEvent | null) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("keydown", key, true);
      scroller.stop();
      followScroll.current = () => {};
      const g = gestureRef.current;
      gestureRef.current = null;
      setGesture(null);
      if (!g || !e) return;
      if (!g.active) {
        timelineDispatch({ type: "select", index: g.index });
        const b = snapshot.blocks[g.index];
        onBlockChosen(b.chord, b.bass, b.frets);
        return;
      }
      if (g.kind === "move") timelineDispatch({ type: "move", index: g.index, grab: g.grab, x: tickAt(e.clientX), copy: copyHeld(e, plat) });
      else timelineDispatch({ type: "resize", index: g.index, edge: g.edge, x: tickAt(e.clientX) });
    };
    const up = (e: PointerEvent) => finish(e);
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        finish(null);
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("keydown", key, true);
  }

  const unsaved = held !== undefined && isUnsaved(state.blocks, state.bars, held);
  const laneWidth = state.bars * barWidth;
  const eighths = barWidth >= 140;
  const gridLines: { x: number; kind: string }[] = [];
  for (let t = 0; t <= state.bars * BAR; t += GRID) {
    const kind = t % BAR === 0 ? "bar" : t % BEAT === 0 ? "beat" : "eighth";
    if (kind === "eighth" && !eighths) continue;
    gridLines.push({ x: (t / BAR) * barWidth, kind });
  }

  return (
    <section className="timeline" aria-label="Timeline">
      <div className="timeline-head">
        <button type="button" className="button" data-usage="timeline.clear" disabled={state.blocks.length === 0 && state.held === null}
          onClick={() => timelineDispatch({ type: "clear" })}>Clear All</button>
        {held && (renaming !== null ? (
          <input className="timeline-rename" aria-label="Progression name" maxLength={38} autoFocus value={renaming}
            onChange={(e) => setRenaming(e.target.value)}
            onBlur={() => finishRename()}
            onKeyDown={(e) => {
              if (e.key === "Enter") finishRename();
              if (e.key === "Escape") {
                e.stopPropagation();
                setRenaming(null);
              }
            }} />
        ) : (
          <>
            <span className="timeline-name" onDoubleClick={() => setRenaming(held.name)}>{held.name + (unsaved ? " *" : "")}</span>
            <button type="button" className="quiet" data-usage="timeline.rename" onClick={() => setRenaming(held.name)}>Rename Progression</button>
          </>
        ))}
        <span className="timeline-bars">
          <button type="button" className="button" aria-label="Remove the last bar" data-usage="timeline.bar" disabled={state.bars <= 1}
            onClick={() => timelineDispatch({ type: "bars", bars: state.bars - 1 })}>−</button>
          <span>{`${state.bars} ${state.bars === 1 ? "bar" : "bars"}`}</span>
          <button type="button" className="button" aria-label="Add a bar" data-usage="timeline.bar" disabled={state.bars >= MAX_BARS}
            onClick={() => timelineDispatch({ type: "bars", bars: state.bars + 1 })}>+</button>
        </span>
        {state.selected !== null && (
          <button type="button" className="button" data-usage="timeline.remove" onClick={() => timelineDispatch({ type: "remove" })}>Remove</button>
        )}
        <button type="button" className="button" data-usage="timeline.add-exercise" disabled={state.blocks.length === 0}
          onClick={() => openEditor(progressionDraft(content, held?.name ?? null, chordsSettings.get().tempo,
            exerciseText(held?.name ?? "Chord progression", content)))}>Add as Exercise…</button>
        <button type="button" className="button" data-usage="timeline.save" disabled={state.blocks.length === 0} onClick={() => setSaveOpen(true)}>Save…</button>
      </div>
      <div className="timeline-lane" ref={lane} aria-label="Timeline lane">
        <div className="lane-inner" style={{ width: laneWidth }}>
          <div className="lane-ruler">
            {Array.from({ length: state.bars }, (_, b) => (
              <button key={b} type="button" className="ruler-bar" aria-label={`Bar ${b + 1}`} data-usage="timeline.bar" style={{ left: b * barWidth, width: barWidth }}
                onClick={() => progressionPlayer.seek(b * BAR)}>{b + 1}</button>
            ))}
          </div>
          <div className="lane-blocks">
            {gridLines.map((g) => <span key={g.x} className={`grid-line grid-${g.kind}`} style={{ left: g.x }} />)}
            {blocks.length === 0 && <p className="lane-empty">Drag chords here</p>}
            {blocks.map((b, i) => {
              const chord = chordById(b.chord);
              const colour = blockColour(b.chord);
              const where = chord ? blockPosition({ chord, bass: b.bass, frets: b.frets }, tuning) : null;
              const label = chord ? spanName({ chord, bass: b.bass }) : "?";
              const degree = numerals?.[b.chord] ?? null;
              return (
                <div key={`${b.start}-${i}`} className="lane-block" role="button" tabIndex={-1} aria-label={`${label} block`}
                  aria-pressed={!gesture && state.selected === i} data-heard={heardStart === b.start && chord ? "" : undefined}
                  data-usage="timeline.block"
                  style={{ left: (b.start / BAR) * barWidth, width: (b.length / BAR) * barWidth, ...(colour ? { background: colour } : {}) }}
                  onPointerDown={(e) => startGesture(e, i, "move")}>
                  <span className="block-edge block-start" aria-hidden="true" onPointerDown={(e) => startGesture(e, i, "start")} />
                  <span className="block-name">{label}</span>
                  {degree && <span className="block-numeral">{degree}</span>}
                  {where && <span className="block-position">{where}</span>}
                  <span className="block-edge block-end" aria-hidden="true" onPointerDown={(e) => startGesture(e, i, "end")} />
                </div>
              );
            })}
            {tick !== null && <span className="playhead" style={{ left: (tick / BAR) * barWidth }} />}
          </div>
        </div>
      </div>
      <SaveDialog open={saveOpen} onClose={() => setSaveOpen(false)} held={held} timelineBlocks={state.blocks} bars={state.bars}
        onSaved={(name, id) => setNotice({ name, id })} onHold={(id) => timelineDispatch({ type: "hold", id })} />
      {notice && (
        <div className="notice" role="status">
          <button type="button" className="link-button" aria-label={`Saved as progression \u201c${notice.name}\u201d. Show it`}
            onClick={() => {
              changeChordsSettings({ view: "progressions", progression: notice.id });
              setNotice(null);
              if (timeline !== "chords") navigate("chords");
            }}>
            <strong>Saved as progression</strong> {notice.name}
          </button>
        </div>
      )}
    </section>
  );

  function finishRename() {
    if (renaming === null || !held) return;
    const name = progressionName(renaming);
    setRenaming(null);
    if (name === "" || name === held.name) return;
    library.run("renameProgression", { id: held.id, name }, { fresh: true }).catch(() => {});
  }
});
