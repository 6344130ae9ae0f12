import { expect, test } from "vitest";
import { placedPath } from "./vector_element";

test.each([
  { name: "a beam turns one way, moved down", d: "M0 0L10 0L10 3L0 3Z", dy: 5, placed: { d: "M0 5L10 5L10 8L0 8Z", turn: 1 } },
  { name: "an arrowhead turns the other way", d: "M5 0L2 4L8 4Z", dy: 0, placed: { d: "M5 0L2 4L8 4Z", turn: -1 } },
  { name: "a tie over and one under turn apart", d: "M0 10Q5 0 10 10Q5 2 0 10Z", dy: 0, placed: { d: "M0 10Q5 0 10 10Q5 2 0 10Z", turn: 1 } },
  { name: "the tie under", d: "M0 10Q5 20 10 10Q5 18 0 10Z", dy: 0, placed: { d: "M0 10Q5 20 10 10Q5 18 0 10Z", turn: -1 } },
  { name: "horizontal moves are not taken", d: "M0 0H10", dy: 1, placed: null },
  { name: "relative lines are not taken", d: "M0 0l10 10", dy: 1, placed: null },
  { name: "an odd count of numbers is not taken", d: "M0 0L10", dy: 1, placed: null },
])("placedPath: $name", ({ d, dy, placed }) => {
  expect(placedPath(d, dy)).toEqual(placed);
});
