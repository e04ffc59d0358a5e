// One operator preference kept in the web view's local storage under one key, with listeners told of every change.
// The language, the display unit and the theme are each one of these; so are the two entries of the RF link.
//
// The stored text is read on every `read`, never cached, so code outside a view always sees the choice made last.
// A storage that cannot be read counts as holding nothing; a refused `store` is ignored, and the choice then lasts
// for this page only (the listeners still carry it). `write` is for a value whose caller must learn of the refusal.

import { useEffect, useState } from "react";

export type PreferenceListener<T> = (value: T) => void;

export interface StoredPreferenceOptions<T> {
  key: string;
  // The value for the stored text (null when nothing is stored or storage cannot be read).
  parse: (stored: string | null) => T;
  // The value outside a browser window, where there is no storage.
  outsideWindow: T;
  // Applied to the document on every `store`, after the write and before the listeners.
  apply?: (value: T) => void;
}

export interface StoredPreference<T> {
  read(): T;
  // Makes `value` the preference everywhere at once: storage, `apply`, then every listener in registration order,
  // all before returning.
  store(value: T): void;
  // As `store`, but a storage that refuses the write (or is missing, outside a browser window) throws to the caller,
  // and then nothing is applied and no listener is told: the preference is as it was.
  write(value: T): void;
  // Registers `listener` (once, however often it is added); returns the function that removes it.
  subscribe(listener: PreferenceListener<T>): () => void;
  // The preference of a view: starts from `read`, follows every change made anywhere, and is set with `store`.
  // Safe under StrictMode: the subscription is removed by its own cleanup.
  useValue(): readonly [value: T, store: (value: T) => void];
}

function hasWindow(): boolean {
  return typeof window !== "undefined";
}

export function createStoredPreference<T extends string>(options: StoredPreferenceOptions<T>): StoredPreference<T> {
  const listeners = new Set<PreferenceListener<T>>();

  function read(): T {
    if (!hasWindow()) return options.outsideWindow;
    let stored: string | null;
    try {
      stored = window.localStorage.getItem(options.key);
    } catch {
      stored = null;
    }
    return options.parse(stored);
  }

  function announce(value: T): void {
    options.apply?.(value);
    for (const listener of Array.from(listeners)) listener(value);
  }

  function store(value: T): void {
    if (hasWindow()) {
      try {
        window.localStorage.setItem(options.key, value);
      } catch {
        // The choice holds while this page runs.
      }
    }
    announce(value);
  }

  function write(value: T): void {
    if (!hasWindow()) throw new Error(`no storage for ${options.key} outside a browser window`);
    window.localStorage.setItem(options.key, value);
    announce(value);
  }

  function subscribe(listener: PreferenceListener<T>): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }

  function useValue(): readonly [T, (value: T) => void] {
    const [value, setValue] = useState<T>(read);
    useEffect(() => subscribe(setValue), []);
    return [value, store] as const;
  }

  return { read, store, write, subscribe, useValue };
}
