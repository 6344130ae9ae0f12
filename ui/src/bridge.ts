// The interface's one way to the core: named commands (`invoke`) and named
// events (`listen`). The transport follows the page's origin: inside the
// desktop window the page is served from chordova://, in a browser from the
// headless host's http:// server.

import { bearerHeader, hostToken, socketProtocols } from "./host_token";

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
}

export interface Bridge {
  /** `keepalive`: the request outlives the page that sends it (small bodies only). */
  invoke<T = unknown>(command: string, args?: unknown, options?: { keepalive?: boolean }): Promise<T>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  /** Runs `action` after every reopening of the event channel. */
  onReopen(action: () => void): Unlisten;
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
    started ??= transport.startEvents(deliver, reopened);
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

  return { invoke, listen, onReopen };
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

export function httpTransport(
  origin: { host: string; protocol: string } = location,
  openSocket: (url: string, protocols: string[]) => SocketLike = (url, protocols) =>
    new WebSocket(url, protocols) as unknown as SocketLike,
  retryMs = 1000,
  token: () => string | null = hostToken,
): Transport {
  return {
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
