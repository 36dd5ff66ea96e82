// The updates panel's state: the release status asked for each time the panel
// is shown, and the update dialog with its check and install. It lives with
// the always-mounted settings dialog, so a running check outlives a closing.
import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopApi } from "../../api";
import { toast } from "../../app/toaster";
import type { ReleaseStatus, UpdateCheckResult } from "../../records";
import { unknownRelease, updateErrorText } from "./model";

export interface Updates {
  status: ReleaseStatus | null;
  result: UpdateCheckResult | null;
  working: boolean;
  dialogOpen: boolean;
  check(): Promise<void>;
  install(version: string): Promise<void>;
  closeDialog(): void;
}

export function useUpdates(api: DesktopApi, shown: boolean): Updates {
  const [status, setStatus] = useState<ReleaseStatus | null>(null);
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [working, setWorking] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  // A second press before the answer is ignored; `working` lags a render behind it.
  const running = useRef(false);

  useEffect(() => {
    if (!shown) return;
    let live = true;
    setStatus(null);
    api.getReleaseStatus().then(
      (answer) => live && setStatus(answer),
      () => live && setStatus(unknownRelease),
    );
    return () => {
      live = false;
    };
  }, [api, shown]);

  const check = useCallback(async () => {
    setDialogOpen(true);
    if (running.current) return;
    setResult(null);
    if (!status?.configured) return;
    running.current = true;
    setWorking(true);
    try {
      setResult(await api.checkForUpdate());
    } catch (error) {
      toast.error("Could not check for updates", { description: updateErrorText(error) });
      setDialogOpen(false);
    } finally {
      running.current = false;
      setWorking(false);
    }
  }, [api, status]);

  const install = useCallback(
    async (version: string) => {
      if (running.current) return;
      running.current = true;
      setWorking(true);
      try {
        await api.installUpdate(version);
      } catch (error) {
        toast.error("Could not install the update", { description: updateErrorText(error) });
        running.current = false;
        setWorking(false);
      }
    },
    [api],
  );

  return { status, result, working, dialogOpen, check, install, closeDialog: () => setDialogOpen(false) };
}
