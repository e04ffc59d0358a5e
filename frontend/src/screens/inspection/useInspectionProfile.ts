// The tool inspection page's profile: the recipe with the torque factor and the global multiplier, read once per
// session token. A recipe that cannot be read, or whose unit is unknown, drops the open cycle.

import { useEffect, useState } from "react";
import { readWorkRuntime } from "../../shell/commandClient";
import type { SessionToken } from "../../shell/commands";
import { effectiveTorqueFactor } from "../work/workPageModel";
import { globalTorqueRatio, PRELOAD_PROFILE, profileView, type InspectionProfileView } from "./inspectionPageModel";
import type { InspectionCycle } from "./useInspectionWork";

export interface InspectionProfile {
  profile: InspectionProfileView;
  // The token whose set-up profile with a known unit is loaded.
  readyToken: SessionToken | null;
  torqueScale: number;
}

export function useInspectionProfile(
  sessionToken: SessionToken,
  cycle: Pick<InspectionCycle, "setLivePeak" | "reset">,
  showError: (key: string, cause?: unknown) => void,
): InspectionProfile {
  const [profile, setProfile] = useState<InspectionProfileView>(PRELOAD_PROFILE);
  const [readyToken, setReadyToken] = useState<SessionToken | null>(null);
  const [torqueScale, setTorqueScale] = useState(1);
  const { setLivePeak, reset } = cycle;

  useEffect(() => {
    let alive = true;
    setProfile((current) => ({ ...current, loaded: false, reminderSeconds: 0 }));
    setLivePeak(0);
    const scope = { mode: "tool_inspection" as const };
    Promise.all([
      readWorkRuntime<Record<string, unknown> | null>(sessionToken, scope, "recipe"),
      readWorkRuntime<unknown>(sessionToken, scope, "torque_factor").catch(() => null),
      readWorkRuntime<unknown>(sessionToken, scope, "torque_multiplier").catch(() => null),
    ]).then(
      ([recipe, factor, multiplier]) => {
        if (!alive) return;
        if (recipe === null || typeof recipe !== "object") {
          failLoad(new Error("Work recipe is not configured"));
          return;
        }
        const view = profileView(recipe);
        setProfile(view);
        setTorqueScale(effectiveTorqueFactor(factor) * globalTorqueRatio(multiplier));
        setReadyToken(view.setupCompleted && view.unitKnown ? sessionToken : null);
        if (!view.unitKnown) reset();
      },
      (failure: unknown) => {
        if (alive) failLoad(failure);
      },
    );
    function failLoad(failure: unknown) {
      setProfile((current) => ({ ...current, loaded: false, unitKnown: false }));
      reset();
      showError("capability.loadFailed", failure);
    }
    return () => {
      alive = false;
    };
  }, [sessionToken, showError, setLivePeak, reset]);

  return { profile, readyToken, torqueScale };
}
