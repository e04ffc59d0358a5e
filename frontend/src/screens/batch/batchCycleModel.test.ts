import { describe, expect, it } from "vitest";
import { deferred } from "../../shell/deferred.testing";
import {
  answerOutcome,
  queuedCompletionAction,
  BatchCycleDetector,
  binaryCycleSamples,
  CompletionQueue,
  jsonCycleSample,
  pageVerdict,
  stepBinaryBatchEvent,
  stepGearDivision,
  stepSetup,
  stepTorqueSource,
  type BatchProgress,
  type BatchStep,
  type CycleCompletion,
  type CycleSample,
  type QueuedCompletion,
  type StepSetup,
} from "./batchCycleModel";

function step(fields: Partial<BatchStep> = {}): BatchStep {
  return {
    id: "s1",
    step_number: 1,
    category: "static_torque",
    target_torque: 10,
    torque_unit: "Nm",
    torque_condition: "plus_minus",
    torque_precision: 10,
    expected_count: 1,
    detected_count: 0,
    ...fields,
  };
}

function setupOf(s: BatchStep, factor = 1, global: Parameters<typeof stepSetup>[2] = null): StepSetup {
  const setup = stepSetup(s, factor, global);
  if ("unsupportedUnit" in setup) throw new Error(`unsupported ${setup.unsupportedUnit}`);
  return setup;
}

// Raw torques (and optional angles) as stream samples, 25 ms apart.
function samples(torques: number[], angles?: number[], source: CycleSample["source"] = "channel"): CycleSample[] {
  return torques.map((raw, i) => ({
    source,
    rawTorque: raw,
    instantaneousRaw: raw,
    angle: angles ? angles[i] : null,
    pulse: null,
    timeMs: 1000 + i * 25,
  }));
}

// Every completion the sequence produces (null for a dropped cycle).
function run(detector: BatchCycleDetector, sequence: CycleSample[]): Array<CycleCompletion | null> {
  const out: Array<CycleCompletion | null> = [];
  for (const sample of sequence) {
    const outcome = detector.feed(sample);
    if (outcome.finished) out.push(outcome.completion);
  }
  return out;
}

