// Loads the paired sensors for a component and loads them again whenever the back end announces a change.

import { useEffect, useRef, useState } from "react";
import { listSensors } from "../../shell/commands";
import type { WorkScope } from "../../shell/commandClient";
import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import { listen } from "../../shell/transport";
import type { Sensor } from "./sensorSerial";
import { readCachedSensors, writeCachedSensors } from "./sensorToolCache";

export const SENSORS_UPDATED_EVENT = BACKEND_EVENTS.sensorsUpdated;

export interface SensorListOptions {
  sessionToken: string;
  // The running work's sensors in place of every paired sensor; such lists never reach the cache.
  workScope?: WorkScope;
  onLoaded?: (sensors: Sensor[]) => void;
  // Called when the newest load fails; without it the list becomes empty.
  onFailure?: (failure: unknown) => void;
}

// Each load takes the next number; only the answer of the newest load, while the component is shown, is used.
export function useSensorList(options: SensorListOptions): Sensor[] {
  const { sessionToken, workScope } = options;
  const mode = workScope?.mode;
  const combinationId = workScope?.combinationId;
  const [sensors, setSensors] = useState<Sensor[]>(() => (workScope ? [] : readCachedSensors(sessionToken)));
  const loads = useRef(0);
  const callbacks = useRef(options);
  callbacks.current = options;

  useEffect(() => {
    let shown = true;
    let unlisten: (() => void) | undefined;
    const scope: WorkScope | undefined = mode ? { mode, combinationId } : undefined;
    const load = () => {
      const number = ++loads.current;
      const current = () => shown && number === loads.current;
      listSensors<Sensor>(sessionToken, scope).then(
        (list) => {
          if (!current()) return;
          if (!scope) writeCachedSensors(sessionToken, list);
          setSensors(list);
          callbacks.current.onLoaded?.(list);
        },
        (failure: unknown) => {
          if (!current()) return;
          const onFailure = callbacks.current.onFailure;
          if (onFailure) onFailure(failure);
          else setSensors([]);
        },
      );
    };
    load();
    listen(SENSORS_UPDATED_EVENT, load).then(
      (stop) => {
        if (shown) unlisten = stop;
        else stop();
      },
      () => {},
    );
    return () => {
      shown = false;
      loads.current += 1;
      unlisten?.();
    };
  }, [sessionToken, mode, combinationId]);

  return sensors;
}
