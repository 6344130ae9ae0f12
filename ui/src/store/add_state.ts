// A pack's state in the store as its add controls show it, from what the
// library holds and the latest add of the pack.
import type { Card } from "./catalogue";

export type AddState =
  | { kind: "adding"; have: number; of: number }
  | { kind: "inLibrary" }
  | { kind: "needsNewer" }
  | { kind: "failed"; have: number; of: number }
  | { kind: "partly"; have: number; of: number }
  | { kind: "add" };

/** The first rule that applies, in order. */
export function addState(card: Card, have: number, adding: boolean, failed: boolean): AddState {
  const of = card.summary.exercises.length;
  if (adding) return { kind: "adding", have, of };
  if (of > 0 && have >= of) return { kind: "inLibrary" };
  if (card.needsNewer) return { kind: "needsNewer" };
  if (failed) return { kind: "failed", have, of };
  if (have > 0) return { kind: "partly", have, of };
  return { kind: "add" };
}

export const priceText = (card: Card) => (card.needsNewer ? "Needs a newer Chordova" : "Free");
export const countLine = (have: number, of: number) => `${have} of ${of} in Library`;

/** The big control's button text, or null for none. */
export function addButtonText(state: AddState, card: Card, fromHero: boolean): string | null {
  const plain = fromHero ? `Add to Library · ${priceText(card)}` : "Add to Library";
  switch (state.kind) {
    case "add":
      return plain;
    case "adding":
    case "partly":
      return state.have > 0 ? `Add ${state.of - state.have} Missing` : plain;
    case "failed":
      return "Add to Library";
    default:
      return null;
  }
}

/** Simple markdown: paragraphs and "- " lists, **bold** and *italic*. */
export type Inline = { text: string; bold?: boolean; italic?: boolean };
export type MarkdownBlock = { type: "paragraph"; inline: Inline[] } | { type: "list"; items: Inline[][] };

export function inline(text: string): Inline[] {
  const out: Inline[] = [];
  const pattern = /\*\*(\S(?:.*?\S)?)\*\*|\*(\S(?:.*?\S)?)\*/g;
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index! > at) out.push({ text: text.slice(at, m.index) });
    if (m[1] !== undefined) out.push({ text: m[1], bold: true });
    else out.push({ text: m[2], italic: true });
    at = m.index! + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

export function simpleMarkdown(text: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] | null = null;
  let list: string[] | null = null;
  const end = () => {
    if (paragraph) blocks.push({ type: "paragraph", inline: inline(paragraph.join(" ")) });
    if (list) blocks.push({ type: "list", items: list.map(inline) });
    paragraph = null;
    list = null;
  };
  for (const line of text.split(/\r?\n/)) {
    if (line.trim() === "") {
      end();
      continue;
    }
    const item = /^ *- (.*)$/.exec(line);
    if (item) {
      if (paragraph) end();
      (list ??= []).push(item[1].trim());
    } else {
      if (list) end();
      (paragraph ??= []).push(line.trim());
    }
  }
  end();
  return blocks;
}
