// Everything the tab screen does with a tab's bytes before it shows the tab:
// read and retune it, read its stylesheet, build its notation model, lay out
// every track and generate its piece. Files come from anywhere, so each step
// is bounded and any failure is the reader's refusal.
import { layOutTrack } from "../notation/score_layout";
import type { NotationModel } from "../notation/model";
import { toNotationModel } from "../notation/notation_model";
import { staffViewsFor } from "../notation/staff_views";
import { readStylesheet } from "../notation/stylesheet_reader";
import type { MeasureText } from "../notation/text_measurer";
import { type Detector, readTab, TabRefusal } from "./gp_reader";
import { generate, type MidiPiece, playableTracks } from "./load_request";
import { prepareTab } from "./retuning";
import { scoreProblem } from "./tab_guards";

export type Warn = (source: string, text: string) => void;
export type Prepared = Awaited<ReturnType<typeof prepareTab>>;

export interface OpenSteps {
  detector: Detector;
  warn: Warn;
  /** Called once the file has read, before the rest. */
  onRead?: (label: string | null) => void;
  /** Widths of texts for the layout; without it no layout is made. */
  measure?: MeasureText;
}

export interface Opened {
  prepared: Prepared;
  notation: NotationModel;
  midi: MidiPiece;
  /** The text encoding the detector told, when it was asked. */
  label: string | null;
}

/** A width the screen may show; lines break at any. */
const LAYOUT_WIDTH = 1200;

/** The refusal a failure of any step turns into. */
export function asRefusal(error: unknown): TabRefusal {
  if (error instanceof TabRefusal) return error;
  return new TabRefusal(error instanceof Error ? `${error.name}: ${error.message}` : String(error));
}

/**
 * Reads again a tab that `openTab` has read, with the detector's answer
 * known: neither the detector is asked nor the containers walked again.
 */
export function readWithLabel(bytes: Uint8Array, stored: unknown, label: string | null): Promise<Prepared> {
  const quiet: Warn = () => {};
  const told: Detector = async () => label ?? "windows-1252";
  return prepareTab(bytes, stored, (b) => readTab(b, { detector: told, warn: quiet, checked: true }), quiet);
}

/** Runs every step; fails with `TabRefusal` whatever goes wrong. */
export async function openTab(bytes: Uint8Array, stored: unknown, steps: OpenSteps): Promise<Opened> {
  try {
    let label: string | null = null;
    const detector: Detector = async (texts) => (label = await steps.detector(texts));
    const prepared = await prepareTab(bytes, stored, (b) => readTab(b, { detector, warn: steps.warn }), steps.warn);
    const problem = scoreProblem(prepared.score);
    if (problem) throw new TabRefusal(problem);
    steps.onRead?.(label);
    const pairs = await readStylesheet(bytes);
    const notation = toNotationModel(prepared.score, prepared.moved, pairs);
    if (steps.measure) {
      const measure = steps.measure;
      notation.tracks.forEach((track, index) => {
        for (const shown of ["tab", "notes"] as const) layOutTrack(notation, index, LAYOUT_WIDTH, measure, staffViewsFor(shown, track));
      });
    }
    const midi = generate(prepared.score, new Set(playableTracks(prepared.score)));
    return { prepared, notation, midi, label };
  } catch (error) {
    throw asRefusal(error);
  }
}
