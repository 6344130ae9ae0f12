// Line icons of the sidebar, drawn on a 24-unit grid.
import type { Destination } from "./routes";

const PATHS: Record<string, string> = {
  today: "M4 6h16v14H4z M4 10h16 M8 3v5 M16 3v5 M8 14h3v3H8z",
  progress: "M4 20V4 M4 20h16 M7 16l4-5 3 3 5-7",
  tuner: "M12 3v9 M5 12a7 7 0 0 1 14 0 M3 20h18 M12 12l4-4",
  metronome: "M9 3h6l4 17H5z M12 17l5-10 M8 14h8",
  tabs: "M4 5h16 M4 9h16 M4 13h16 M4 17h16 M8 4v14 M15 8v10",
  exercises: "M5 4h11l3 3v13H5z M8 10h8 M8 14h8 M8 18h5",
  routines: "M4 6h10 M4 12h10 M4 18h10 M17 5l2 2 3-3 M17 11l2 2 3-3",
  chords: "M5 3v18 M10 3v18 M15 3v18 M20 3v18 M5 8h15 M5 13h15 M10 10.5a1.5 1.5 0 1 0 0.01 0",
  scales: "M3 18c4 0 4-12 9-12s5 12 9 12 M6 14h0.01 M12 6h0.01 M18 14h0.01",
  store: "M4 8h16l-1 12H5z M8 8a4 4 0 0 1 8 0",
  settings: "M12 8a4 4 0 1 0 0.01 0 M12 2v3 M12 19v3 M2 12h3 M19 12h3 M5 5l2 2 M17 17l2 2 M5 19l2-2 M17 7l2-2",
  collapse: "M4 4h16v16H4z M9 4v16 M15 9l-3 3 3 3",
  expand: "M4 4h16v16H4z M9 4v16 M12 9l3 3-3 3",
  chevron: "M9 6l6 6-6 6",
  problem: "M12 3l9 16H3z M12 10v4 M12 17h0.01",
  feature: "M9 18h6 M10 21h4 M12 3a6 6 0 0 1 4 10.5c-.8.8-1 1.5-1 2.5H9c0-1-.2-1.7-1-2.5A6 6 0 0 1 12 3z",
};

export function Icon({ name, size = 20 }: { name: Destination | "settings" | "collapse" | "expand" | "chevron" | "problem" | "feature"; size?: number }) {
  return (
    <svg
      className="icon-line"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
