import { useEffect, useState } from "react";
import { backend } from "../backend";

function ignore(): void {}

// Whether the native side cannot save its state now: the text of the last failure that
// "save_failed" carried, until "save_recovered" says a save went through again. The native side
// tries again about once a second and reports every failed try, so a window that starts listening
// late still learns of it within a second; a repeated text changes nothing and draws nothing.
export function useSaveProblem(): string | undefined {
  const [error, setError] = useState<string>();
  useEffect(() => {
    const subscription = backend.onEvent((event) => {
      if (event.type === "save_failed") setError(event.data.error);
      else if (event.type === "save_recovered") setError(undefined);
    });
    return () => {
      subscription.then((unlisten) => unlisten(), ignore);
    };
  }, []);
  return error;
}
