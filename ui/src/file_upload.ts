// Choosing and dropping files where the page runs in a browser: the browser
// hands over file contents, not paths, so each file is sent to the headless
// host, which keeps it under its own name in a private folder and answers
// the path there. The imports then read that path as they read a chosen one.
// Only the bridge uses this module.

/** What the interface asks the chooser for. */
export interface ChooseRequest {
  title: string;
  /** Without the dot; empty: any file. */
  extensions: readonly string[];
  multiple: boolean;
  /** A folder (with everything in it) rather than files. */
  folder?: boolean;
}

/** A file the host did not take, with its answer. */
export interface Refused {
  name: string;
  reason: string;
}

/** Paths on the host; for a folder choice, the folder's. */
export interface Chosen {
  paths: string[];
  refused: Refused[];
}

/** What the browser gives: a File, with its path inside a chosen or dropped folder. */
export interface PickedFile {
  file: Blob;
  name: string;
  /** "Album/Disc 1/Song.gp5" inside a folder; "" for a file on its own. */
  relativePath: string;
}

export interface Stored {
  path: string;
  batch: string;
  root: string;
}

/** Sends one file's bytes with the query that names it; answers the host's answer. */
export type SendFile = (query: string, body: Blob) => Promise<Response>;

/** The host's text of a failed upload. */
async function refusalOf(response: Response): Promise<string> {
  const text = await response.text().catch(() => "");
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "string") return value;
  } catch {
    // Not JSON: the status tells.
  }
  return text || `${response.status} ${response.statusText}`.trim();
}

/** One file into `folder` of `batch` (a new batch when ""); a name of "" makes the folder alone. */
export async function uploadOne(send: SendFile, file: Blob, name: string, folder = "", batch = ""): Promise<Stored> {
  const query = new URLSearchParams();
  if (name !== "") query.set("name", name);
  if (folder !== "") query.set("folder", folder);
  if (batch !== "") query.set("batch", batch);
  let response: Response;
  try {
    // URLSearchParams writes spaces as "+", which the host keeps: use %20.
    response = await send(query.toString().replace(/\+/g, "%20"), file);
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  if (!response.ok) throw await refusalOf(response);
  return (await response.json()) as Stored;
}

const reasonOf = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

/** Files on their own: each in a batch of its own, so equal names never meet. */
export async function uploadFiles(send: SendFile, files: readonly PickedFile[]): Promise<Chosen> {
  const chosen: Chosen = { paths: [], refused: [] };
  for (const picked of files) {
    try {
      chosen.paths.push((await uploadOne(send, picked.file, picked.name)).path);
    } catch (error) {
      chosen.refused.push({ name: picked.name, reason: reasonOf(error) });
    }
  }
  return chosen;
}

/** Whether `name` ends in one of `extensions` (any case); every name when there are none. */
export function hasExtension(name: string, extensions: readonly string[]): boolean {
  if (extensions.length === 0) return true;
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return false;
  const extension = name.slice(dot + 1).toLowerCase();
  return extensions.some((e) => e.toLowerCase() === extension);
}

export interface FolderPlan {
  /** The chosen folder's own name. */
  top: string;
  /** Each file with its folder inside the batch ("Album/Disc 1"), the top folder first. */
  files: { picked: PickedFile; folder: string }[];
}

/** The files of one chosen folder that the import can use, by where they lie in it; null without any. */
export function planFolder(files: readonly PickedFile[], extensions: readonly string[]): FolderPlan | null {
  let top: string | null = null;
  const planned: FolderPlan["files"] = [];
  for (const picked of files) {
    const parts = picked.relativePath.split("/");
    if (parts.length < 2) continue;
    top ??= parts[0];
    if (parts[0] !== top || !hasExtension(picked.name, extensions)) continue;
    planned.push({ picked, folder: parts.slice(0, -1).join("/") });
  }
  return top === null ? null : { top, files: planned };
}

/**
 * One folder: its usable files in one batch, keeping where they lie, so the
 * folder import walks the same tree. Answers the folder's path on the host
 * (none when nothing in it could be sent).
 */
export async function uploadFolder(send: SendFile, plan: FolderPlan): Promise<Chosen> {
  const chosen: Chosen = { paths: [], refused: [] };
  let batch = "";
  let root = "";
  if (plan.files.length === 0) {
    // Nothing in it to send: the folder alone, so the import can tell it is empty.
    try {
      root = (await uploadOne(send, new Blob([]), "", plan.top)).root;
    } catch (error) {
      chosen.refused.push({ name: plan.top, reason: reasonOf(error) });
    }
  }
  for (const { picked, folder } of plan.files) {
    try {
      const stored = await uploadOne(send, picked.file, picked.name, folder, batch);
      batch = stored.batch;
      root = stored.root;
    } catch (error) {
      chosen.refused.push({ name: picked.name, reason: reasonOf(error) });
    }
  }
  if (root !== "") chosen.paths.push(`${root}/${plan.top}`);
  return chosen;
}
