// Shown for any address other than "/": the page has one route, so anything
// else is a stale or mistyped link, and the way back is the library.
import { Link } from "./router";

export function NotFound() {
  return (
    <main
      aria-labelledby="not-found-title"
      style={{ minHeight: "100vh", display: "grid", placeItems: "center", padding: 24 }}
    >
      <div
        className="card"
        style={{
          background: "var(--card)",
          color: "var(--card-foreground)",
          border: "1px solid var(--border)",
          borderRadius: "var(--radius)",
          padding: 32,
          maxWidth: 420,
          textAlign: "center",
        }}
      >
        <p>Quenmarrow</p>
        <h1 id="not-found-title">Page not found</h1>
        <p>This page is not part of your Quenmarrow library.</p>
        <Link to="/">Return to your library</Link>
      </div>
    </main>
  );
}
