// The last sensor list loaded without a work scope, kept for the session that loaded it, so a page that opens
// shows the sensors at once while it asks again.

import type { Sensor } from "./sensorSerial";

let slot: { token: string; sensors: readonly Sensor[] } | null = null;

// The stored list when `token` is the session it was loaded for, else an empty list.
export function readCachedSensors(token: string): Sensor[] {
  return slot !== null && slot.token === token ? [...slot.sensors] : [];
}

export function writeCachedSensors(token: string, sensors: readonly Sensor[]): void {
  slot = { token, sensors: [...sensors] };
}
