// How long toasts stay: the others close themselves, errors and loading toasts
// wait to be closed; replacing a toast by id restarts or drops its timer.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "../../src/app/toaster";
import { toastStore } from "../../src/app/toaster/store";

const shown = () => toastStore.snapshot().map((entry) => entry.title);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  toast.dismiss();
  vi.useRealTimers();
});

describe("toast lifetimes", () => {
  it("errors and loading toasts outlast the others until they are closed", () => {
    toast.success("Saved");
    toast.info("Heads up", { duration: 10_000 });
    toast.error("Could not save");
    toast.loading("Working");
    vi.advanceTimersByTime(5_000);
    expect(shown()).toEqual(["Heads up", "Could not save", "Working"]);
    vi.advanceTimersByTime(10 * 60_000);
    expect(shown()).toEqual(["Could not save", "Working"]);
    const [error] = toastStore.snapshot();
    toast.dismiss(error!.id);
    expect(shown()).toEqual(["Working"]);
  });

  it("a toast turned into an error by its id stops its timer", () => {
    const id = toast.loading("Checking");
    toast.success("Checked", { id });
    toast.error("Check failed", { id });
    vi.advanceTimersByTime(60_000);
    expect(shown()).toEqual(["Check failed"]);
  });
});