describe("batch cycle detection", () => {
  it("cuts sample sequences into the completions the back end gets", () => {
    const impact = step({ category: "dynamic_torque", tool_type: "Impact", target_torque: 6 });
    const clutch = step({ category: "dynamic_torque", tool_type: "CLUTCH", target_torque: 6 });
    const hydraulic = step({ category: "dynamic_torque", tool_type: "hydraulic", target_torque: 6 });
    const table: Array<[string, BatchStep, number[], Array<[number, string] | null>]> = [
      ["static: one zero ends the cycle", step(), [0, 400, 1000, 700, 0, 0, 300, 0], [[10, "OK"], [3, "NOK"]]],
      ["static: a negative sample ends it too", step(), [950, -5], [[9.5, "OK"]]],
      ["impact: one zero between impulses keeps the cycle", impact, [500, 0, 600, 0, 0], [[6, "OK"]]],
      ["impact: two zeros end it", impact, [500, 0, 0, 600, 0, 0], [[5, "NOK"], [6, "OK"]]],
      ["hydraulic also needs two", hydraulic, [610, 0, 0], [[6.1, "OK"]]],
      ["clutch: one zero ends it", clutch, [500, 0, 600, 0], [[5, "NOK"], [6, "OK"]]],
      ["nothing positive opens nothing", step(), [0, 0, -3, 0], []],
      ["an open cycle without release sends nothing", step(), [500, 800], []],
    ];
    for (const [name, s, torques, expected] of table) {
      const got = run(new BatchCycleDetector(setupOf(s)), samples(torques));
      expect(
        got.map((c) => (c ? [Number(c.actual_torque.toFixed(6)), c.qc_status] : null)),
        name,
      ).toEqual(expected);
    }
  });

  it("scales by factor and step ratio, never by a ratio that is off or unusable", () => {
    const table: Array<[Partial<BatchStep>, number, number]> = [
      [{ torque_multiplier_enabled: true, torque_multiplier_ratio: 2 }, 0.95, 19],
      [{ torque_multiplier_enabled: false, torque_multiplier_ratio: 2 }, 0.95, 9.5],
      [{ torque_multiplier_enabled: true, torque_multiplier_ratio: 0 }, 1, 10],
      [{ torque_multiplier_enabled: true, torque_multiplier_ratio: Number.NaN }, 1, 10],
      [{}, 0, 10],
      [{}, -2, 10],
    ];
    for (const [fields, factor, torque] of table) {
      const [completion] = run(new BatchCycleDetector(setupOf(step(fields), factor)), samples([1000, 0]));
      expect(completion?.actual_torque, JSON.stringify([fields, factor])).toBeCloseTo(torque, 9);
    }
  });

  it("fills the dynamic fields and leaves the angle fields of other steps null", () => {
    const impact = step({ category: "dynamic_torque", tool_type: "impact", target_torque: 6 });
    const sequence = samples([300, 600, 0, 500, 0, 0]);
    sequence[1].pulse = 3;
    sequence[3].pulse = 7.6;
    const [completion] = run(new BatchCycleDetector(setupOf(impact)), sequence);
    expect(completion).toMatchObject({
      step_id: "s1",
      source_record_kind: "batch_operation_live_sample",
      pulse: 8,
      maximum_torque_time: 0.05,
      actual_angle: null,
      angle_torque: null,
      let_go_angle: null,
      let_go_torque: null,
    });
    const [plain] = run(new BatchCycleDetector(setupOf(step())), samples([1000, 0]));
    expect(plain).toMatchObject({ pulse: null, maximum_torque_time: null, actual_angle: null });
  });

  it("keeps 600 chart samples with the newest last, skips repeats, and closes on the first zero", () => {
    const long = Array.from({ length: 700 }, (_, i) => 100 + i);
    const [completion] = run(new BatchCycleDetector(setupOf(step({ target_torque: 8 }))), samples([...long, 0]));
    const chart = completion?.chart_samples ?? [];
    expect(chart).toHaveLength(600);
    expect(chart[598]).toMatchObject({ sample_index: 598, torque: 6.98 });
    expect(chart[599]).toMatchObject({ sample_index: 599, torque: 0, angle: 0 });
    expect(chart[599].time_seconds).toBeCloseTo(700 * 0.025, 9);

    const [repeats] = run(new BatchCycleDetector(setupOf(step())), samples([500, 500, 500, 1000, 1000, 0]));
    expect(repeats?.chart_samples.map((p) => [p.sample_index, p.torque, p.time_seconds])).toEqual([
      [0, 5, 0],
      [1, 10, 0.075],
      [2, 0, 0.125],
    ]);
  });

  it("times samples from the elapsed count when the source has no times", () => {
    const json = samples([500, 800, 0], undefined, "json").map((s) => ({ ...s, timeMs: null }));
    const [completion] = run(new BatchCycleDetector(setupOf(step({ target_torque: 8 }))), json);
    expect(completion?.chart_samples.map((p) => p.time_seconds)).toEqual([0, 0.025, 0.05]);
  });

  it("counts the angle from the seating point and divides it by the stage's gear ratio", () => {
    const global = { subtraction_ratio1: 2, subtraction_ratio2: 1.5, subtraction_ratio3: 10 };
    const angled = step({
      category: "torque_angle",
      start_torque: 2,
      target_angle: 30,
      control_mode: "Angle",
      angle_condition: "greater_than",
      torque_multiplier_enabled: true,
      torque_multiplier_ratio: 1,
      torque_multiplier_stage: 2,
    });
    const detector = new BatchCycleDetector(setupOf(angled, 1, global));
    // Seated at raw 100° when 2 N·m is reached; the last loaded angle (190°) counts 90° / 3 = 30°,
    // and the release sample's angle does not count.
    const [completion] = run(detector, samples([100, 150, 200, 400, 600, 0], [40, 80, 100, 130, 190, 195]));
    expect(completion?.actual_angle).toBeCloseTo(30, 9);
    expect(completion?.chart_samples.slice(0, 3).map((p) => p.angle)).toEqual([0, 0, 0]);
    expect(completion?.qc_status).toBe("OK");

    const table: Array<[Partial<BatchStep>, number]> = [
      [{ torque_multiplier_enabled: true, torque_multiplier_stage: 2 }, 3],
      [{ torque_multiplier_enabled: true, torque_multiplier_stage: null }, 2],
      [{ torque_multiplier_enabled: true, torque_multiplier_stage: 3 }, 30],
      [{ torque_multiplier_enabled: true, torque_multiplier_stage: 4 }, 1],
      [{ torque_multiplier_enabled: false, torque_multiplier_stage: 2 }, 1],
    ];
    for (const [fields, division] of table) expect(stepGearDivision(step(fields), global)).toBe(division);
    expect(stepGearDivision(step({ torque_multiplier_enabled: true }), { subtraction_ratio1: 0 })).toBe(1);
  });

  it("takes a torque test's angle torque at the target angle and drops cycles that never count", () => {
    const test = step({ category: "torque_test", target_torque: 10, torque_precision: 10, target_angle: 25 });
    const table: Array<[string, number[], number[], number | null]> = [
      ["interpolated between 20° and 30°", [400, 800, 1200, 1000, 0], [10, 20, 30, 40, 40], 10],
      ["exactly on the target", [400, 900, 1200, 0], [10, 25, 30, 30], 9],
      ["never reaching the target", [400, 800, 1200, 0], [5, 10, 20, 20], null],
      ["angle torque at half the lower limit (4.5 N·m) is dropped", [300, 450, 1200, 0], [10, 25, 60, 60], null],
    ];
    for (const [name, torques, angles, torque] of table) {
      const [completion] = run(new BatchCycleDetector(setupOf(test)), samples(torques, angles));
      if (torque === null) {
        expect(completion, name).toBeNull();
      } else {
        expect(completion?.actual_torque, name).toBeCloseTo(torque, 9);
        expect(completion?.angle_torque, name).toBeCloseTo(torque, 9);
        expect(completion?.let_go_torque, name).toBeCloseTo(12, 9);
        expect(completion?.let_go_angle, name).toBe(angles[angles.length - 2]);
      }
    }
  });

  it("fixes the source on the first sample of a cycle and lets the stream take over at once", () => {
    const detector = new BatchCycleDetector(setupOf(step()));
    const json = (raw: number) => ({ ...samples([raw], undefined, "json")[0], timeMs: null });
    const binary = (raw: number) => samples([raw], undefined, "binary")[0];
    expect(detector.feed(json(500)).finished).toBe(false);
    expect(detector.source).toBe("json");
    // A binary release is not this cycle's.
    expect(detector.feed(binary(0)).finished).toBe(false);
    expect(detector.feed(json(0))).toMatchObject({ finished: true });
    // The source stays for the next cycle...
    expect(detector.feed(binary(900)).finished).toBe(false);
    expect(detector.open).toBe(false);
    // ...until a stream sample overrides it.
    detector.feed(samples([900])[0]);
    expect(detector.source).toBe("channel");
    expect(detector.feed(json(0)).finished).toBe(false);
    const outcome = detector.feed(samples([0])[0]);
    expect(outcome.finished && outcome.completion?.actual_torque).toBe(9);
    detector.clear(true);
    expect(detector.source).toBeNull();
  });

  it("raises the generation once per opened cycle", () => {
    const detector = new BatchCycleDetector(setupOf(step()));
    run(detector, samples([100, 200, 0, 0, 300, 0]));
    expect(detector.generation).toBe(2);
  });
});

