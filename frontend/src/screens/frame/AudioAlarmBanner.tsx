import { useEffect, useState } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { isAlarmAudioAvailable, subscribeAlarmAudioAvailability } from "../../shell/alarm";

// Tells the operator, while signed in, that the last alarm tone could not play, so the on-screen signals must do.
export function AudioAlarmBanner({ language }: { language: LanguageCode }) {
  const [available, setAvailable] = useState(isAlarmAudioAvailable);
  useEffect(() => {
    setAvailable(isAlarmAudioAvailable());
    return subscribeAlarmAudioAvailability(setAvailable);
  }, []);
  if (available) return null;
  return (
    <div className="audio-alarm-unavailable-banner" role="alert">
      {translate("alarm.audioUnavailableWarning", language)}
    </div>
  );
}
