import { describe, expect, it } from "vitest";
import { errorText } from "./error_text";

function errorWith(name: string, message: string, stack: string | undefined): Error {
  const error = new Error(message);
  error.name = name;
  error.stack = stack;
  return error;
}

const cyclic: Record<string, unknown> = { a: 1 };
cyclic.self = cyclic;

describe("errorText", () => {
  const cases: { name: string; value: unknown; text: string }[] = [
    { name: "a text stays as it is", value: "no audio output", text: "no audio output" },
    { name: "an object is its JSON", value: { missing: true, message: "gone" }, text: '{"missing":true,"message":"gone"}' },
    { name: "null", value: null, text: "null" },
    { name: "undefined has no JSON form", value: undefined, text: "undefined" },
    { name: "a cyclic value is plain text", value: cyclic, text: "[object Object]" },
    { name: "a BigInt is plain text", value: 12n, text: "12" },
    {
      name: "an error takes its first stack line with a place",
      value: errorWith("TypeError", "x is null", "TypeError: x is null\n    at draw (app.js:10:4)\n    at run (app.js:2:1)"),
      text: "TypeError: x is null at draw (app.js:10:4)",
    },
    {
      name: "the stack line that repeats the message is passed by",
      value: errorWith("Error", "a: b", "a: b\nrender@index.js:3:9"),
      text: "Error: a: b at render@index.js:3:9",
    },
    { name: "an error without a usable stack line", value: errorWith("Error", "boom", "Error: boom\nnowhere"), text: "Error: boom" },
    { name: "an error without a stack", value: errorWith("RangeError", "far", undefined), text: "RangeError: far" },
    { name: "2001 characters are cut to 2000 and …", value: "x".repeat(2001), text: "x".repeat(2000) + "…" },
    { name: "2000 characters stay", value: "y".repeat(2000), text: "y".repeat(2000) },
  ];
  for (const c of cases) it(c.name, () => expect(errorText(c.value)).toBe(c.text));

  it("a long error message is cut as well", () => {
    const text = errorText(errorWith("Error", "m".repeat(2001), undefined));
    expect(text).toHaveLength(2001);
    expect(text.endsWith("m…")).toBe(true);
  });
});
