import { describe, expect, it } from "vitest";
import { guardedNavigate, registerLeaveGuard } from "./shell_state";

describe("leave guard", () => {
  it("asks the one registered guard; removing a replaced guard does nothing", () => {
    const asked: string[] = [];
    let went = 0;
    const go = () => went++;
    const first = registerLeaveGuard((next) => asked.push(`first ${next.destination}`));
    const removeSecond = registerLeaveGuard((next, goOn) => {
      asked.push(`second ${next.destination}`);
      goOn();
    });
    guardedNavigate({ destination: "tabs", rest: [] }, go);
    first(); // replaced already: the second stays
    guardedNavigate({ destination: "chords", rest: [] }, go);
    removeSecond();
    guardedNavigate({ destination: "today", rest: [] }, go);
    expect(asked).toEqual(["second tabs", "second chords"]);
    expect(went).toBe(3);
  });
});