describe("batch step setup", () => {
  it("refuses a unit no one knows and picks the stream source of the step", () => {
    expect(stepSetup(step({ torque_unit: "foo" }), 1, null)).toEqual({ unsupportedUnit: "foo" });
    expect(setupOf(step({ torque_unit: "  " })).unit).toBe("Nm");
    const table: Array<[Partial<BatchStep>, string, string]> = [
      [{}, "batch_operation_static", "kestrane://sample-binary-batch-batch-operation-static"],
      [{ category: "torque_test" }, "batch_operation_static", "kestrane://sample-binary-batch-batch-operation-static"],
      [{ category: "dynamic_torque", tool_type: "IMPACT" }, "batch_operation_dynamic_impact", "kestrane://sample-binary-batch-batch-operation-dynamic-impact"],
      [{ category: "dynamic_torque", tool_type: "clutch" }, "batch_operation_dynamic_hydraulic", "kestrane://sample-binary-batch-batch-operation-dynamic-hydraulic"],
    ];
    for (const [fields, source, event] of table) {
      expect(stepTorqueSource(step(fields))).toBe(source);
      expect(stepBinaryBatchEvent(step(fields))).toBe(event);
    }
  });

  it("reads the raw torque of a JSON sample by the step's kind", () => {
    const sample = { static_torque_raw: 11, dynamic_hydraulic_raw: 22, dynamic_impact_raw: 33, instantaneous_torque_raw: 44, seating_angle_degrees: 12.5, pulse: 4 };
    const table: Array<[Partial<BatchStep>, object, number, number | null]> = [
      [{}, sample, 11, null],
      [{}, { ...sample, static_torque_raw: null }, 44, null],
      [{ category: "torque_angle" }, sample, 11, 12.5],
      [{ category: "dynamic_torque", tool_type: "Impact" }, sample, 33, null],
      [{ category: "dynamic_torque", tool_type: "pulse" }, sample, 22, null],
      [{ category: "dynamic_torque", tool_type: "pulse" }, { ...sample, dynamic_hydraulic_raw: null }, 44, null],
    ];
    for (const [fields, json, raw, angle] of table) {
      expect(jsonCycleSample(json, step(fields))).toMatchObject({ source: "json", rawTorque: raw, angle, pulse: 4, timeMs: null });
    }
    expect(jsonCycleSample(null, step())).toBeNull();
  });

  it("decodes binary batches, taking the torque in hundredths when the raw value is missing", () => {
    const bytes = new Uint8Array(2 * 6 * 4);
    const view = new DataView(bytes.buffer);
    [10, 1.5, 3, 80, 0, 2, 35, 2.5, Number.NaN, 80, 260, 0].forEach((value, i) => view.setFloat32(i * 4, value, true));
    const payload_base64 = btoa(String.fromCharCode(...bytes));
    expect(binaryCycleSamples({ point_count: 2, stride_f32: 6, payload_base64 })).toEqual([
      { source: "binary", rawTorque: 150, instantaneousRaw: 150, angle: 3, pulse: 2, timeMs: 10 },
      { source: "binary", rawTorque: 260, instantaneousRaw: 260, angle: null, pulse: 0, timeMs: 35 },
    ]);
    expect(() => binaryCycleSamples({ point_count: 3, stride_f32: 6, payload_base64 })).toThrow();
  });
});

