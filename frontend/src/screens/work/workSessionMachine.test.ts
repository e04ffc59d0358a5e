import { describe, expect, it } from "vitest";
import {
  initialWorkSession,
  transition,
  type WorkPhase,
  type WorkSessionEffect,
  type WorkSessionEvent,
  type WorkSessionState,
} from "./workSessionMachine";

// Sessions of run 2 (run 1 is an older one whose answers may still arrive).
const S = {
  idle: { phase: "idle", run: 1, pending: 0, linkUp: true },
  idleDown: { phase: "idle", run: 1, pending: 0, linkUp: false },
  idlePending: { phase: "idle", run: 1, pending: 1, linkUp: true },
  starting: { phase: "starting", run: 2, pending: 0, linkUp: true },
  startingDown: { phase: "starting", run: 2, pending: 0, linkUp: false },
  startingPending: { phase: "starting", run: 2, pending: 1, linkUp: true },
  working: { phase: "working", run: 2, pending: 0, linkUp: true },
  capturing: { phase: "capturing", run: 2, pending: 2, linkUp: true },
  capturingLast: { phase: "capturing", run: 2, pending: 1, linkUp: true },
  stopping: { phase: "stopping", run: 2, pending: 0, linkUp: true },
  stoppingPending: { phase: "stopping", run: 2, pending: 1, linkUp: true },
  failed: { phase: "failed", run: 2, pending: 0, linkUp: true },
  failedDown: { phase: "failed", run: 2, pending: 0, linkUp: false },
  disconnected: { phase: "disconnected", run: 2, pending: 0, linkUp: false },
  disconnectedPending: { phase: "disconnected", run: 2, pending: 1, linkUp: false },
} satisfies Record<string, WorkSessionState>;

const E = {
  begin: { type: "begin" },
  started: { type: "started", run: 2 },
  staleStarted: { type: "started", run: 1 },
  startFailed: { type: "startFailed", run: 2, error: "refused" },
  staleStartFailed: { type: "startFailed", run: 1, error: "refused" },
  end: { type: "end" },
  ended: { type: "ended", run: 2 },
  staleEnded: { type: "ended", run: 1 },
  captureQueued: { type: "captureQueued" },
  captureSettled: { type: "captureSettled" },
  linkDown: { type: "linkDown" },
  linkUp: { type: "linkUp" },
} satisfies Record<string, WorkSessionEvent>;

type Row = [from: keyof typeof S, event: keyof typeof E, to: Partial<WorkSessionState> | "refused", effects?: WorkSessionEffect[]];

const START_2 = { kind: "startWork", run: 2, fresh: true } as const;
const START_3 = { kind: "startWork", run: 3, fresh: true } as const;
// The session's work started again (its next step): a start of its own, on the same session.
const AGAIN_3 = { kind: "startWork", run: 3, fresh: false } as const;
const STOP_2 = { kind: "stopWork", run: 2 } as const;
const SEND = { kind: "sendCapture" } as const;
const DROP = { kind: "dropCycle" } as const;
const STARTED = { kind: "workStarted" } as const;
const FAILED = { kind: "reportStartFailure", error: "refused" } as const;

