// The page's nonce, so that the style elements the widget kit adds pass the
// security policy like the shell's own.
import { setNonce } from "get-nonce";

let nonce: string | undefined;

export function adoptPageNonce(doc: Document = document): void {
  nonce = doc.querySelector<HTMLScriptElement>("script[nonce]")?.nonce || undefined;
  if (nonce) setNonce(nonce);
}

export const styleNonce = () => nonce;