describe("the page's verdict", () => {
  it("judges like the back end, within the judgement margin", () => {
    const angle = { category: "torque_angle", control_mode: "Angle", start_torque: 2, target_angle: 90 };
    const table: Array<[Partial<BatchStep>, number, number | null, string]> = [
      [{}, 9, null, "OK"],
      [{}, 9 - 1e-9, null, "OK"],
      [{}, 8.99, null, "NOK"],
      [{}, 11 + 1e-9, null, "OK"],
      [{}, 11.01, null, "NOK"],
      [{ torque_condition: "greater_than" }, 9.5, null, "NOK"],
      [{ torque_condition: "greater_than" }, 10.5, null, "OK"],
      [{ torque_condition: "less_than" }, 10, null, "NOK"],
      [{ torque_precision: null }, 10, null, "OK"],
      [{ target_torque: null }, 10, null, "NOK"],
      [{ torque_unit: "Kgf-m", target_torque: 1 }, 9.80665, null, "OK"],
      [angle, 2, 90, "OK"],
      [angle, 2, 89.99, "NOK"],
      [angle, 1.99, 95, "NOK"],
      [{ ...angle, angle_condition: "<" }, 5, 90, "OK"],
      [{ ...angle, angle_condition: "less_than" }, 5, 91, "NOK"],
      [{ ...angle, control_mode: "Torque" }, 10, 10, "OK"],
    ];
    for (const [fields, torque, a, verdict] of table) {
      const s = step(fields);
      expect(pageVerdict(s, setupOf(s).unit, torque, a), JSON.stringify([fields, torque, a])).toBe(verdict);
    }
  });
});

function progress(fields: Partial<BatchProgress>): BatchProgress {
  return { total_steps: 1, completed_steps: 0, active_step: step(), late_capture: false, qc_status: "OK", ...fields };
}

describe("completion answers", () => {
  it("tell finished, restarted and the notice apart", () => {
    const done = { completed_steps: 1, active_step: null };
    const table: Array<[Partial<BatchProgress>, string, object]> = [
      [done, "stop", { finished: true, restarted: false, notice: true }],
      [{ ...done, late_capture: true }, "stop", { finished: false, notice: false, onTime: false }],
      [{}, "cycle", { finished: false, restarted: true, notice: true }],
      [{ qc_status: "NOK" }, "cycle", { restarted: false, notice: false, verdict: "NOK" }],
      [{ late_capture: true }, "cycle", { restarted: false, notice: false }],
      [{ active_step: step({ detected_count: 1, expected_count: 2 }) }, "cycle", { restarted: false }],
      [{ total_steps: 2, completed_steps: 1, active_step: step() }, "stop", { finished: false, notice: false }],
      [done, "cycle", { finished: false, restarted: false, notice: true }],
      [{ qc_status: null }, "cycle", { verdict: "NOK", restarted: false }],
    ];
    for (const [fields, action, expected] of table) {
      expect(answerOutcome(progress(fields), action, "NOK"), JSON.stringify([fields, action])).toMatchObject(expected);
    }
  });

  it("queue a combination's \"next\" as \"stop\", so its last step finishes it", () => {
    const done = progress({ completed_steps: 1, active_step: null });
    const table: Array<[string, string, boolean]> = [
      ["cycle", "cycle", false],
      ["stop", "stop", true],
      ["next", "stop", true],
    ];
    for (const [stored, queued, finished] of table) {
      expect(queuedCompletionAction(stored), stored).toBe(queued);
      expect(answerOutcome(done, queuedCompletionAction(stored), "OK").finished, stored).toBe(finished);
    }
  });
});

