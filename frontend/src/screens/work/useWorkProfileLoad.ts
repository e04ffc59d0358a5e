// The work page's load: the profile (canonical unit) with the torque factor and, where the page asks, the global
// multiplier, read together for one token. A new token empties the workpiece field and loads afresh; a load that
// arrives after the token changed is dropped.

import { useEffect, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { readWorkRuntime } from "../../shell/commandClient";
import type { SessionToken } from "../../shell/commands";
import type { WorkPageSpec } from "./useWorkPage";
import { canonicalProfile, type WorkCounters, type WorkProfile } from "./workPageModel";

export interface LoadedProfile {
  sessionToken: SessionToken;
  profile: WorkProfile;
  factor: unknown;
  multiplier: unknown;
}

export function useWorkProfileLoad(
  sessionToken: SessionToken,
  specRef: RefObject<WorkPageSpec>,
  setError: (key: string, failure?: unknown) => void,
  setCounters: Dispatch<SetStateAction<WorkCounters>>,
): LoadedProfile | null {
  const [load, setLoad] = useState<LoadedProfile | null>(null);
  useEffect(() => {
    let alive = true;
    const { mode, readsMultiplier, factorFailureFailsLoad, loadFailedKey } = specRef.current;
    const scope = { mode };
    setCounters((previous) => ({ ...previous, workpiece: "" }));
    void Promise.allSettled([
      readWorkRuntime(sessionToken, scope, "recipe"),
      readWorkRuntime(sessionToken, scope, "torque_factor"),
      readsMultiplier ? readWorkRuntime(sessionToken, scope, "torque_multiplier") : Promise.resolve(null),
    ]).then(([recipe, factor, multiplier]) => {
      if (!alive) return;
      if (recipe.status === "rejected") return setError(loadFailedKey, recipe.reason);
      if (factor.status === "rejected" && factorFailureFailsLoad) return setError(loadFailedKey, factor.reason);
      let loadedProfile: WorkProfile;
      try {
        loadedProfile = canonicalProfile(recipe.value);
      } catch (failure: unknown) {
        return setError(loadFailedKey, failure);
      }
      const workpiece = typeof loadedProfile.workpiece_number === "string" ? loadedProfile.workpiece_number : "";
      setCounters((previous) => ({ ...previous, workpiece, revision: previous.revision + 1 }));
      setLoad({
        sessionToken,
        profile: loadedProfile,
        factor: factor.status === "fulfilled" ? factor.value : undefined,
        multiplier: multiplier.status === "fulfilled" ? multiplier.value : undefined,
      });
    });
    return () => {
      alive = false;
    };
  }, [sessionToken, setError, specRef, setCounters]);
  return load;
}
