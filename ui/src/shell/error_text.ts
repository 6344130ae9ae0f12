// One text for any value that is shown or logged as an error.

const LIMIT = 2000;

function isErrorObject(value: unknown): value is Error {
  return value instanceof Error;
}

function firstUsefulStackLine(error: Error, head: string): string | undefined {
  const stack = typeof error.stack === "string" ? error.stack : "";
  for (const raw of stack.split("\n")) {
    const line = raw.trim().replace(/^at /, "");
    if (line.includes(":") && line !== head && line !== error.message) return line;
  }
  return undefined;
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    // An object whose conversions throw still needs some text.
    return Object.prototype.toString.call(value);
  }
}

export function errorText(value: unknown): string {
  let text: string;
  if (isErrorObject(value)) {
    const head = `${value.name}: ${value.message}`;
    const line = firstUsefulStackLine(value, head);
    text = line === undefined ? head : `${head} at ${line}`;
  } else if (typeof value === "string") {
    text = value;
  } else {
    let json: string | undefined;
    try {
      json = JSON.stringify(value);
    } catch {
      json = undefined; // cyclic values and BigInts have no JSON form
    }
    text = json === undefined ? plainText(value) : json;
  }
  return text.length > LIMIT ? `${text.slice(0, LIMIT)}…` : text;
}
