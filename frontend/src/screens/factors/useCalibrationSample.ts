// The live calibration sample of the selected sensor for the torque factor page (see CalibrationWindow). Listening
// starts afresh, dropping the sample, when the token, the sensor or `resetKey` changes; if listening to any of the
// three events fails, the page listens to none and shows no sample.

import { useEffect, useState } from "react";
import { RF_CONNECTION_STATUS_EVENT } from "../../shell/rfLink";
import { TOOL_FAULT_EVENT } from "../../shell/toolFaults";
import { listen } from "../../shell/transport";
import { CALIBRATION_MAX_AGE_MS, CALIBRATION_SAMPLE_EVENT, CalibrationWindow, isDisconnect, isStoppingFault, type CalibrationSample } from "./factorsLogic";

export function useCalibrationSample(
  sessionToken: string,
  sensorKey: string | null,
  sensorId: string,
  resetKey: number,
): CalibrationSample | null {
  const [sample, setSample] = useState<CalibrationSample | null>(null);

  useEffect(() => {
    setSample(null);
    if (!sensorId) return undefined;
    const window = new CalibrationWindow(sensorId, Date.now());
    let ended = false;
    let expiry: ReturnType<typeof setTimeout> | null = null;
    const releases: Array<() => void> = [];
    const show = () => {
      if (expiry !== null) clearTimeout(expiry);
      expiry = null;
      const current = window.sample(Date.now());
      setSample(current);
      if (current) {
        expiry = setTimeout(show, Math.max(0, current.capturedAt + CALIBRATION_MAX_AGE_MS - Date.now()));
      }
    };
    const stop = () => {
      ended = true;
      if (expiry !== null) clearTimeout(expiry);
      releases.splice(0).forEach((release) => release());
    };
    const subscribe = (event: string, onPayload: (payload: unknown) => void) =>
      listen<unknown>(event, (message) => {
        if (!ended) onPayload(message.payload);
      }).then((release) => {
        if (ended) release();
        else releases.push(release);
      });
    Promise.all([
      subscribe(CALIBRATION_SAMPLE_EVENT, (payload) => {
        if (window.offer(payload, Date.now())) show();
      }),
      subscribe(RF_CONNECTION_STATUS_EVENT, (payload) => {
        if (!isDisconnect(payload)) return;
        window.interrupt(Date.now());
        show();
      }),
      subscribe(TOOL_FAULT_EVENT, (payload) => {
        if (!isStoppingFault(payload)) return;
        window.interrupt(Date.now());
        show();
      }),
    ]).catch(() => {
      if (ended) return;
      stop();
      setSample(null);
    });
    return stop;
  }, [sessionToken, sensorKey, sensorId, resetKey]);

  return sample;
}
