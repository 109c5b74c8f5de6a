import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import { translate } from "../i18n";

function ignore(): void {}

export interface SpeedTestState {
  busy: boolean;
  phase: "down" | "up";
  live: number;
  down?: number;
  up?: number;
}

// The figures to show: the live value of the running phase, else the results (none: "—").
export function speedFigures(state: SpeedTestState): { down?: number; up?: number } {
  if (!state.busy) return { down: state.down, up: state.up };
  return state.phase === "down" ? { down: state.live } : { down: state.down, up: state.live };
}

// The footer's speed test. Each run has its number, so the late reply of a stopped run (null when
// cancelled, an error at worst) never touches the run that replaced it.
export function useSpeedTest(pushToast: (text: string, error?: boolean) => void, pushError: (e: unknown) => void) {
  const [state, setState] = useState<SpeedTestState>({ busy: false, phase: "down", live: 0 });
  const run = useRef(0);
  const busy = useRef(false);

  useEffect(() => {
    const subscription = backend.onSpeedTest((progress) => {
      if (!busy.current) return;
      setState((s) => ({
        ...s,
        phase: progress.phase,
        live: progress.mbps,
        // The download phase's last figure stays in view while the upload phase runs.
        down: s.phase === "down" && progress.phase === "up" ? s.live : s.down,
      }));
    });
    return () => {
      subscription.then((unlisten) => unlisten(), ignore);
    };
  }, []);

  const toggle = useCallback(() => {
    if (busy.current) {
      busy.current = false;
      run.current += 1;
      setState({ busy: false, phase: "down", live: 0 });
      backend.cancelSpeedTest().catch(pushError);
      pushToast(translate("speed_test_stopped"));
      return;
    }
    const mine = ++run.current;
    busy.current = true;
    setState({ busy: true, phase: "down", live: 0 });
    backend.speedTest().then(
      (result) => {
        if (mine !== run.current) return;
        busy.current = false;
        // Null: cancelled from elsewhere; the run is over without results.
        setState(
          result
            ? { busy: false, phase: "down", live: 0, down: result.down_mbps, up: result.up_mbps }
            : { busy: false, phase: "down", live: 0 },
        );
      },
      (error: unknown) => {
        if (mine !== run.current) return;
        busy.current = false;
        setState({ busy: false, phase: "down", live: 0 });
        pushError(error);
      },
    );
  }, [pushToast, pushError]);

  return { state, toggle };
}
