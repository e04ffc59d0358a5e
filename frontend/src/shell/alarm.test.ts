import { describe, expect, it } from "vitest";
import { createAlarmPlayer, type AlarmAudioContext, type AlarmOscillator } from "./alarm";

type ParamCall = [string, number, number];

// A stand-in for the web view's audio context that records what is scheduled on its clock.
class FakeAudioContext implements AlarmAudioContext {
  currentTime = 5;
  state = "running";
  destination = { output: true };
  oscillators: FakeOscillator[] = [];
  gains: { gain: { calls: ParamCall[] } }[] = [];
  resumeResult: "ok" | "fail" = "ok";
  resumes = 0;
  failOnOscillator = -1;

  resume(): Promise<void> {
    this.resumes += 1;
    return this.resumeResult === "ok" ? Promise.resolve() : Promise.reject(new Error("no audio device"));
  }
  createOscillator(): AlarmOscillator {
    if (this.oscillators.length === this.failOnOscillator) throw new Error("cannot create oscillator");
    const o = new FakeOscillator();
    this.oscillators.push(o);
    return o;
  }
  createGain() {
    const calls: ParamCall[] = [];
    const gain = {
      gain: {
        calls,
        setValueAtTime: (v: number, t: number) => calls.push(["set", v, t]),
        linearRampToValueAtTime: (v: number, t: number) => calls.push(["ramp", v, t]),
      },
      connect: () => undefined,
    };
    this.gains.push(gain);
    return gain;
  }
}

class FakeOscillator implements AlarmOscillator {
  type = "";
  frequencyCalls: ParamCall[] = [];
  frequency = {
    setValueAtTime: (v: number, t: number) => this.frequencyCalls.push(["set", v, t]),
    linearRampToValueAtTime: (v: number, t: number) => this.frequencyCalls.push(["ramp", v, t]),
  };
  onended: (() => void) | null = null;
  startedAt?: number;
  scheduledStop?: number;
  stoppedNow = false;
  connect() {
    return undefined;
  }
  start(when: number) {
    this.startedAt = when;
  }
  stop(when?: number) {
    if (when === undefined) this.stoppedNow = true;
    else this.scheduledStop = when;
  }
  disconnect() {}
}

const near = (value: number) => expect.closeTo(value, 9);

describe("playAlarm", () => {
  const cases = [
    {
      name: "NOK",
      tones: [
        [2200, 5.01, 5.21],
        [2200, 5.31, 5.51],
      ],
    },
    {
      name: "rehit",
      tones: [
        [900, 5.01, 5.26],
        [650, 5.51, 5.76],
        [900, 6.01, 6.26],
        [650, 6.51, 6.76],
      ],
    },
    { name: "notice", tones: [[330, 5.01, 5.21]] },
  ];
  for (const c of cases) {
    it(`schedules the ${c.name} tones on the audio clock with a 10 ms rise and a 20 ms fall`, () => {
      const ctx = new FakeAudioContext();
      const player = createAlarmPlayer(() => ctx);
      expect(player.playAlarm(c.name)).toBe(true);
      expect(ctx.oscillators).toHaveLength(c.tones.length);
      c.tones.forEach(([frequency, start, end], i) => {
        const o = ctx.oscillators[i];
        expect(o.type, `${c.name} tone ${i}`).toBe("sine");
        expect(o.frequencyCalls).toEqual([["set", frequency, near(start)]]);
        expect(o.startedAt).toBeCloseTo(start, 9);
        expect(o.scheduledStop).toBeCloseTo(end, 9);
        expect(ctx.gains[i].gain.calls).toEqual([
          ["set", 0.0001, near(start)],
          ["ramp", 0.14, near(start + 0.01)],
          ["set", 0.14, near(Math.max(start + 0.01, end - 0.02))],
          ["ramp", 0.0001, near(end)],
        ]);
      });
    });
  }

  it("plays nothing for an unknown name, after stopping what still sounds", () => {
    const ctx = new FakeAudioContext();
    const player = createAlarmPlayer(() => ctx);
    player.playAlarm("NOK");
    for (const name of ["OK", "constructor", "", "toString"]) {
      expect(player.playAlarm(name), name).toBe(false);
    }
    expect(ctx.oscillators).toHaveLength(2);
    expect(ctx.oscillators.every((o) => o.stoppedNow)).toBe(true);
    expect(player.isAlarmAudioAvailable()).toBe(true);
  });

  it("cuts a running NOK when NOTICE follows, and forgets tones that ended", () => {
    const ctx = new FakeAudioContext();
    const player = createAlarmPlayer(() => ctx);
    player.playAlarm("NOK");
    ctx.oscillators[0].onended?.();
    ctx.currentTime = 5.3;
    player.playAlarm("NOTICE");
    expect(ctx.oscillators[0].stoppedNow).toBe(false);
    expect(ctx.oscillators[1].stoppedNow).toBe(true);
    expect(ctx.oscillators[2].startedAt).toBeCloseTo(5.31, 9);
    player.stopAlarm();
    expect(ctx.oscillators[2].stoppedNow).toBe(true);
  });

  it("makes one audio context and reuses it", () => {
    let made = 0;
    const ctx = new FakeAudioContext();
    const player = createAlarmPlayer(() => {
      made += 1;
      return ctx;
    });
    player.playAlarm("NOK");
    player.playAlarm("REHIT");
    expect(made).toBe(1);
  });

  it("answers false and clears the availability flag without an audio interface, telling listeners once", () => {
    for (const factory of [() => undefined, () => { throw new Error("blocked"); }]) {
      const player = createAlarmPlayer(factory);
      const heard: boolean[] = [];
      player.subscribeAlarmAudioAvailability((value) => heard.push(value));
      expect(player.playAlarm("NOTICE")).toBe(false);
      expect(player.playAlarm("NOK")).toBe(false);
      expect(player.isAlarmAudioAvailable()).toBe(false);
      expect(heard).toEqual([false]);
    }
  });

  it("answers false when scheduling fails and true again once a tone succeeds", () => {
    const ctx = new FakeAudioContext();
    ctx.failOnOscillator = 1;
    const player = createAlarmPlayer(() => ctx);
    const heard: boolean[] = [];
    const remove = player.subscribeAlarmAudioAvailability((value) => heard.push(value));
    expect(player.playAlarm("NOK")).toBe(false);
    expect(ctx.oscillators[0].stoppedNow).toBe(true);
    ctx.failOnOscillator = -1;
    expect(player.playAlarm("NOK")).toBe(true);
    remove();
    ctx.failOnOscillator = ctx.oscillators.length;
    player.playAlarm("NOK");
    expect(heard).toEqual([false, true]);
  });

  it("resumes a suspended context and follows the outcome of the resume", async () => {
    const ctx = new FakeAudioContext();
    ctx.state = "suspended";
    ctx.resumeResult = "fail";
    const player = createAlarmPlayer(() => ctx);
    expect(player.playAlarm("NOTICE")).toBe(true);
    expect(ctx.resumes).toBe(1);
    await Promise.resolve();
    await Promise.resolve();
    expect(player.isAlarmAudioAvailable()).toBe(false);
    ctx.resumeResult = "ok";
    player.playAlarm("NOTICE");
    await Promise.resolve();
    expect(player.isAlarmAudioAvailable()).toBe(true);
  });
});
