// What a choice of paths imports: the Guitar Pro formats, folders against
// files, the order of a folder's files, and the refusal report.
export const GP_FORMATS = ["gp3", "gp4", "gp5", "gpx", "gp"] as const;
export type GpFormat = (typeof GP_FORMATS)[number];

export const FOLDER_LIMIT_FILES = 500;

/** The text after the last "/" or "\", or the whole path when that is empty. */
export function baseName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? "";
  return last === "" ? path : last;
}

/** The extension in lower case when it is a Guitar Pro one; a leading "." starts no extension. */
export function formatOf(path: string): GpFormat | "other" {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return "other";
  const ext = name.slice(dot + 1).toLowerCase();
  return (GP_FORMATS as readonly string[]).includes(ext) ? (ext as GpFormat) : "other";
}

export interface ImportChoice {
  folders: string[];
  files: string[];
}

export const emptyChoice = (c: ImportChoice) => c.folders.length === 0 && c.files.length === 0;

/** Sorts chosen paths by their kinds ("folder", "file", "other"): folders, Guitar Pro files, the rest dropped. */
export function choiceOf(paths: readonly string[], kinds: readonly unknown[]): ImportChoice {
  const choice: ImportChoice = { folders: [], files: [] };
  paths.forEach((path, i) => {
    if (kinds[i] === "folder") choice.folders.push(path);
    else if (kinds[i] === "file" && formatOf(path) !== "other") choice.files.push(path);
  });
  return choice;
}

const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

/** Component by component, digits as numbers, case and accents ignored; a prefix comes first. */
export function compareParts(a: readonly string[], b: readonly string[]): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    const order = collator.compare(a[i], b[i]);
    if (order !== 0) return order;
  }
  return a.length - b.length;
}

export interface FolderFile {
  path: string;
  parts: string[];
}

export const sortFolderFiles = (files: readonly FolderFile[]) => [...files].sort((x, y) => compareParts(x.parts, y.parts));

export interface Refusal {
  name: string;
  reason: string;
  folder: boolean;
}

export const refusalLine = (r: Refusal) => `“${r.name}” ${r.reason}`;

export const REASONS = {
  unread: (message: string) => `couldn’t be read: ${message}`,
  notGuitarPro: "isn’t a Guitar Pro file Chordova can read.",
  notCopied: (message: string) => `couldn’t be copied into the library: ${message}`,
  tooMany: `holds more than ${FOLDER_LIMIT_FILES} Guitar Pro files, too many to import at once. Please import it in smaller parts, such as its subfolders.`,
  noFiles: "holds no Guitar Pro files.",
};

export interface Report {
  title: string;
  lines: string[];
}

const counted = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

/** The report of a job's refusals, or null when there were none. */
export function reportOf(refusals: readonly Refusal[]): Report | null {
  if (refusals.length === 0) return null;
  if (refusals.length === 1) return { title: refusalLine(refusals[0]), lines: [] };
  const folders = refusals.filter((r) => r.folder).length;
  const files = refusals.length - folders;
  const parts = [folders > 0 ? counted(folders, "folder") : "", files > 0 ? counted(files, "file") : ""].filter(Boolean);
  return { title: `${parts.join(" and ")} weren’t imported.`, lines: refusals.map(refusalLine) };
}

/** The text of a failure as the core or the reader gave it. */
export function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}
