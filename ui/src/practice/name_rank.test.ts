import { describe, expect, it } from "vitest";
import { matchesWordStarts, nameRank, parseQuery, rankItems } from "./name_rank";

describe("name rank", () => {
  it.each([
    ["gp", "GP Basics", 0 * 1000 + 9],
    ["gp", "Guitar Practice", 1000 + 15],
    ["gp", "Big Loop", 3000 + 8],
    ["gp", "Guitar", null],
    ["  GP  ", "gp basics", 9],
    ["oop", "Big Loop", 2000 + 8],
    ["g p", "Guitar Practice", 1000 + 15],
    ["ép", "Étude Pour", 1000 + 10],
    ["a2", "Arpeggio 2nd", 1000 + 12],
    ["", "Anything", null],
    ["   ", "Anything", null],
  ])("%j in %j ranks %j", (query, text, rank) => {
    expect(nameRank(query, text)).toBe(rank);
  });

  it("takes the best of several texts", () => {
    expect(nameRank("beat", "Song", "Beatles")).toBe(7);
    expect(nameRank("zz", "Song", "Beatles")).toBeNull();
  });

  it.each([
    // a letter later in the same word as the one before
    ["gpr", "guitar practice", true],
    // a non-word character ends the word: "r" must start a word again
    ["gir", "gi-rl", true],
    ["gix", "gi-rl x", true],
    ["gir", "gi-tar", false],
    // the first matching start may be the wrong one: every match is tried
    ["bab", "ba bab", true],
  ])("word starts: %j in %j is %j", (query, text, found) => {
    expect(matchesWordStarts(parseQuery(query)!.letters, text)).toBe(found);
  });

  it("lists hits by rank, shorter first within a tier, ties in their order", () => {
    const names = ["Big Loop", "Guitar", "Guitar Practice", "GP Basics", "GP Basic", "gp basic"];
    expect(rankItems("gp", names, (n) => [n])).toEqual(["GP Basic", "gp basic", "GP Basics", "Guitar Practice", "Big Loop"]);
    expect(rankItems(" ", names, (n) => [n])).toEqual(names);
  });
});
