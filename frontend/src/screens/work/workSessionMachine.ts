// The life of a work page's session with the receiver, free of React: work is started once the page is ready and
// stopped when it goes, the captures of finished cycles are counted while they are on their way, and the RF link's
// state decides whether a running session is working or disconnected. `transition` answers from one table (a row
// per phase, a cell per event it takes) the next state and the effects the page's session hook carries out; an
// event the state does not take (an answer of a run that was stopped already or started again since, a second
// stop, the link reported as it was) is refused: the state stays and nothing is done.
//
//   idle ──begin──▶ starting ──started──▶ working ◀──captureSettled (last)── capturing
//                      │                   │  ▲  ──captureQueued──────────────▶ │
//                      └─startFailed─▶ failed │  └─linkUp── disconnected ◀─linkDown─┘ (and from working)
//   every phase with a run ──end──▶ stopping ──ended──▶ idle
//   stopping ──begin──▶ starting: a new session while the old stop goes on
//   every phase with a run ──begin──▶ starting: the work started again within the session (the next step)

export type WorkPhase = "idle" | "starting" | "working" | "capturing" | "stopping" | "failed" | "disconnected";

export interface WorkSessionState {
  phase: WorkPhase;
  // Raised by every begin: the answers of a start or stop carry their run, and those of an older run change nothing.
  run: number;
  // Captures handed to the page's capture call and not settled yet.
  pending: number;
  // The RF link as last reported.
  linkUp: boolean;
}

export type WorkSessionEvent =
  | { type: "begin" }
  | { type: "started"; run: number }
  | { type: "startFailed"; run: number; error: unknown }
  | { type: "end" }
  | { type: "ended"; run: number }
  | { type: "captureQueued" }
  | { type: "captureSettled" }
  | { type: "linkDown" }
  | { type: "linkUp" };

export type WorkSessionEffect =
  // `fresh`: the first start of a session (else the session's work is started again).
  | { kind: "startWork"; run: number; fresh: boolean }
  | { kind: "workStarted" }
  | { kind: "reportStartFailure"; error: unknown }
  | { kind: "stopWork"; run: number }
  | { kind: "sendCapture" }
  | { kind: "dropCycle" };

export interface WorkSessionStep {
  state: WorkSessionState;
  effects: WorkSessionEffect[];
  // False when the state did not take the event.
  accepted: boolean;
}

export function initialWorkSession(linkUp: boolean): WorkSessionState {
  return { phase: "idle", run: 0, pending: 0, linkUp };
}

type EventType = WorkSessionEvent["type"];
type EventOf<T extends EventType> = Extract<WorkSessionEvent, { type: T }>;
// One cell of the table: the next state and the effects, or null when this state refuses this event after all (an
// answer of another run, a settle with nothing pending, the link reported as it was).
type Cell<T extends EventType> = (state: WorkSessionState, event: EventOf<T>) => Omit<WorkSessionStep, "accepted"> | null;
type Row = { readonly [T in EventType]?: Cell<T> };

// The phase of a session whose work went through, by its link and its captures.
function activePhase(linkUp: boolean, pending: number): WorkPhase {
  if (!linkUp) return "disconnected";
  return pending > 0 ? "capturing" : "working";
}

function beginWith(fresh: boolean): Cell<"begin"> {
  return (state) => {
    const run = state.run + 1;
    return { state: { ...state, phase: "starting", run }, effects: [{ kind: "startWork", run, fresh }] };
  };
}
const freshStart = beginWith(true);
// The session's work started again: the next step.
const startAgain = beginWith(false);

const started: Cell<"started"> = (state, event) => {
  if (event.run !== state.run) return null;
  return { state: { ...state, phase: activePhase(state.linkUp, state.pending) }, effects: [{ kind: "workStarted" }] };
};

const startFailed: Cell<"startFailed"> = (state, event) => {
  if (event.run !== state.run) return null;
  return { state: { ...state, phase: "failed" }, effects: [{ kind: "reportStartFailure", error: event.error }] };
};

const end: Cell<"end"> = (state) => ({ state: { ...state, phase: "stopping" }, effects: [{ kind: "stopWork", run: state.run }] });

const ended: Cell<"ended"> = (state, event) => (event.run !== state.run ? null : { state: { ...state, phase: "idle" }, effects: [] });

// The page decides when a cycle is captured; a capture is sent in every phase, counted until it settles.
const captureQueued: Cell<"captureQueued"> = (state) => ({
  state: { ...state, phase: state.phase === "working" ? "capturing" : state.phase, pending: state.pending + 1 },
  effects: [{ kind: "sendCapture" }],
});

const captureSettled: Cell<"captureSettled"> = (state) => {
  if (state.pending === 0) return null;
  const pending = state.pending - 1;
  const phase = state.phase === "capturing" && pending === 0 ? "working" : state.phase;
  return { state: { ...state, phase, pending }, effects: [] };
};

const linkDown: Cell<"linkDown"> = (state) => {
  if (!state.linkUp) return null;
  const live = state.phase === "working" || state.phase === "capturing";
  return { state: { ...state, linkUp: false, phase: live ? "disconnected" : state.phase }, effects: [{ kind: "dropCycle" }] };
};

const linkUp: Cell<"linkUp"> = (state) => {
  if (state.linkUp) return null;
  const phase = state.phase === "disconnected" ? activePhase(true, state.pending) : state.phase;
  return { state: { ...state, linkUp: true, phase }, effects: [] };
};

// Every event a phase takes; an event missing from its row is refused.
const TRANSITIONS: { readonly [P in WorkPhase]: Row } = {
  idle: { begin: freshStart, captureQueued, captureSettled, linkDown, linkUp },
  starting: { begin: startAgain, started, startFailed, end, captureQueued, captureSettled, linkDown, linkUp },
  working: { begin: startAgain, end, captureQueued, captureSettled, linkDown, linkUp },
  capturing: { begin: startAgain, end, captureQueued, captureSettled, linkDown, linkUp },
  // A begin here is a new session while the old stop goes on.
  stopping: { begin: freshStart, ended, captureQueued, captureSettled, linkDown, linkUp },
  failed: { begin: startAgain, end, captureQueued, captureSettled, linkDown, linkUp },
  disconnected: { begin: startAgain, end, captureQueued, captureSettled, linkDown, linkUp },
};

export function transition(state: WorkSessionState, event: WorkSessionEvent): WorkSessionStep {
  const cell = TRANSITIONS[state.phase][event.type] as Cell<EventType> | undefined;
  const next = cell?.(state, event as never) ?? null;
  return next === null ? { state, effects: [], accepted: false } : { ...next, accepted: true };
}
