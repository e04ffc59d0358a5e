// Alarm tones through the speaker: "NOK" for a judged NOK or an error-level tool fault, "REHIT" for a repeated
// tightening or a warning-level fault, "NOTICE" for a successful sign-in. The tones are scheduled in one pass on
// the audio clock, so their timing does not depend on the page's script thread, and each rises over 10 ms and falls
// over its last 20 ms so that it starts and ends without a click.

export type AlarmTone = { frequency: number; durationMs: number; pauseMs: number };

export const ALARM_SEQUENCES: Readonly<Record<string, readonly AlarmTone[]>> = {
  NOK: [
    { frequency: 2200, durationMs: 200, pauseMs: 100 },
    { frequency: 2200, durationMs: 200, pauseMs: 0 },
  ],
  REHIT: [
    { frequency: 900, durationMs: 250, pauseMs: 250 },
    { frequency: 650, durationMs: 250, pauseMs: 250 },
    { frequency: 900, durationMs: 250, pauseMs: 250 },
    { frequency: 650, durationMs: 250, pauseMs: 0 },
  ],
  NOTICE: [{ frequency: 330, durationMs: 200, pauseMs: 0 }],
};

const START_DELAY_S = 0.01;
const RISE_S = 0.01;
const FALL_S = 0.02;
const QUIET_GAIN = 0.0001;
const LOUD_GAIN = 0.14;

// The parts of the web view's audio interface that the tones use; a fake of the same shape drives the tests.
export interface AlarmAudioParam {
  setValueAtTime(value: number, time: number): unknown;
  linearRampToValueAtTime(value: number, time: number): unknown;
}
export interface AlarmOscillator {
  type: string;
  frequency: AlarmAudioParam;
  onended: (() => void) | null;
  connect(target: unknown): unknown;
  start(when: number): void;
  stop(when?: number): void;
  disconnect(): void;
}
export interface AlarmGain {
  gain: AlarmAudioParam;
  connect(target: unknown): unknown;
}
export interface AlarmAudioContext {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  createOscillator(): AlarmOscillator;
  createGain(): AlarmGain;
}

// Makes the audio context, or answers undefined when the web view has no audio interface. May throw.
export type AlarmAudioContextFactory = () => AlarmAudioContext | undefined;

export interface AlarmPlayer {
  playAlarm(name: string): boolean;
  stopAlarm(): void;
  isAlarmAudioAvailable(): boolean;
  subscribeAlarmAudioAvailability(listener: (available: boolean) => void): () => void;
}

export function createAlarmPlayer(makeContext: AlarmAudioContextFactory): AlarmPlayer {
  let context: AlarmAudioContext | undefined;
  const sounding = new Set<AlarmOscillator>();
  let available = true;
  const listeners = new Set<(available: boolean) => void>();

  function setAvailable(value: boolean): void {
    if (value === available) return;
    available = value;
    for (const listener of [...listeners]) listener(value);
  }

  function stopAlarm(): void {
    for (const oscillator of sounding) {
      try {
        oscillator.onended = null;
        oscillator.stop();
        oscillator.disconnect();
      } catch {
        // An oscillator that already ended or never started has nothing left to stop.
      }
    }
    sounding.clear();
  }

  function audioContext(): AlarmAudioContext | undefined {
    if (context) return context;
    try {
      context = makeContext();
    } catch {
      context = undefined;
    }
    return context;
  }

  function schedule(ctx: AlarmAudioContext, tones: readonly AlarmTone[]): void {
    let start = ctx.currentTime + START_DELAY_S;
    for (const tone of tones) {
      const end = start + tone.durationMs / 1000;
      const oscillator = ctx.createOscillator();
      const gain = ctx.createGain();
      oscillator.type = "sine";
      oscillator.frequency.setValueAtTime(tone.frequency, start);
      gain.gain.setValueAtTime(QUIET_GAIN, start);
      gain.gain.linearRampToValueAtTime(LOUD_GAIN, start + RISE_S);
      gain.gain.setValueAtTime(LOUD_GAIN, Math.max(start + RISE_S, end - FALL_S));
      gain.gain.linearRampToValueAtTime(QUIET_GAIN, end);
      oscillator.connect(gain);
      gain.connect(ctx.destination);
      sounding.add(oscillator);
      oscillator.onended = () => {
        sounding.delete(oscillator);
        try {
          oscillator.disconnect();
        } catch {
          // Already disconnected.
        }
      };
      oscillator.start(start);
      oscillator.stop(end);
      start = end + tone.pauseMs / 1000;
    }
  }

  function playAlarm(name: string): boolean {
    stopAlarm();
    const key = String(name).toUpperCase();
    if (!Object.hasOwn(ALARM_SEQUENCES, key)) return false;
    const tones = ALARM_SEQUENCES[key];
    const ctx = audioContext();
    if (!ctx) {
      setAvailable(false);
      return false;
    }
    try {
      if (ctx.state === "suspended") {
        ctx.resume().then(
          () => setAvailable(true),
          () => setAvailable(false),
        );
      }
      schedule(ctx, tones);
    } catch {
      stopAlarm();
      setAvailable(false);
      return false;
    }
    setAvailable(true);
    return true;
  }

  return {
    playAlarm,
    stopAlarm,
    isAlarmAudioAvailable: () => available,
    subscribeAlarmAudioAvailability(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

function windowAudioContext(): AlarmAudioContext | undefined {
  if (typeof window === "undefined") return undefined;
  const scope = window as unknown as {
    AudioContext?: new () => AlarmAudioContext;
    webkitAudioContext?: new () => AlarmAudioContext;
  };
  const Constructor = scope.AudioContext ?? scope.webkitAudioContext;
  return Constructor ? new Constructor() : undefined;
}

// One player per window: one audio context, made at the first tone and never closed.
const windowPlayer = createAlarmPlayer(windowAudioContext);

export const playAlarm = windowPlayer.playAlarm;
export const stopAlarm = windowPlayer.stopAlarm;
export const isAlarmAudioAvailable = windowPlayer.isAlarmAudioAvailable;
export const subscribeAlarmAudioAvailability = windowPlayer.subscribeAlarmAudioAvailability;
