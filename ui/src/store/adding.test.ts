import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { expect, it, vi } from "vitest";
import type { Card } from "./catalogue";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(async () => () => undefined) }));
vi.mock("../bridge", () => bridge);

const { addPack, adds, packsInLibraryQuery } = await import("./market_data");

const card = { id: "warm-ups", version: 3, title: "Warm-ups", summary: { exercises: ["Notes"], text: "" } } as unknown as Card;

it("an add runs until the library's answer is in, so its state never falls back to add", async () => {
  let held: { id: string; items: string[] }[] = [];
  const library: (() => void)[] = [];
  bridge.invoke.mockImplementation(async (command: string) => {
    if (command === "marketplace_pack_lines") return [];
    if (command === "marketplace_add") {
      held = [{ id: "warm-ups", items: ["notes.gp5"] }];
      return null;
    }
    if (command === "marketplace_packs_in_library") {
      if (held.length > 0) await new Promise<void>((resolve) => library.push(resolve));
      return held;
    }
    return null;
  });
  const client = new QueryClient();
  const stop = new QueryObserver(client, packsInLibraryQuery).subscribe(() => undefined);
  await vi.waitFor(() => expect(client.getQueryData(packsInLibraryQuery.queryKey)).toEqual([]));

  const adding = addPack(client, card, "page");
  await vi.waitFor(() => expect(library).toHaveLength(1));
  expect(adds.get().get("warm-ups")).toBe("running");
  library[0]();
  await adding;
  expect(adds.get().get("warm-ups")).toBe("done");
  expect(client.getQueryData(packsInLibraryQuery.queryKey)).toEqual(held);
  stop();
});
