// Cutting the live samples of the tool inspection page into tightening cycles, free of React. The page keeps one
// `DetectorState` outside rendering and passes every sample through `feedSample` in arrival order, so the samples of
// one batch see each other's updates at once; the effects it answers (a cycle opened, a cycle to capture) are the
// page's to carry out.

import { createSerialQueue, type SerialQueue } from "../../shell/serialQueue";

// One cycle's identity: a new round marks it discarded, and a capture queued for it then sends nothing.
export interface CycleToken {
  discarded: boolean;
}

// Every sample counts as 25 ms of the cycle, whatever its real spacing.
export const SAMPLE_SECONDS = 0.025;

export interface DetectorState {
  // The open cycle's peak raw torque (hundredths of N·m); 0 while no cycle is open.
  peakRaw: number;
  elapsedSeconds: number;
  peakTimeSeconds: number;
  maxPulse: number;
  token: CycleToken | null;
  // Set by a sample under load while capture is off; a sample at 0 must come before a cycle may open.
  blocked: boolean;
  // The live peak in N·m shown on the page; it survives the close of a cycle until the next one opens.
  livePeakNm: number;
  // The work generation, raised by each work start and each logical disconnect; `succeededGeneration` is the
  // generation whose start went through, or null.
  generation: number;
  succeededGeneration: number | null;
}

export function initialDetectorState(): DetectorState {
  return {
    peakRaw: 0,
    elapsedSeconds: 0,
    peakTimeSeconds: 0,
    maxPulse: 0,
    token: null,
    blocked: false,
    livePeakNm: 0,
    generation: 0,
    succeededGeneration: null,
  };
}

// What a sample needs of the page besides the detector: the capability, the profile loaded with a known unit.
export interface DetectorGate {
  mayCapture: boolean;
  profileReady: boolean;
}

export interface DetectorSample {
  static_torque_raw: number;
  instantaneous_torque_raw: number;
  pulse: number;
}

// The measured values of a closed cycle as the capture sends them.
export interface ClosedCycle {
  token: CycleToken;
  actualTorque: number;
  pulse: number | null;
  maximumTorqueTime: number | null;
}

export type DetectorEffect = { kind: "opened"; token: CycleToken } | { kind: "capture"; cycle: ClosedCycle };

export interface DetectorStep {
  state: DetectorState;
  effects: DetectorEffect[];
}

function finiteOrZero(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

export function captureAllowed(state: DetectorState, gate: DetectorGate): boolean {
  return gate.mayCapture && gate.profileReady && state.succeededGeneration === state.generation;
}

// The cycle values cleared; the live peak and the blocked flag stay.
export function closeCycle(state: DetectorState): DetectorState {
  return { ...state, peakRaw: 0, elapsedSeconds: 0, peakTimeSeconds: 0, maxPulse: 0, token: null };
}

export function feedSample(state: DetectorState, sample: DetectorSample, gate: DetectorGate): DetectorStep {
  const raw = Math.max(finiteOrZero(sample.static_torque_raw), finiteOrZero(sample.instantaneous_torque_raw));
  if (!captureAllowed(state, gate) || state.blocked) {
    return { state: { ...state, blocked: raw > 0 }, effects: [] };
  }
  if (raw > 0) {
    const effects: DetectorEffect[] = [];
    let next = { ...state };
    const opening = next.token === null;
    if (opening) {
      next.token = { discarded: false };
      effects.push({ kind: "opened", token: next.token });
    }
    next.elapsedSeconds += SAMPLE_SECONDS;
    next.maxPulse = Math.max(next.maxPulse, finiteOrZero(sample.pulse));
    next.livePeakNm = Math.max(opening ? 0 : next.livePeakNm, raw / 100);
    if (raw >= next.peakRaw) {
      next.peakRaw = raw;
      next.peakTimeSeconds = next.elapsedSeconds;
    }
    return { state: next, effects };
  }
  if (state.token === null) return { state, effects: [] };
  const cycle: ClosedCycle = {
    token: state.token,
    actualTorque: state.peakRaw / 100,
    pulse: state.maxPulse === 0 ? null : state.maxPulse,
    maximumTorqueTime: state.peakTimeSeconds === 0 ? null : state.peakTimeSeconds,
  };
  return { state: closeCycle(state), effects: [{ kind: "capture", cycle }] };
}

// A work start begins: the generation it belongs to.
export function beginWorkStart(state: DetectorState): { state: DetectorState; generation: number } {
  const generation = state.generation + 1;
  return { state: { ...state, generation }, generation };
}

// A start that went through counts only for the generation still current.
export function workStarted(state: DetectorState, generation: number): DetectorState {
  return generation === state.generation ? { ...state, succeededGeneration: generation } : state;
}

// The link was disconnected: capture stays off for the rest of the page's life and the open cycle is dropped.
export function logicalDisconnect(state: DetectorState): DetectorState {
  return { ...closeCycle(state), generation: state.generation + 1, succeededGeneration: null, livePeakNm: 0 };
}

// A new round went through: the cycle that was open when it was confirmed is dropped (its capture never sent) and,
// when it is still open, the tool must read 0 before the next cycle opens.
export function discardCycle(state: DetectorState, token: CycleToken | null): DetectorState {
  if (token !== null) token.discarded = true;
  let next = state;
  if (token !== null && state.token === token) next = { ...closeCycle(state), blocked: true };
  return next.token === null ? { ...next, livePeakNm: 0 } : next;
}

// Operations of one session token run one after another in the order queued, through the shell's serial queue; a
// failed one does not stop the next. The queue of a token is dropped once its last operation has settled.
const sessionQueues = new Map<string, { queue: SerialQueue; waiting: number }>();

export function enqueueForSession<T>(sessionToken: string, operation: () => Promise<T>): Promise<T> {
  let held = sessionQueues.get(sessionToken);
  if (held === undefined) {
    held = { queue: createSerialQueue(), waiting: 0 };
    sessionQueues.set(sessionToken, held);
  }
  const entry = held;
  entry.waiting += 1;
  const result = entry.queue.run(operation);
  const settled = () => {
    entry.waiting -= 1;
    if (entry.waiting === 0 && sessionQueues.get(sessionToken) === entry) sessionQueues.delete(sessionToken);
  };
  result.then(settled, settled);
  return result;
}

export function pendingSessionQueues(): number {
  return sessionQueues.size;
}