const ROWS: Row[] = [
  // idle: nothing runs; a begin starts the next run.
  ["idle", "begin", { phase: "starting", run: 2 }, [START_2]],
  ["idle", "started", "refused"],
  ["idle", "staleStarted", "refused"],
  ["idle", "startFailed", "refused"],
  ["idle", "end", "refused"],
  ["idle", "ended", "refused"],
  ["idle", "staleEnded", "refused"],
  ["idle", "captureQueued", { pending: 1 }, [SEND]],
  ["idle", "captureSettled", "refused"],
  ["idlePending", "captureSettled", { pending: 0 }],
  ["idle", "linkDown", { linkUp: false }, [DROP]],
  ["idle", "linkUp", "refused"],
  ["idleDown", "linkUp", { linkUp: true }],
  ["idleDown", "linkDown", "refused"],
  ["idleDown", "begin", { phase: "starting", run: 2 }, [START_2]],

  // starting: only the answer of this run's start moves it on; one started again makes the older answer stale.
  ["starting", "begin", { phase: "starting", run: 3 }, [AGAIN_3]],
  ["starting", "started", { phase: "working" }, [STARTED]],
  ["starting", "staleStarted", "refused"],
  ["starting", "startFailed", { phase: "failed" }, [FAILED]],
  ["starting", "staleStartFailed", "refused"],
  ["starting", "end", { phase: "stopping" }, [STOP_2]],
  ["starting", "ended", "refused"],
  ["starting", "staleEnded", "refused"],
  ["starting", "captureQueued", { pending: 1 }, [SEND]],
  ["starting", "captureSettled", "refused"],
  ["startingPending", "captureSettled", { pending: 0 }],
  ["startingPending", "started", { phase: "capturing" }, [STARTED]],
  ["starting", "linkDown", { linkUp: false }, [DROP]],
  ["starting", "linkUp", "refused"],
  ["startingDown", "started", { phase: "disconnected" }, [STARTED]],
  ["startingDown", "startFailed", { phase: "failed" }, [FAILED]],
  ["startingDown", "linkUp", { linkUp: true }],

  // working
  ["working", "begin", { phase: "starting", run: 3 }, [AGAIN_3]],
  ["working", "started", "refused"],
  ["working", "startFailed", "refused"],
  ["working", "end", { phase: "stopping" }, [STOP_2]],
  ["working", "ended", "refused"],
  ["working", "captureQueued", { phase: "capturing", pending: 1 }, [SEND]],
  ["working", "captureSettled", "refused"],
  ["working", "linkDown", { phase: "disconnected", linkUp: false }, [DROP]],
  ["working", "linkUp", "refused"],

  // capturing: back to working once the last capture settled.
  ["capturing", "begin", { phase: "starting", run: 3 }, [AGAIN_3]],
  ["capturing", "started", "refused"],
  ["capturing", "startFailed", "refused"],
  ["capturing", "end", { phase: "stopping" }, [STOP_2]],
  ["capturing", "ended", "refused"],
  ["capturing", "captureQueued", { pending: 3 }, [SEND]],
  ["capturing", "captureSettled", { pending: 1 }],
  ["capturingLast", "captureSettled", { phase: "working", pending: 0 }],
  ["capturing", "linkDown", { phase: "disconnected", linkUp: false }, [DROP]],
  ["capturing", "linkUp", "refused"],

  // stopping: the stop of this run ends it; a begin starts the next run while the old stop goes on.
  ["stopping", "begin", { phase: "starting", run: 3 }, [START_3]],
  ["stopping", "started", "refused"],
  ["stopping", "startFailed", "refused"],
  ["stopping", "end", "refused"],
  ["stopping", "ended", { phase: "idle" }],
  ["stopping", "staleEnded", "refused"],
  ["stopping", "captureQueued", { pending: 1 }, [SEND]],
  ["stopping", "captureSettled", "refused"],
  ["stoppingPending", "captureSettled", { pending: 0 }],
  ["stopping", "linkDown", { linkUp: false }, [DROP]],
  ["stopping", "linkUp", "refused"],

  // failed: the run stays until the page ends it or starts it again.
  ["failed", "begin", { phase: "starting", run: 3 }, [AGAIN_3]],
  ["failed", "started", "refused"],
  ["failed", "startFailed", "refused"],
  ["failed", "end", { phase: "stopping" }, [STOP_2]],
  ["failed", "ended", "refused"],
  ["failed", "captureQueued", { pending: 1 }, [SEND]],
  ["failed", "captureSettled", "refused"],
  ["failed", "linkDown", { linkUp: false }, [DROP]],
  ["failed", "linkUp", "refused"],
  ["failedDown", "linkUp", { linkUp: true }],

  // disconnected: the link's return goes back to working, or capturing while captures are on their way.
  ["disconnected", "begin", { phase: "starting", run: 3 }, [AGAIN_3]],
  ["disconnected", "started", "refused"],
  ["disconnected", "startFailed", "refused"],
  ["disconnected", "end", { phase: "stopping" }, [STOP_2]],
  ["disconnected", "ended", "refused"],
  ["disconnected", "captureQueued", { pending: 1 }, [SEND]],
  ["disconnected", "captureSettled", "refused"],
  ["disconnectedPending", "captureSettled", { pending: 0 }],
  ["disconnected", "linkDown", "refused"],
  ["disconnected", "linkUp", { phase: "working", linkUp: true }],
  ["disconnectedPending", "linkUp", { phase: "capturing", linkUp: true }],
];

