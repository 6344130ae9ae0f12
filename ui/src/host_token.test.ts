import { describe, expect, it } from "vitest";
import { bearerHeader, socketProtocols, takeToken, TOKEN_KEY, type TokenPlace } from "./host_token";

// One browser tab: its address and its own session storage.
function tab(address: string, storage = new Map<string, string>()) {
  const url = new URL(address);
  const place: TokenPlace = {
    location: { hash: url.hash, pathname: url.pathname, search: url.search },
    history: {
      replaceState(_data, _unused, next) {
        const moved = new URL(next ?? "", url);
        url.hash = moved.hash;
        url.pathname = moved.pathname;
        url.search = moved.search;
        place.location = { hash: url.hash, pathname: url.pathname, search: url.search };
      },
    },
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
    },
  };
  return { place, storage, address: () => url.href };
}

describe("host token", () => {
  it("moves from the fragment into session storage and leaves the address bar", () => {
    const first = tab("http://127.0.0.1:4000/#token=abc");
    expect(takeToken(first.place)).toBe("abc");
    expect(first.storage.get(TOKEN_KEY)).toBe("abc");
    expect(first.address()).toBe("http://127.0.0.1:4000/");
  });

  it("survives a reload from session storage", () => {
    const first = tab("http://127.0.0.1:4000/#token=abc");
    takeToken(first.place);
    const reloaded = tab(first.address(), first.storage);
    expect(takeToken(reloaded.place)).toBe("abc");
    expect(reloaded.address()).toBe("http://127.0.0.1:4000/");
  });

  it("a second tab opened from the printed address has its own copy; one without it has none", () => {
    const first = tab("http://127.0.0.1:4000/#token=abc");
    takeToken(first.place);
    const second = tab("http://127.0.0.1:4000/#token=abc");
    expect(takeToken(second.place)).toBe("abc");
    expect(second.storage.get(TOKEN_KEY)).toBe("abc");
    const bare = tab("http://127.0.0.1:4000/");
    expect(takeToken(bare.place)).toBeNull();
  });

  it("a newer token in the address replaces the stored one and keeps the rest of the address", () => {
    const storage = new Map([[TOKEN_KEY, "old"]]);
    const next = tab("http://127.0.0.1:4001/library?x=1#a=1&token=new", storage);
    expect(takeToken(next.place)).toBe("new");
    expect(storage.get(TOKEN_KEY)).toBe("new");
    expect(next.address()).toBe("http://127.0.0.1:4001/library?x=1#a=1");
  });

  it("works for the page when storage refuses", () => {
    const refusing = tab("http://127.0.0.1:4000/#token=abc");
    refusing.place.storage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(takeToken(refusing.place)).toBe("abc");
    expect(refusing.address()).toBe("http://127.0.0.1:4000/");
    expect(takeToken(refusing.place)).toBeNull();
  });

  it("goes out as a bearer header and a subprotocol entry, or not at all", () => {
    expect(bearerHeader("abc")).toEqual({ Authorization: "Bearer abc" });
    expect(bearerHeader(null)).toEqual({});
    expect(socketProtocols("abc")).toEqual(["chordova-events", "chordova-token.abc"]);
    expect(socketProtocols(null)).toEqual(["chordova-events"]);
  });
});
