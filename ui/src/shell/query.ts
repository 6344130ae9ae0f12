// The one query cache of the interface: its defaults, the keys with rules of
// their own, and the core's events that refresh or replace cached answers.
import { QueryClient } from "@tanstack/react-query";
import type { EventHandler, Unlisten } from "../bridge";

export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: { networkMode: "always", refetchOnWindowFocus: false, retry: false },
      mutations: { networkMode: "always", retry: false },
    },
  });
  // Later defaults win where two match, so the narrower key comes last.
  client.setQueryDefaults(["library"], { staleTime: Infinity, gcTime: Infinity });
  client.setQueryDefaults(["library", "clocked"], { staleTime: Infinity, gcTime: Infinity, refetchOnMount: "always" });
  client.setQueryDefaults(["audio-output"], { staleTime: 0 });
  for (const key of [["platform"], ["features"], ["update", "running"]])
    client.setQueryDefaults(key, { staleTime: Infinity, gcTime: Infinity });
  for (const key of [["packs"], ["beats-kit"], ["sharing"], ["crash"], ["update", "state"], ["whats-new"]])
    client.setQueryDefaults(key, { staleTime: Infinity });
  client.setQueryDefaults(["report", "preview"], { gcTime: 0 });
  for (const key of [["file"], ["pathKinds"], ["folderFiles"]]) client.setQueryDefaults(key, { staleTime: 0 });
  return client;
}

export const queryClient = createQueryClient();

/** An event's payload replaces the cached answer; a fetch in flight is cancelled first so it cannot win. */
export async function replaceWithEvent(client: QueryClient, key: readonly unknown[], payload: unknown): Promise<void> {
  await client.cancelQueries({ queryKey: key, exact: true });
  client.setQueryData(key, payload);
}

export const invalidateLibrary = (client: QueryClient) => client.invalidateQueries({ queryKey: ["library"] });

export interface EventSource {
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  onReopen(action: () => void): Unlisten;
}

/** The events that replace cached answers, by event name. */
export const REPLACING_EVENTS: readonly { event: string; key: readonly string[]; subject: string }[] = [
  { event: "update-state", key: ["update", "state"], subject: "update state" },
  { event: "audio-output", key: ["audio-output"], subject: "audio output" },
  { event: "beats-kit", key: ["beats-kit"], subject: "drum beats" },
];

/**
 * After the event channel reopens, events sent during the drop are lost:
 * act as if every followed event came.
 */
export function catchUpAfterReopen(client: QueryClient, takeOpenedFiles: () => void): void {
  void invalidateLibrary(client);
  for (const { key } of REPLACING_EVENTS) void client.refetchQueries({ queryKey: key, exact: true });
  takeOpenedFiles();
}
