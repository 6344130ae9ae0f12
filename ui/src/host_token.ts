// The headless host's per-run token. The printed address carries it in the
// fragment, which browsers never send to any server; the page keeps it in
// this tab's session storage (per origin, so per port) and takes it out of
// the address bar and the history at once. It goes to the host only as a
// bearer header on commands and as a subprotocol entry on the events socket.

export const TOKEN_KEY = "chordova.token";
export const EVENTS_PROTOCOL = "chordova-events";
export const TOKEN_PROTOCOL_PREFIX = "chordova-token.";

export interface TokenPlace {
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  storage: { getItem(key: string): string | null; setItem(key: string, value: string): void };
}

/** Takes the token from the fragment (and keeps it) or else from storage. */
export function takeToken(place: TokenPlace): string | null {
  const params = new URLSearchParams(place.location.hash.replace(/^#/, ""));
  const fromAddress = params.get("token");
  if (fromAddress) {
    try {
      place.storage.setItem(TOKEN_KEY, fromAddress);
    } catch {
      // Storage refused: the token still serves this page.
    }
    params.delete("token");
    const rest = params.toString();
    const { pathname, search } = place.location;
    place.history.replaceState(null, "", `${pathname}${search}${rest ? `#${rest}` : ""}`);
    return fromAddress;
  }
  try {
    return place.storage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

let current: string | null | undefined;

/** This page's token, taken once; null inside the desktop window. */
export function hostToken(): string | null {
  if (current === undefined) {
    current =
      typeof window === "undefined" || !window.location.protocol.startsWith("http")
        ? null
        : takeToken({ location: window.location, history: window.history, storage: window.sessionStorage });
  }
  return current;
}

export function bearerHeader(token: string | null): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

/** The events socket's subprotocols: the host answers the first. */
export function socketProtocols(token: string | null): string[] {
  return token ? [EVENTS_PROTOCOL, `${TOKEN_PROTOCOL_PREFIX}${token}`] : [EVENTS_PROTOCOL];
}
