// The interface's one way to the core: named commands (`invoke`) and named
// events (`listen`). The transport follows the page's origin: inside the
// desktop window the page is served from chordova://, in a browser from the
// headless host's http:// server.

import {
  planFolder,
  uploadFiles,
  uploadFolder,
  type Chosen,
  type ChooseRequest,
  type PickedFile,
  type SendFile,
} from "./file_upload";
import { bearerHeader, hostToken, socketProtocols } from "./host_token";

export type { Chosen, ChooseRequest, Refused } from "./file_upload";

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** Carries calls and events; the bridge itself does not know which host runs it. */
export interface Transport {
  /** Sends one command; resolves with the host's HTTP answer. */
  post(command: string, body: string | Uint8Array, bytes: boolean, keepalive?: boolean): Promise<Response>;
  /**
   * Starts event delivery; called once, on the first `listen`. Resolves once
   * events can arrive (or the first try to open the channel failed); calls
   * `reopened` each later time the channel opens after a drop, when events
   * sent meanwhile are lost.
   */
  startEvents(deliver: (event: string, payload: unknown) => void, reopened: () => void): Promise<void>;
  /**
   * The chooser, where the page may have to offer one itself: `panel` asks
   * the host's open panel. Without it the host's panel serves.
   */
  choose?(request: ChooseRequest, panel: (request: ChooseRequest) => Promise<Chosen>): Promise<Chosen>;
  /**
   * Files dragged onto the page, where the page itself receives them:
   * "drag-enter" (with `files` true, as their names are not known yet) and
   * "drag-leave", and a drop delivered as the host's "drag-drop" would be,
   * with paths the host can read, when `wanted` says someone follows it.
   */
  watchDrops?(deliver: (event: string, payload: unknown) => void, wanted: (event: string) => boolean): void;
}

export interface Bridge {
  /** `keepalive`: the request outlives the page that sends it (small bodies only). */
  invoke<T = unknown>(command: string, args?: unknown, options?: { keepalive?: boolean }): Promise<T>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  /** Runs `action` after every reopening of the event channel. */
  onReopen(action: () => void): Unlisten;
  /** Files (or one folder) the player picks, as paths the host can read; no paths when cancelled. */
  choose(request: ChooseRequest): Promise<Chosen>;
}

const JSON_TYPE = "application/json";
const BYTES_TYPE = "application/octet-stream";

function isBytes(value: unknown): value is Uint8Array | ArrayBuffer {
  return value instanceof Uint8Array || value instanceof ArrayBuffer;
}

async function readAnswer(response: Response): Promise<unknown> {
  const type = (response.headers.get("content-type") ?? "").split(";")[0].trim();
  if (type === BYTES_TYPE) return new Uint8Array(await response.arrayBuffer());
  const text = await response.text();
  if (text === "") return null;
  if (type === JSON_TYPE) return JSON.parse(text);
  return text;
}

export function createBridge(transport: Transport): Bridge {
  const handlers = new Map<string, Set<EventHandler>>();
  const reopenActions = new Set<() => void>();
  let started: Promise<void> | undefined;

  function reopened(): void {
    for (const action of [...reopenActions]) {
      try {
        action();
      } catch (error) {
        console.error("an action after reopening the events failed", error);
      }
    }
  }

  function deliver(event: string, payload: unknown): void {
    const set = handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        // One failing handler must not keep the event from the others.
        console.error(`handler of "${event}" failed`, error);
      }
    }
  }

  async function invoke<T>(command: string, args?: unknown, options: { keepalive?: boolean } = {}): Promise<T> {
    const bytes = isBytes(args);
    const body = bytes
      ? args instanceof Uint8Array ? args : new Uint8Array(args)
      : JSON.stringify(args ?? {});
    let response: Response;
    try {
      response = await transport.post(command, body, bytes, options.keepalive === true);
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    let value: unknown;
    try {
      value = await readAnswer(response);
    } catch {
      throw response.ok ? `the answer of ${command} could not be read` : `${response.status} ${response.statusText}`.trim();
    }
    if (!response.ok) throw value ?? `${response.status} ${response.statusText}`.trim();
    return value as T;
  }

  async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
    if (!started) {
      transport.watchDrops?.(deliver, (name) => (handlers.get(name)?.size ?? 0) > 0);
      started = transport.startEvents(deliver, reopened);
    }
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    // Each subscription is its own entry, even for the same function.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    await started;
    return () => {
      handlers.get(event)?.delete(entry);
    };
  }

  function onReopen(action: () => void): Unlisten {
    const entry = () => action();
    reopenActions.add(entry);
    return () => {
      reopenActions.delete(entry);
    };
  }

  async function panel(request: ChooseRequest): Promise<Chosen> {
    if (request.folder) {
      const options = { directory: true, multiple: false, title: request.title };
      const folder = await invoke<unknown>("plugin:dialog|open", { options });
      return { paths: typeof folder === "string" && folder !== "" ? [folder] : [], refused: [] };
    }
    const paths = await invoke<unknown>("choose_import", { title: request.title, extensions: [...request.extensions] });
    return { paths: Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [], refused: [] };
  }

  const choose = (request: ChooseRequest) => (transport.choose ? transport.choose(request, panel) : panel(request));

  return { invoke, listen, onReopen, choose };
}