describe("the completion queue", () => {
  function item(id: number, completionAction = "cycle"): QueuedCompletion {
    const input = { ...run(new BatchCycleDetector(setupOf(step())), samples([1000, 0]))[0]!, source_record_id: `r${id}` };
    return { input, generation: 0, completionAction };
  }

  function harness(generation = () => 0) {
    const calls: Array<{ id: string; answer: ReturnType<typeof deferred> }> = [];
    const events: string[] = [];
    const queue = new CompletionQueue({
      generation,
      complete: (input) => {
        const answer = deferred();
        calls.push({ id: input.source_record_id, answer });
        events.push(`send ${input.source_record_id}`);
        return answer.promise as Promise<BatchProgress>;
      },
      answered: (queued, _answer, outcome) => {
        events.push(
          `answer ${queued.input.source_record_id} ${outcome.verdict}${outcome.finished ? " finished" : ""}` +
            `${outcome.onTime ? "" : " late"}${outcome.showVerdict ? "" : " hidden"}`,
        );
      },
      succeeded: (queued) => events.push(`success ${queued.input.source_record_id}`),
      failed: (queued) => events.push(`failed ${queued.input.source_record_id}`),
      runningChanged: (running) => events.push(running ? "running" : "idle"),
      runEnded: (finished) => events.push(`end${finished ? " finished" : ""}`),
    });
    const settle = async (index: number, answer: BatchProgress | Error) => {
      if (answer instanceof Error) calls[index].answer.reject(answer);
      else calls[index].answer.resolve(answer);
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    return { queue, calls, events, settle };
  }

  it("sends one call at a time in queue order, reporting late answers and going on after a failure", async () => {
    const { queue, calls, events, settle } = harness();
    queue.push(item(1));
    queue.push(item(2));
    queue.push(item(3));
    expect(calls.map((c) => c.id)).toEqual(["r1"]);
    expect(queue.idle).toBe(false);
    await settle(0, progress({ total_steps: 2, active_step: step({ id: "s2" }), qc_status: "NOK" }));
    expect(calls.map((c) => c.id)).toEqual(["r1", "r2"]);
    await settle(1, new Error("refused"));
    await settle(2, progress({ late_capture: true, qc_status: "OK", total_steps: 2, active_step: step({ id: "s2" }) }));
    expect(events).toEqual(["running", "send r1", "answer r1 NOK", "send r2", "failed r2", "send r3", "answer r3 OK late", "idle", "end"]);
    expect(queue.idle).toBe(true);
  });

  it("after a finished combination sends the rest but takes their answers only as successes", async () => {
    const { queue, events, settle } = harness();
    queue.push(item(1, "stop"));
    queue.push(item(2, "stop"));
    await settle(0, progress({ completed_steps: 1, active_step: null }));
    await settle(1, progress({ completed_steps: 1, active_step: null, late_capture: true }));
    expect(events).toEqual(["running", "send r1", "answer r1 OK finished", "send r2", "success r2", "idle", "end finished"]);
  });

  it("shows a verdict only while no newer cycle has begun since its cycle was queued", async () => {
    const detector = new BatchCycleDetector(setupOf(step()));
    const { queue, events, settle } = harness(() => detector.generation);
    const queued = (completion: CycleCompletion | null, id: number): QueuedCompletion => ({
      input: { ...completion!, source_record_id: `r${id}` },
      generation: detector.generation,
      completionAction: "cycle",
    });
    const [first] = run(detector, samples([1000, 0]));
    queue.push(queued(first, 1));
    // The next cycle opens before the first answer arrives: its NOK is not shown.
    run(detector, samples([500]));
    await settle(0, progress({ qc_status: "NOK", total_steps: 2, active_step: step() }));
    const [second] = run(detector, samples([0]));
    queue.push(queued(second, 2));
    await settle(1, progress({ qc_status: "NOK", total_steps: 2, active_step: step() }));
    expect(events.filter((event) => event.startsWith("answer"))).toEqual(["answer r1 NOK hidden", "answer r2 NOK"]);
  });
});
