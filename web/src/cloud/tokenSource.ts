// Caches the bearer token the native core hands out, so each cloud request
// does not cost a command call. A cached token is used only while it stays
// valid for more than 30 s; concurrent callers share one request; `clear`
// raises the generation so a request already under way cannot refill the
// cache with a token from before the clear.
import { desktopApi } from "../api/desktopApi";
import type { CloudAccessToken } from "../records";

const minimumValidityMs = 30_000;

export type RequestAccessToken = () => Promise<CloudAccessToken>;

export class CloudTokenSource {
  private cached: { token: string; expiresAt: number } | null = null;
  private inFlight: Promise<string> | null = null;
  private generation = 0;

  constructor(private readonly requestToken: RequestAccessToken = desktopApi.cloudAccessToken) {}

  token(): Promise<string> {
    if (this.cached !== null && this.cached.expiresAt - Date.now() > minimumValidityMs) {
      return Promise.resolve(this.cached.token);
    }
    return this.inFlight ?? this.request();
  }

  async authorization(): Promise<string> {
    return `Bearer ${await this.token()}`;
  }

  clear(): void {
    this.cached = null;
    this.inFlight = null;
    this.generation += 1;
  }

  private request(): Promise<string> {
    const generation = this.generation;
    const pending = this.requestToken()
      .then(({ accessToken, expiresAt }) => {
        const parsed = Date.parse(expiresAt);
        // An unreadable expiry counts as now: the token serves this call only.
        if (generation === this.generation) {
          this.cached = { token: accessToken, expiresAt: Number.isNaN(parsed) ? Date.now() : parsed };
        }
        return accessToken;
      })
      .finally(() => {
        if (this.inFlight === pending) this.inFlight = null;
      });
    this.inFlight = pending;
    return pending;
  }
}
