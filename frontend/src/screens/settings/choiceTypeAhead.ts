// Type-ahead in a list of choices: the characters typed in quick succession form one search text, and focus jumps to
// the first label, in list order and wrapping round, that starts with it (ignoring case).
//
// - A key press less than TYPE_AHEAD_PAUSE_MS after the one before adds to the search text; a longer pause starts a
//   new one.
// - A search text made of one character repeated ("eee") searches for that character alone, from the choice after
//   the focused one, so pressing the same key steps through the labels that start with it.
// - Any other search text of more than one character searches from the focused choice itself, so typing on keeps
//   the focus where it is while the label still matches.
// - When nothing matches, focus stays; the search text is kept, so the next key adds to it.

export const TYPE_AHEAD_PAUSE_MS = 1000;

export interface TypeAheadBuffer {
  readonly text: string;
  // When the last character was typed, in milliseconds on the caller's clock.
  readonly at: number;
}

export interface TypeAheadResult {
  readonly buffer: TypeAheadBuffer;
  // The choice to focus: the match, or `focused` when there is none.
  readonly index: number;
}

export interface TypeAheadModifiers {
  readonly ctrlKey?: boolean;
  readonly altKey?: boolean;
  readonly metaKey?: boolean;
}

// Whether a key press types a search character: one printable character that is not white space, without Ctrl, Alt
// or Meta. Named keys ("ArrowDown", "Enter", "Tab") are longer than one character.
export function isTypeAheadKey(key: string, modifiers: TypeAheadModifiers = {}): boolean {
  if (modifiers.ctrlKey || modifiers.altKey || modifiers.metaKey) return false;
  const characters = [...key];
  return characters.length === 1 && key.trim() !== "";
}

function searchTextOf(text: string): { search: string; single: boolean } {
  const characters = [...text];
  const single = characters.every((character) => character === characters[0]);
  return single ? { search: characters[0] ?? "", single: true } : { search: text, single: false };
}

// The search after `key` (already checked with isTypeAheadKey) is typed at `now` with `focused` the focused choice.
export function typeAhead(
  labels: readonly string[],
  focused: number,
  buffer: TypeAheadBuffer | null,
  key: string,
  now: number,
): TypeAheadResult {
  const joined = buffer !== null && now - buffer.at < TYPE_AHEAD_PAUSE_MS;
  const text = (joined ? buffer.text : "") + key.toLowerCase();
  const next: TypeAheadBuffer = { text, at: now };
  const count = labels.length;
  if (count === 0) return { buffer: next, index: focused };
  const { search, single } = searchTextOf(text);
  const start = single ? focused + 1 : focused;
  for (let step = 0; step < count; step += 1) {
    const index = (((start + step) % count) + count) % count;
    if (labels[index].toLowerCase().startsWith(search)) return { buffer: next, index };
  }
  return { buffer: next, index: focused };
}
