// Destinations and the address fragment that names the current one.
import type { Feature } from "./platform";

export type Destination =
  | "today"
  | "progress"
  | "tuner"
  | "metronome"
  | "tabs"
  | "exercises"
  | "routines"
  | "chords"
  | "scales"
  | "store"
  | "licences";

export interface Route {
  destination: Destination;
  rest: string[];
}

export interface DestinationInfo {
  destination: Destination;
  title: string;
  /** The sidebar group's heading; "" is the first group, null not in the list. */
  group: string | null;
  needs?: Feature;
}

export const DESTINATIONS: readonly DestinationInfo[] = [
  { destination: "today", title: "Today", group: "" },
  { destination: "progress", title: "My Progress", group: "" },
  { destination: "tuner", title: "Tuner", group: "Practice" },
  { destination: "metronome", title: "Metronome", group: "Practice" },
  { destination: "tabs", title: "Tabs", group: "Practice" },
  { destination: "exercises", title: "Exercises", group: "Practice" },
  { destination: "routines", title: "Routines", group: "Practice" },
  { destination: "chords", title: "Chords", group: "Music Theory" },
  { destination: "scales", title: "Scales", group: "Music Theory" },
  { destination: "store", title: "Marketplace", group: null, needs: "marketplace" },
  { destination: "licences", title: "Licenses", group: null },
];

const BY_NAME = new Map(DESTINATIONS.map((info) => [info.destination as string, info]));

export const TODAY: Route = { destination: "today", rest: [] };

export function destinationInfo(destination: Destination): DestinationInfo {
  return BY_NAME.get(destination)!;
}

export function parseRoute(hash: string, features: readonly Feature[]): Route {
  const parts = hash.replace(/^#\/?/, "").split("/").filter((part) => part !== "");
  const info = parts.length > 0 ? BY_NAME.get(parts[0]) : undefined;
  if (!info) return TODAY;
  if (info.needs && !features.includes(info.needs)) return TODAY;
  return { destination: info.destination, rest: parts.slice(1) };
}

export function routeHash(destination: Destination, ...parts: string[]): string {
  return `#/${[destination, ...parts].join("/")}`;
}

/** The sidebar's groups in order, each with its destinations. */
export function sidebarGroups(): { heading: string; items: DestinationInfo[] }[] {
  const groups: { heading: string; items: DestinationInfo[] }[] = [];
  for (const info of DESTINATIONS) {
    if (info.group === null) continue;
    let group = groups.find((g) => g.heading === info.group);
    if (!group) groups.push((group = { heading: info.group, items: [] }));
    group.items.push(info);
  }
  return groups;
}
