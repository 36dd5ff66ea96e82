// Count and placement texts shared by every list and toolbar line.
export type Noun = "skill" | "publisher" | "pack" | "folder" | "collection";

export function countText(count: number, noun: Noun): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}

export function placementText(count: number): string {
  return count === 0 ? "Not placed" : `Placed in ${countText(count, "folder")}`;
}

/** "5 skills" when nothing is filtered out, else "2 of 5 skills". */
export function shownCountText(shown: number, base: number, noun: Noun): string {
  return shown === base ? countText(base, noun) : `${shown} of ${countText(base, noun)}`;
}