/** Global entry that the desktop host calls with evaluate_javascript. */
export const DESKTOP_EVENT_ENTRY = "__chordovaEvent";

export function schemeTransport(target: Window = window): Transport {
  return {
    post(command, body, bytes, keepalive = false) {
      return fetch(`chordova://localhost/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        keepalive,
        headers: { "Content-Type": bytes ? BYTES_TYPE : JSON_TYPE },
        body: body as BodyInit,
      });
    },
    startEvents(deliver) {
      // The host passes the payload as JSON text, so nothing it carries is
      // ever evaluated as script.
      (target as unknown as Record<string, unknown>)[DESKTOP_EVENT_ENTRY] = (event: string, payload: string) => {
        let value: unknown;
        try {
          value = JSON.parse(payload);
        } catch {
          return;
        }
        deliver(event, value);
      };
      return Promise.resolve();
    },
  };
}

export interface SocketLike {
  onopen: (() => void) | null;
  onmessage: ((message: { data: unknown }) => void) | null;
  onclose: (() => void) | null;
}

/** The browser's own file picker; resolves with what was picked, [] when cancelled. */
function pickInBrowser(doc: Document, request: ChooseRequest): Promise<PickedFile[]> {
  return new Promise((resolve) => {
    const input = doc.createElement("input");
    input.type = "file";
    input.hidden = true;
    input.multiple = request.multiple;
    if (request.folder) input.webkitdirectory = true;
    else if (request.extensions.length > 0) input.accept = request.extensions.map((e) => `.${e}`).join(",");
    const done = (files: PickedFile[]) => {
      input.remove();
      resolve(files);
    };
    input.addEventListener("change", () =>
      done([...(input.files ?? [])].map((file) => ({ file, name: file.name, relativePath: file.webkitRelativePath }))),
    );
    input.addEventListener("cancel", () => done([]));
    doc.body.append(input);
    input.click();
  });
}

/** Every file under a dropped folder, with its path from the folder on. */
async function filesUnder(folder: FileSystemDirectoryEntry): Promise<PickedFile[]> {
  const found: PickedFile[] = [];
  const walk = async (entry: FileSystemEntry): Promise<void> => {
    if (entry.isFile) {
      const file = await new Promise<File>((resolve, reject) => (entry as FileSystemFileEntry).file(resolve, reject));
      found.push({ file, name: file.name, relativePath: entry.fullPath.replace(/^\//, "") });
      return;
    }
    const reader = (entry as FileSystemDirectoryEntry).createReader();
    // A reader answers in parts until it answers none.
    for (;;) {
      const part = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
      if (part.length === 0) break;
      for (const child of part) await walk(child);
    }
  };
  await walk(folder);
  return found;
}

let dropExtensions: readonly string[] = [];

/** The files worth sending from a dropped folder (by extension; every file when none are set). */
export function sendDroppedFoldersWith(extensions: readonly string[]): void {
  dropExtensions = [...extensions];
}

/** Sends what was dropped: files each on their own, folders whole. */
async function sendDropped(send: SendFile, files: File[], folders: FileSystemDirectoryEntry[]): Promise<Chosen> {
  const chosen = await uploadFiles(send, files.map((file) => ({ file, name: file.name, relativePath: "" })));
  for (const folder of folders) {
    let part: Chosen;
    try {
      const plan = planFolder(await filesUnder(folder), dropExtensions) ?? { top: folder.name, files: [] };
      part = await uploadFolder(send, plan);
    } catch (error) {
      part = { paths: [], refused: [{ name: folder.name, reason: error instanceof Error ? error.message : String(error) }] };
    }
    chosen.paths.push(...part.paths);
    chosen.refused.push(...part.refused);
  }
  return chosen;
}

/**
 * The window's menu shortcuts that a browser lets a page take, for a page
 * served without the window's menu: Ctrl+O, Ctrl+Shift+O and Ctrl+, (the
 * browser keeps Ctrl+N for itself). They send what the menu items send.
 */
export function pageShortcut(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "metaKey" | "shiftKey">): string | null {
  if (!event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key === "o" || event.key === "O") return event.shiftKey ? "menu-import-exercises" : "menu-import-tabs";
  if (event.key === "," && !event.shiftKey) return "open-settings";
  return null;
}

/** The headless host's answer to a choice when it has no panel to show: the page's own picker serves. */
export const NO_OPEN_PANEL = "the headless host has no open panel";

export function httpTransport(
  origin: { host: string; protocol: string } = location,
  openSocket: (url: string, protocols: string[]) => SocketLike = (url, protocols) =>
    new WebSocket(url, protocols) as unknown as SocketLike,
  retryMs = 1000,
  token: () => string | null = hostToken,
  doc: Document | undefined = typeof document === "undefined" ? undefined : document,
): Transport {
  const send: SendFile = (query, body) =>
    fetch(`/upload?${query}`, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": BYTES_TYPE, ...bearerHeader(token()) },
      body,
    });
  // Whether the host has an open panel (a stand-in one, in tests), known after the first choice.
  let hostPanel = true;
  return {
    async choose(request, panel) {
      if (hostPanel) {
        try {
          return await panel(request);
        } catch (error) {
          if (error !== NO_OPEN_PANEL) throw error;
          hostPanel = false;
        }
      }
      if (!doc) return { paths: [], refused: [] };
      const picked = await pickInBrowser(doc, request);
      if (!request.folder) return uploadFiles(send, picked);
      const plan = planFolder(picked, request.extensions);
      return plan ? uploadFolder(send, plan) : { paths: [], refused: [] };
    },
    watchDrops(deliver, wanted) {
      if (!doc) return;
      const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;
      // Entering and leaving the page's elements nest; the drag is over the page while any is entered.
      let depth = 0;
      doc.addEventListener("dragenter", (event) => {
        if (!carriesFiles(event)) return;
        depth += 1;
        // What is dragged cannot be named before the drop: only that it is files.
        if (depth === 1) deliver("drag-enter", { paths: [], files: true, position: { x: event.clientX, y: event.clientY } });
      });
      doc.addEventListener("dragleave", (event) => {
        if (!carriesFiles(event) || depth === 0) return;
        depth -= 1;
        if (depth === 0) deliver("drag-leave", null);
      });
      // Without this the browser opens a dropped file in place of the page.
      doc.addEventListener("dragover", (event) => {
        if (!carriesFiles(event)) return;
        event.preventDefault();
        if (event.dataTransfer) event.dataTransfer.dropEffect = wanted("drag-drop") ? "copy" : "none";
      });
      doc.addEventListener("drop", (event) => {
        if (!carriesFiles(event) || !event.dataTransfer) return;
        event.preventDefault();
        depth = 0;
        if (!wanted("drag-drop")) return;
        // The dropped items can be read only while the event is handled.
        const files: File[] = [];
        const folders: FileSystemDirectoryEntry[] = [];
        for (const item of [...event.dataTransfer.items]) {
          if (item.kind !== "file") continue;
          const entry = item.webkitGetAsEntry?.();
          if (entry?.isDirectory) folders.push(entry as FileSystemDirectoryEntry);
          else {
            const file = item.getAsFile();
            if (file) files.push(file);
          }
        }
        const position = { x: event.clientX, y: event.clientY };
        void sendDropped(send, files, folders).then(({ paths, refused }) => deliver("drag-drop", { paths, position, refused }));
      });
    },
    post(command, body, bytes, keepalive = false) {
      return fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        keepalive,
        credentials: "same-origin",
        headers: { "Content-Type": bytes ? BYTES_TYPE : JSON_TYPE, ...bearerHeader(token()) },
        body: body as BodyInit,
      });
    },
    startEvents(deliver, reopened) {
      doc?.addEventListener("keydown", (event) => {
        const menu = pageShortcut(event);
        if (!menu) return;
        event.preventDefault();
        deliver(menu, null);
      });
      const scheme = origin.protocol === "https:" ? "wss:" : "ws:";
      const url = `${scheme}//${origin.host}/events`;
      let settle: () => void;
      const first = new Promise<void>((resolve) => (settle = resolve));
      let tries = 0;
      const connect = () => {
        const socket = openSocket(url, socketProtocols(token()));
        const attempt = ++tries;
        socket.onopen = () => {
          if (attempt === 1) settle();
          else reopened();
        };
        socket.onmessage = (message) => {
          if (typeof message.data !== "string") return;
          let record: { event?: unknown; payload?: unknown };
          try {
            record = JSON.parse(message.data);
          } catch {
            return;
          }
          if (typeof record.event === "string") deliver(record.event, record.payload ?? null);
        };
        // The host may restart or drop the page; keep trying quietly.
        socket.onclose = () => {
          settle();
          setTimeout(connect, retryMs);
        };
      };
      connect();
      return first;
    },
  };
}

export function pickTransport(where: { protocol: string; host: string } = location): Transport {
  return where.protocol === "chordova:" ? schemeTransport() : httpTransport(where);
}

let shared: Bridge | undefined;

function bridge(): Bridge {
  return (shared ??= createBridge(pickTransport()));
}

export function invoke<T = unknown>(command: string, args?: unknown): Promise<T> {
  return bridge().invoke<T>(command, args);
}

/** A command sent as the page goes away: the request is kept alive past it. */
export function invokeKeepalive<T = unknown>(command: string, args?: unknown): Promise<T> {
  return bridge().invoke<T>(command, args, { keepalive: true });
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return bridge().listen(event, handler);
}

export function onReopen(action: () => void): Unlisten {
  return bridge().onReopen(action);
}

/** The chooser: the host's open panel inside the desktop window, the browser's file picker elsewhere. */
export function choose(request: ChooseRequest): Promise<Chosen> {
  return bridge().choose(request);
}
