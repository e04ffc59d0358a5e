// Stale-answer protection for a settings page: one counter per kind of request (load, save, poll, check, ...).
//
// How a page uses it:
//   const counters = useGenerationCounters<"load" | "save">([sessionToken, canEdit]);
//   const stamp = counters.begin("load");           // voids the older loads
//   const answer = await getSomething(sessionToken);
//   if (!counters.isCurrent(stamp)) return;          // page gone, token or capability changed, or a newer load
// An answer that also depends on another kind staying put takes that kind's stamp without raising it:
//   const load = counters.stamp("load");  ...  if (counters.isCurrent(load, stamp)) apply(answer);
// Every stamp is voided when the page unmounts and when one of the hook's reset values changes; a kind alone is
// voided by `begin` or `raise` of that kind.

import { useEffect, useState } from "react";

export interface GenerationStamp<K extends string = string> {
  readonly kind: K;
  readonly value: number;
  readonly epoch: number;
}

export interface GenerationCounters<K extends string = string> {
  // Raises the kind's counter and hands back the stamp of the new request.
  begin(kind: K): GenerationStamp<K>;
  // The kind's current stamp, without raising it.
  stamp(kind: K): GenerationStamp<K>;
  // Voids the stamps of the kind handed out so far.
  raise(kind: K): void;
  // The kind's counter as it stands (starts at 0).
  value(kind: K): number;
  // True while the counters are open and none of the stamps' kinds has moved since.
  isCurrent(...stamps: ReadonlyArray<GenerationStamp<K>>): boolean;
  // Voids every stamp handed out so far; the counters stay usable.
  voidAll(): void;
  // A closed set answers every stamp as stale, new ones included, until it is opened again.
  close(): void;
  open(): void;
}

export function createGenerationCounters<K extends string = string>(): GenerationCounters<K> {
  const values = new Map<K, number>();
  let epoch = 0;
  let closed = false;
  const value = (kind: K) => values.get(kind) ?? 0;
  const stamp = (kind: K): GenerationStamp<K> => ({ kind, value: value(kind), epoch });
  return {
    begin(kind) {
      values.set(kind, value(kind) + 1);
      return stamp(kind);
    },
    stamp,
    raise(kind) {
      values.set(kind, value(kind) + 1);
    },
    value,
    isCurrent(...stamps) {
      return !closed && stamps.every((one) => one.epoch === epoch && one.value === value(one.kind));
    },
    voidAll() {
      epoch += 1;
    },
    close() {
      closed = true;
      epoch += 1;
    },
    open() {
      closed = false;
    },
  };
}

// The counters of one mounted page. `resetValues` are what voids every request when it changes: the session token
// and the capability result, as a rule. StrictMode's trial unmount voids the first mount's requests and reopens.
export function useGenerationCounters<K extends string = string>(resetValues: readonly unknown[]): GenerationCounters<K> {
  const [counters] = useState(() => createGenerationCounters<K>());
  useEffect(() => {
    counters.open();
    return () => counters.close();
    // The reset values are the dependencies themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [counters, ...resetValues]);
  return counters;
}
