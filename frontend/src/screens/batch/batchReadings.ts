// What the batch work page shows of the active step: the final torque and angle readings with their ranges, the
// live torque and the step category's extra values, from the cycle's values, the newest record of the step and the
// newest stream point.

import { translate, type LanguageCode } from "../../i18n";
import { formatTorqueValue } from "../../shell/localeFormat";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import type { Reading } from "../work/workResultModel";
import { correctedTorque, hasAngleSeries, pointCycleSample, type BatchStep, type CycleReading, type StepSetup } from "./batchCycleModel";
import {
  angleReadingLimits,
  angleText,
  angleTorqueLabel,
  countsPulses,
  liveAngleLabel,
  torqueInUnit,
  torqueReadingLimits,
  type BatchRecordRow,
} from "./batchDashboardView";

export interface BatchReadingsInput {
  activeStep: BatchStep | null;
  setup: StepSetup | null;
  unit: string;
  cycleValues: CycleReading;
  newest: BatchRecordRow | null;
  latestPoint: StreamPoint | null;
  language: LanguageCode;
}

export interface BatchReadings {
  torque: Reading;
  angle: Reading | null;
  liveTorqueNm: number | null;
  // Label and text of each extra value.
  extraValues: Array<[string, string]>;
}

export function batchReadings({ activeStep, setup, unit, cycleValues, newest, latestPoint, language }: BatchReadingsInput): BatchReadings {
  const judgedNm = activeStep?.category === "torque_test" ? cycleValues.angleTorqueNm : cycleValues.peakNm;
  const finalTorqueNm = judgedNm ?? newest?.actual_torque ?? null;
  const liveTorqueNm =
    cycleValues.peakNm ??
    (latestPoint && setup ? correctedTorque(pointCycleSample(latestPoint, "channel").rawTorque, setup) : null) ??
    newest?.actual_torque ??
    null;

  const torqueLimits = activeStep ? torqueReadingLimits(activeStep) : null;
  const torque: Reading = {
    label: translate("records.detailFinalTorque", language),
    value: finalTorqueNm === null ? null : formatTorqueValue(fromNewtonMetres(finalTorqueNm, unit), language),
    unit: torqueUnitLabel(unit),
    range:
      torqueLimits && activeStep
        ? {
            value: finalTorqueNm === null ? null : fromNewtonMetres(finalTorqueNm, unit),
            target: torqueLimits.target,
            lower: torqueLimits.lower,
            upper: torqueLimits.upper,
            lowerLabel: torqueLimits.startTorque ? translate("page2.initialTorqueLabel", language) : undefined,
            torqueUnit: unit,
          }
        : undefined,
  };
  const angleShown = cycleValues.maxAngle ?? newest?.actual_angle ?? null;
  const angle: Reading | null =
    activeStep && hasAngleSeries(activeStep.category)
      ? {
          label: translate("records.detailFinalAngle", language),
          value: angleShown === null ? null : angleText(angleShown, language),
          range: { value: angleShown, ...angleReadingLimits(activeStep) },
        }
      : null;

  const extraValues: Array<[string, string]> = [];
  if (activeStep?.category === "torque_test") {
    extraValues.push([angleTorqueLabel(language), torqueInUnit(cycleValues.angleTorqueNm, unit, language)]);
    extraValues.push([liveAngleLabel(language), angleText(cycleValues.angle ?? latestPoint?.angle, language)]);
  } else if (activeStep?.category === "dynamic_torque") {
    if (countsPulses(activeStep)) {
      const pulse = typeof latestPoint?.pulse === "number" ? latestPoint.pulse : cycleValues.pulseMax;
      extraValues.push([translate("page3.pulseCount", language), pulse === null ? "--" : String(Math.round(pulse))]);
    } else {
      const time = cycleValues.peakTimeSeconds;
      extraValues.push([translate("page3.detectWorkTime", language), time === null ? "--" : `${time.toFixed(2)} s`]);
    }
  }
  return { torque, angle, liveTorqueNm, extraValues };
}
