import { describe, expect, it } from "vitest";
import { createSaver } from "./saver";

function saver() {
  const sent: [string, number][] = [];
  const pending: (() => void)[] = [];
  let settled = 0;
  const s = createSaver<number>({
    send: (id, value) => {
      sent.push([id, value]);
      return new Promise<void>((resolve) => pending.push(resolve));
    },
    settled: () => void (settled += 1),
    log: { error: () => {} },
    source: "exercise practice",
  });
  const finish = async () => {
    pending.shift()?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { s, sent, finish, settled: () => settled };
}

describe("serialised saver", () => {
  it("sends the first value and then only the latest, per exercise", async () => {
    const { s, sent, finish, settled } = saver();
    s.save("a", 100);
    s.save("a", 104);
    s.save("a", 108);
    s.save("b", 60);
    expect(sent).toEqual([["a", 100]]);
    await finish();
    await finish();
    await finish();
    expect(sent).toEqual([
      ["a", 100],
      ["a", 108],
      ["b", 60],
    ]);
    expect([settled(), s.busy()]).toEqual([3, false]);
  });

  it("a change builds on the value waiting, not on the older record", async () => {
    const { s, sent, finish } = saver();
    s.save("a", 1);
    s.update("a", 0, (v) => v + 10);
    s.update("a", 0, (v) => v + 10);
    await finish();
    await finish();
    expect(sent).toEqual([
      ["a", 1],
      ["a", 21],
    ]);
  });
});