describe("the work session's transitions", () => {
  it.each(ROWS)("%s + %s", (from, event, to, effects = []) => {
    const before = S[from];
    const frozen = structuredClone(before);
    const result = transition(before, E[event]);
    if (to === "refused") {
      expect(result).toEqual({ state: frozen, effects: [], accepted: false });
    } else {
      expect(result).toEqual({ state: { ...frozen, ...to }, effects, accepted: true });
    }
    expect(before).toEqual(frozen);
  });

  it("has a row for every phase and every kind of event", () => {
    const phases: WorkPhase[] = ["idle", "starting", "working", "capturing", "stopping", "failed", "disconnected"];
    const covered = new Set(ROWS.map(([from, event]) => `${S[from].phase}|${E[event].type}`));
    const kinds = new Set(Object.values(E).map((event) => event.type));
    const missing = phases.flatMap((phase) => [...kinds].map((kind) => `${phase}|${kind}`)).filter((pair) => !covered.has(pair));
    expect(missing).toEqual([]);
  });
});

describe("a work session's life", () => {
  const run = (state: WorkSessionState, events: WorkSessionEvent[]) =>
    events.reduce((current, event) => transition(current, event).state, state);

  it("under StrictMode's begin, end, begin: the first run's late answers change nothing", () => {
    const state = run(initialWorkSession(true), [
      { type: "begin" },
      { type: "end" },
      { type: "begin" },
      { type: "startFailed", run: 1, error: "aborted" },
      { type: "ended", run: 1 },
      { type: "started", run: 2 },
    ]);
    expect(state).toEqual({ phase: "working", run: 2, pending: 0, linkUp: true });
  });

  it("work started again for the next step: the older start's late failure shows nothing, the new one's answer counts", () => {
    const steps = [
      { type: "begin" },
      { type: "started", run: 1 },
      { type: "begin" },
      { type: "startFailed", run: 1, error: "late" },
      { type: "started", run: 2 },
    ] satisfies WorkSessionEvent[];
    let state = initialWorkSession(true);
    const effects: WorkSessionEffect[] = [];
    for (const event of steps) {
      const next = transition(state, event);
      state = next.state;
      effects.push(...next.effects);
    }
    expect(state).toEqual({ phase: "working", run: 2, pending: 0, linkUp: true });
    expect(effects).toEqual([
      { kind: "startWork", run: 1, fresh: true },
      { kind: "workStarted" },
      { kind: "startWork", run: 2, fresh: false },
      { kind: "workStarted" },
    ]);
  });

  it("a link lost and back while captures are on their way ends working once they settled", () => {
    const state = run(initialWorkSession(true), [
      { type: "begin" },
      { type: "started", run: 1 },
      { type: "captureQueued" },
      { type: "linkDown" },
      { type: "captureQueued" },
      { type: "captureSettled" },
      { type: "linkUp" },
    ]);
    expect(state).toEqual({ phase: "capturing", run: 1, pending: 1, linkUp: true });
    expect(transition(state, { type: "captureSettled" }).state.phase).toBe("working");
  });
});
