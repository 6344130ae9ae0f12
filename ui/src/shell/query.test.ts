import { describe, expect, it } from "vitest";
import { catchUpAfterReopen, createQueryClient, replaceWithEvent } from "./query";

function later<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("query cache", () => {
  it("an event's payload wins over an older answer still in flight", async () => {
    const client = createQueryClient();
    const old = later<string>();
    const fetching = client.fetchQuery({ queryKey: ["audio-output"], queryFn: () => old.promise }).catch(() => "cancelled");
    await replaceWithEvent(client, ["audio-output"], "from the event");
    old.resolve("older answer");
    await fetching;
    expect(client.getQueryData(["audio-output"])).toBe("from the event");
  });

  it("keys have their own staleness rules", () => {
    const client = createQueryClient();
    const options = (key: unknown[]) => client.getQueryDefaults(key);
    expect(options(["library", "tabs"])).toMatchObject({ staleTime: Infinity, gcTime: Infinity });
    expect(options(["library", "clocked", "week"])).toMatchObject({ staleTime: Infinity, gcTime: Infinity, refetchOnMount: "always" });
    expect(options(["audio-output"])).toMatchObject({ staleTime: 0 });
    expect(options(["report", "preview", {}])).toMatchObject({ gcTime: 0 });
    expect(client.getDefaultOptions().queries).toMatchObject({ networkMode: "always", refetchOnWindowFocus: false, retry: false });
  });

  it("after the events reopen, the library is invalidated and the replaced answers fetched again", async () => {
    const client = createQueryClient();
    const calls: string[] = [];
    for (const key of [["library", "tabs"], ["audio-output"], ["beats-kit"], ["update", "state"]]) {
      await client.fetchQuery({ queryKey: key, queryFn: () => (calls.push(key.join("/")), key.join("/")) });
    }
    calls.length = 0;
    let taken = 0;
    catchUpAfterReopen(client, () => taken++);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(client.getQueryState(["library", "tabs"])?.isInvalidated).toBe(true);
    expect(calls.sort()).toEqual(["audio-output", "beats-kit", "update/state"]);
    expect(taken).toBe(1);
  });
});
