// How well a search query matches a name: lower is better, null is no match.
// Tiers: 0 the name starts with the query, 1 the query's letters start the
// name's words in order, 2 the name contains the query, 3 the letters occur in
// order; within a tier the shorter name wins.

const WORD = /[\p{L}\p{N}]/u;

interface Prepared {
  lower: string;
  chars: string[];
  word: boolean[];
}

const prepared = new Map<string, Prepared>();

// Texts repeat on every keystroke: their lower-case forms and word flags are kept.
function prepare(text: string): Prepared {
  let found = prepared.get(text);
  if (found === undefined) {
    if (prepared.size > 50_000) prepared.clear();
    const lower = text.toLowerCase();
    const chars = [...lower];
    found = { lower, chars, word: chars.map((c) => WORD.test(c)) };
    prepared.set(text, found);
  }
  return found;
}

export interface Query {
  /** Trimmed and lower-cased. */
  text: string;
  /** Without white space, as code points. */
  letters: string[];
}

export function parseQuery(query: string): Query | null {
  const text = query.trim().toLowerCase();
  if (text === "") return null;
  return { text, letters: [...text.replace(/\s+/gu, "")] };
}

/** The query's letters matched in order, each at a word start or further on in the word of the one before. */
export function matchesWordStarts(letters: readonly string[], name: string): boolean {
  const { chars: text, word } = prepare(name);
  const n = letters.length;
  const m = text.length;
  // 0 unknown, 1 matches, 2 does not; per letter, text position and word flag.
  const memo = new Uint8Array((n + 1) * (m + 1) * 2);
  const at = (p: number, t: number, inWord: boolean) => (p * (m + 1) + t) * 2 + (inWord ? 1 : 0);
  const search = (p: number, t: number, inWord: boolean): boolean => {
    if (p === n) return true;
    if (t === m || m - t < n - p) return false;
    const slot = at(p, t, inWord);
    if (memo[slot] !== 0) return memo[slot] === 1;
    let found: boolean;
    if (!word[t]) {
      found = search(p, t + 1, false);
    } else {
      const start = t === 0 || !word[t - 1];
      found = (text[t] === letters[p] && (start || inWord) && search(p + 1, t + 1, true)) || search(p, t + 1, inWord);
    }
    memo[slot] = found ? 1 : 2;
    return found;
  };
  return search(0, 0, false);
}

function inOrder(letters: readonly string[], text: string): boolean {
  let from = 0;
  for (const letter of letters) {
    const found = text.indexOf(letter, from);
    if (found < 0) return false;
    from = found + letter.length;
  }
  return true;
}

export function rankText(query: Query, text: string): number | null {
  const r = prepare(text).lower;
  let tier: number;
  if (r.startsWith(query.text)) tier = 0;
  else if (matchesWordStarts(query.letters, text)) tier = 1;
  else if (r.includes(query.text)) tier = 2;
  else if (inOrder(query.letters, r)) tier = 3;
  else return null;
  return tier * 1000 + r.length;
}

/** The best rank over several texts of one item. */
export function nameRank(query: string | Query | null, ...texts: string[]): number | null {
  const q = typeof query === "string" ? parseQuery(query) : query;
  if (q === null) return null;
  let best: number | null = null;
  for (const text of texts) {
    const rank = rankText(q, text);
    if (rank !== null && (best === null || rank < best)) best = rank;
  }
  return best;
}

/** The items with a rank, best first; ties keep their order. */
export function rankItems<T>(query: string, items: readonly T[], texts: (item: T) => string[]): T[] {
  const q = parseQuery(query);
  if (q === null) return [...items];
  const ranked: { item: T; rank: number }[] = [];
  for (const item of items) {
    const rank = nameRank(q, ...texts(item));
    if (rank !== null) ranked.push({ item, rank });
  }
  ranked.sort((a, b) => a.rank - b.rank);
  return ranked.map((entry) => entry.item);
}
