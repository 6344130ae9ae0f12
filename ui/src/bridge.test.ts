import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createBridge,
  DESKTOP_EVENT_ENTRY,
  httpTransport,
  NO_OPEN_PANEL,
  pageShortcut,
  pickTransport,
  schemeTransport,
  type SocketLike,
  type Transport,
} from "./bridge";

function answer(status: number, body: string | Uint8Array, type = "application/json"): Response {
  return new Response(status === 204 ? null : (body as BodyInit), { status, headers: { "Content-Type": type } });
}

function fakeTransport(reply: () => Promise<Response>) {
  const sent: { command: string; body: string | Uint8Array; bytes: boolean }[] = [];
  let deliver: ((event: string, payload: unknown) => void) | undefined;
  let reopened: (() => void) | undefined;
  let starts = 0;
  const transport: Transport = {
    post(command, body, bytes) {
      sent.push({ command, body, bytes });
      return reply();
    },
    startEvents(d, r) {
      starts += 1;
      deliver = d;
      reopened = r;
      return Promise.resolve();
    },
  };
  return { transport, sent, emit: (e: string, p: unknown) => deliver!(e, p), reopen: () => reopened!(), starts: () => starts };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("invoke", () => {
  const cases: { name: string; reply: () => Promise<Response>; resolves?: unknown; rejects?: unknown }[] = [
    { name: "JSON answer", reply: async () => answer(200, '"linux"'), resolves: "linux" },
    { name: "empty answer is null", reply: async () => answer(200, ""), resolves: null },
    { name: "object answer", reply: async () => answer(200, '{"a":[1,2]}'), resolves: { a: [1, 2] } },
    {
      name: "bytes answer",
      reply: async () => answer(200, new Uint8Array([0, 255, 7]), "application/octet-stream"),
      resolves: new Uint8Array([0, 255, 7]),
    },
    { name: "error text", reply: async () => answer(400, '"no audio output"'), rejects: "no audio output" },
    {
      name: "error object keeps its fields",
      reply: async () => answer(400, '{"missing":true,"message":"gone"}'),
      rejects: { missing: true, message: "gone" },
    },
    { name: "host refusal", reply: async () => answer(401, '"missing or wrong token"'), rejects: "missing or wrong token" },
    { name: "plain-text refusal", reply: async () => answer(500, "broken", "text/plain"), rejects: "broken" },
    { name: "network failure", reply: async () => Promise.reject(new TypeError("Failed to fetch")), rejects: "Failed to fetch" },
    { name: "unreadable answer", reply: async () => answer(200, "{nope"), rejects: "the answer of cmd could not be read" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { invoke } = createBridge(fakeTransport(c.reply).transport);
      if ("rejects" in c) await expect(invoke("cmd")).rejects.toEqual(c.rejects);
      else await expect(invoke("cmd")).resolves.toEqual(c.resolves);
    });
  }

  it("sends arguments as JSON and bytes as they are", async () => {
    const fake = fakeTransport(async () => answer(200, "null"));
    const { invoke } = createBridge(fake.transport);
    await invoke("platform");
    await invoke("library_edit_tab", { id: "x", title: "T" });
    await invoke("tab_text_encoding", new Uint8Array([0xe9, 0x0a]));
    await invoke("tab_text_encoding", new Uint8Array([1, 2]).buffer);
    expect(fake.sent).toEqual([
      { command: "platform", body: "{}", bytes: false },
      { command: "library_edit_tab", body: '{"id":"x","title":"T"}', bytes: false },
      { command: "tab_text_encoding", body: new Uint8Array([0xe9, 0x0a]), bytes: true },
      { command: "tab_text_encoding", body: new Uint8Array([1, 2]), bytes: true },
    ]);
  });
});

