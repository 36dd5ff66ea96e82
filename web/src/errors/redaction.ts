// Decides whether a core message may be shown as it is. A message that could
// reveal a file-system path or a stack trace is unsafe and gets replaced by
// its code's standard text. The Unix roots cover macOS and Linux layouts.
const unixRoots = ["Users", "home", "private", "tmp", "var", "etc", "root", "mnt", "media", "run", "opt", "srv", "usr"];

// A root counts only at the start or right after white space, a quote or "(",
// so "cache/tmp/x" (a relative path) stays.
const unixPath = new RegExp(`(?:^|[\\s"'(])/(?:${unixRoots.join("|")})/`);
const windowsDrive = /[A-Za-z]:\\/;
const stackLine = /[\r\n]\s*at\s/;

export function isUnsafeMessage(message: string): boolean {
  return unixPath.test(message) || windowsDrive.test(message) || stackLine.test(message);
}
