// The interface's own error reports: each uncaught error and unhandled
// rejection goes to the core once per run; the core keeps and sends it only
// with consent.
import type { invoke as coreInvoke } from "../../bridge";
import { createErrorMemory, interfaceError, type InterfaceError } from "./reporting";

export const errorMemory = createErrorMemory();

export function reportInterfaceError(invoke: typeof coreInvoke, error: InterfaceError): void {
  if (!errorMemory.take(error)) return;
  invoke("error_report", { error }).catch(() => {});
}

export function reportUncaught(invoke: typeof coreInvoke, event: Pick<ErrorEvent, "error" | "message" | "filename" | "lineno" | "colno">): void {
  const value = event.error ?? event.message;
  reportInterfaceError(invoke, interfaceError("error", value, event));
}

export function reportRejection(invoke: typeof coreInvoke, event: Pick<PromiseRejectionEvent, "reason">): void {
  reportInterfaceError(invoke, interfaceError("unhandledrejection", event.reason));
}