describe("listen", () => {
  it("delivers to the event's handlers until unlistened", async () => {
    const fake = fakeTransport(async () => answer(200, "null"));
    const { listen } = createBridge(fake.transport);
    const seen: unknown[] = [];
    const stopA = await listen("audio-output", (p) => seen.push(["a", p]));
    await listen("audio-output", (p) => seen.push(["b", p]));
    await listen("library-changed", (p) => seen.push(["lib", p]));
    fake.emit("audio-output", { chosen: null });
    stopA();
    stopA();
    fake.emit("audio-output", 2);
    fake.emit("unknown-event", 3);
    expect(seen).toEqual([["a", { chosen: null }], ["b", { chosen: null }], ["b", 2]]);
    expect(fake.starts()).toBe(1);
  });

  it("keeps two subscriptions of one function apart", async () => {
    const fake = fakeTransport(async () => answer(200, "null"));
    const { listen } = createBridge(fake.transport);
    const handler = vi.fn();
    const stop = await listen("x", handler);
    await listen("x", handler);
    stop();
    fake.emit("x", 1);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("a failing handler does not stop the others", async () => {
    const fake = fakeTransport(async () => answer(200, "null"));
    const { listen } = createBridge(fake.transport);
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    await listen("x", () => {
      throw new Error("boom");
    });
    await listen("x", after);
    fake.emit("x", 1);
    expect(after).toHaveBeenCalledWith(1);
    quiet.mockRestore();
  });
});

describe("desktop transport", () => {
  it("posts to the chordova scheme and takes events from the global entry", async () => {
    const fetchMock = vi.fn(async () => answer(200, '"linux"'));
    vi.stubGlobal("fetch", fetchMock);
    const win = {} as Record<string, unknown>;
    const { invoke, listen } = createBridge(schemeTransport(win as unknown as Window));
    await expect(invoke("plugin:log|log", { level: 3 })).resolves.toBe("linux");
    expect(fetchMock).toHaveBeenCalledWith("chordova://localhost/ipc/plugin%3Alog%7Clog", expect.objectContaining({ method: "POST", body: '{"level":3}' }));

    const seen: unknown[] = [];
    await listen("audio-output", (p) => seen.push(p));
    const entry = win[DESKTOP_EVENT_ENTRY] as (e: string, p: string) => void;
    entry("audio-output", '{"inUse":"pulse:a"}');
    entry("audio-output", "not json");
    entry("audio-output", "null");
    expect(seen).toEqual([{ inUse: "pulse:a" }, null]);
  });
});

describe("browser transport", () => {
  class FakeSocket implements SocketLike {
    onopen: (() => void) | null = null;
    onmessage: ((m: { data: unknown }) => void) | null = null;
    onclose: (() => void) | null = null;
    constructor(public url: string) {}
  }

  it("reads event records from the socket and reconnects when it closes", async () => {
    vi.useFakeTimers();
    const sockets: FakeSocket[] = [];
    const offered: string[][] = [];
    const transport = httpTransport({ host: "127.0.0.1:4321", protocol: "http:" }, (url, protocols) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      offered.push(protocols);
      return s;
    }, 500, () => "t0k");
    const { listen } = createBridge(transport);
    const seen: unknown[] = [];
    const listening = listen("beats-kit", (p) => seen.push(p));
    sockets[0].onopen!();
    await listening;
    expect(sockets.map((s) => s.url)).toEqual(["ws://127.0.0.1:4321/events"]);
    sockets[0].onmessage!({ data: '{"event":"beats-kit","payload":{"id":"k"}}' });
    sockets[0].onmessage!({ data: '{"event":"beats-kit"}' });
    sockets[0].onmessage!({ data: "garbage" });
    sockets[0].onmessage!({ data: '{"payload":1}' });
    sockets[0].onclose!();
    vi.advanceTimersByTime(499);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    sockets[1].onmessage!({ data: '{"event":"beats-kit","payload":2}' });
    expect(seen).toEqual([{ id: "k" }, null, 2]);
    expect(offered).toEqual([["chordova-events", "chordova-token.t0k"], ["chordova-events", "chordova-token.t0k"]]);
  });

  it("a page without the window's menu sends the menu's file and settings shortcuts itself", async () => {
    const doc = new EventTarget() as unknown as Document;
    const sockets: FakeSocket[] = [];
    const transport = httpTransport({ host: "127.0.0.1:4321", protocol: "http:" }, (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    }, 500, () => "t", doc);
    const { listen } = createBridge(transport);
    const seen: string[] = [];
    const listening = Promise.all(["menu-import-tabs", "menu-import-exercises", "open-settings"].map((e) => listen(e, () => seen.push(e))));
    sockets[0].onopen!();
    await listening;
    const press = (keys: { key: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean }) => {
      const event = Object.assign(new Event("keydown", { cancelable: true }), { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...keys });
      doc.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect([press({ key: "o", ctrlKey: true }), press({ key: "O", ctrlKey: true, shiftKey: true }), press({ key: ",", ctrlKey: true })]).toEqual([true, true, true]);
    expect([press({ key: "o" }), press({ key: "o", ctrlKey: true, altKey: true }), press({ key: "n", ctrlKey: true })]).toEqual([false, false, false]);
    expect(seen).toEqual(["menu-import-tabs", "menu-import-exercises", "open-settings"]);
    expect(pageShortcut({ key: ",", ctrlKey: true, shiftKey: true, altKey: false, metaKey: false })).toBeNull();
  });

  it("listen resolves once the socket is open; a reopening catches up", async () => {
    vi.useFakeTimers();
    const sockets: FakeSocket[] = [];
    const transport = httpTransport({ host: "127.0.0.1:4321", protocol: "http:" }, (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    }, 100);
    const bridge = createBridge(transport);
    let reopenings = 0;
    bridge.onReopen(() => reopenings++);
    let resolved = false;
    const listening = bridge.listen("library-changed", () => {}).then(() => (resolved = true));
    await Promise.resolve();
    expect(resolved).toBe(false);
    sockets[0].onopen!();
    await listening;
    expect([resolved, reopenings]).toEqual([true, 0]);
    sockets[0].onclose!();
    vi.advanceTimersByTime(100);
    sockets[1].onopen!();
    expect(reopenings).toBe(1);
  });

  it("a first socket that fails does not hold the start; its later opening catches up", async () => {
    vi.useFakeTimers();
    const sockets: FakeSocket[] = [];
    const bridge = createBridge(
      httpTransport({ host: "127.0.0.1:4321", protocol: "http:" }, (url) => {
        const s = new FakeSocket(url);
        sockets.push(s);
        return s;
      }, 100),
    );
    let reopenings = 0;
    bridge.onReopen(() => reopenings++);
    const listening = bridge.listen("x", () => {});
    sockets[0].onclose!();
    await listening;
    vi.advanceTimersByTime(100);
    sockets[1].onopen!();
    expect(reopenings).toBe(1);
  });

  it("posts to the page's own origin with the token as a bearer header", async () => {
    const fetchMock = vi.fn(async () => answer(200, "null"));
    vi.stubGlobal("fetch", fetchMock);
    const transport = httpTransport({ protocol: "http:", host: "127.0.0.1:1" }, undefined, 1000, () => "t0k");
    await createBridge(transport).invoke("features");
    expect(fetchMock).toHaveBeenCalledWith("/ipc/features", expect.objectContaining({
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer t0k" },
    }));
  });

  /** A document whose file inputs are "picked" with `files` as soon as they are clicked. */
  function pickingDocument(files: File[]) {
    const inputs: Record<string, unknown>[] = [];
    const doc = {
      createElement() {
        const listeners = new Map<string, () => void>();
        const input = {
          files,
          addEventListener: (type: string, listener: () => void) => listeners.set(type, listener),
          remove() {},
          click: () => listeners.get("change")?.(),
        };
        inputs.push(input);
        return input;
      },
      body: { append() {} },
    };
    return { doc: doc as unknown as Document, inputs };
  }

  it("chooses in the host's panel where it has one, else in the page's picker from then on", async () => {
    const request = { title: "Import Tabs", extensions: ["gp5", "gp"], multiple: true };
    const sent: string[] = [];
    let panel: () => Response = () => answer(400, JSON.stringify(NO_OPEN_PANEL));
    vi.stubGlobal("fetch", async (url: string) => {
      sent.push(url);
      if (url.startsWith("/upload?")) return answer(200, JSON.stringify({ path: "/up/b/Song.gp5", batch: "b", root: "/up/b" }));
      return panel();
    });
    const picking = pickingDocument([new File(["x"], "Song.gp5")]);
    const withoutPanel = createBridge(httpTransport({ protocol: "http:", host: "127.0.0.1:1" }, undefined, 1000, () => "t", picking.doc));
    expect(await withoutPanel.choose(request)).toEqual({ paths: ["/up/b/Song.gp5"], refused: [] });
    expect(await withoutPanel.choose(request)).toEqual({ paths: ["/up/b/Song.gp5"], refused: [] });
    expect(sent).toEqual(["/ipc/choose_import", "/upload?name=Song.gp5", "/upload?name=Song.gp5"]);
    expect(picking.inputs[0]).toMatchObject({ type: "file", multiple: true, accept: ".gp5,.gp" });

    // A panel that answers is used as it is; its failures are told, not covered by the picker.
    const other = pickingDocument([]);
    const withPanel = createBridge(httpTransport({ protocol: "http:", host: "127.0.0.1:1" }, undefined, 1000, () => "t", other.doc));
    panel = () => answer(200, '["/music/a.gp5"]');
    expect(await withPanel.choose(request)).toEqual({ paths: ["/music/a.gp5"], refused: [] });
    panel = () => answer(400, '"the panel broke"');
    await expect(withPanel.choose(request)).rejects.toBe("the panel broke");
    expect(other.inputs).toEqual([]);
  });

  it("the chordova: origin picks the scheme transport", async () => {
    const fetchMock = vi.fn(async () => answer(200, "null"));
    vi.stubGlobal("fetch", fetchMock);
    vi.stubGlobal("window", {});
    await createBridge(pickTransport({ protocol: "chordova:", host: "localhost" })).invoke("features");
    expect(fetchMock).toHaveBeenCalledWith("chordova://localhost/ipc/features", expect.anything());
  });
});
