// The one entry to zod for the page: switches it to jitless mode before any
// schema exists. Object schemas decide at construction whether to compile a
// fast path with `new Function`, which the page's content security policy
// refuses, so every schema module must import `z` from here, never from "zod".
import { z } from "zod";

z.config({ jitless: true });

export { z };
