// The life of a work page's session with the receiver, free of React: work is started once the page is ready and
// stopped when it goes, the captures of finished cycles are counted while they are on their way, and the RF link's
// state decides whether a running session is working or disconnected. `transition` answers, for a state and an
// event, the next state and the effects the page's session hook carries out; an event the state does not take
// (an answer of a run that was stopped already or started again since, a second stop, the link reported as it was)
// is refused: the state stays and nothing is done.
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

// The phases that hold a run the receiver may be working for.
const RUNNING: ReadonlySet<WorkPhase> = new Set(["starting", "working", "capturing", "failed", "disconnected"]);

function refused(state: WorkSessionState): WorkSessionStep {
  return { state, effects: [], accepted: false };
}

function step(state: WorkSessionState, effects: WorkSessionEffect[] = []): WorkSessionStep {
  return { state, effects, accepted: true };
}

// The phase of a session whose work went through, by its link and its captures.
function activePhase(linkUp: boolean, pending: number): WorkPhase {
  if (!linkUp) return "disconnected";
  return pending > 0 ? "capturing" : "working";
}

export function transition(state: WorkSessionState, event: WorkSessionEvent): WorkSessionStep {
  switch (event.type) {
    case "begin": {
      const run = state.run + 1;
      const fresh = !RUNNING.has(state.phase);
      return step({ ...state, phase: "starting", run }, [{ kind: "startWork", run, fresh }]);
    }
    case "started":
      if (state.phase !== "starting" || event.run !== state.run) return refused(state);
      return step({ ...state, phase: activePhase(state.linkUp, state.pending) }, [{ kind: "workStarted" }]);
    case "startFailed":
      if (state.phase !== "starting" || event.run !== state.run) return refused(state);
      return step({ ...state, phase: "failed" }, [{ kind: "reportStartFailure", error: event.error }]);
    case "end":
      if (!RUNNING.has(state.phase)) return refused(state);
      return step({ ...state, phase: "stopping" }, [{ kind: "stopWork", run: state.run }]);
    case "ended":
      if (state.phase !== "stopping" || event.run !== state.run) return refused(state);
      return step({ ...state, phase: "idle" });
    case "captureQueued": {
      // The page decides when a cycle is captured; a capture is sent in every phase, counted until it settles.
      const pending = state.pending + 1;
      const phase = state.phase === "working" ? "capturing" : state.phase;
      return step({ ...state, phase, pending }, [{ kind: "sendCapture" }]);
    }
    case "captureSettled": {
      if (state.pending === 0) return refused(state);
      const pending = state.pending - 1;
      const phase = state.phase === "capturing" && pending === 0 ? "working" : state.phase;
      return step({ ...state, phase, pending });
    }
    case "linkDown": {
      if (!state.linkUp) return refused(state);
      const live = state.phase === "working" || state.phase === "capturing";
      return step({ ...state, linkUp: false, phase: live ? "disconnected" : state.phase }, [{ kind: "dropCycle" }]);
    }
    case "linkUp": {
      if (state.linkUp) return refused(state);
      const phase = state.phase === "disconnected" ? activePhase(true, state.pending) : state.phase;
      return step({ ...state, linkUp: true, phase });
    }
  }
}
