// The library's pure model: sync state, status label, search and sort.
export { syncStateOf, statusLabel, type StatusLabel, type SyncState, type Tone } from "./status";
export { byTitle, matchesSkill, nameMatches, queryOf, searchSkills } from "./search";
export { countText, placementText, shownCountText } from "./texts";
