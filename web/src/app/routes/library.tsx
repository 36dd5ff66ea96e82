// The screens module of the route "/". Loaded lazily; its export `component`
// is what the route renders. The application shell takes this place once it
// exists; until then the route shows the product name only.
export function component() {
  return (
    <main aria-labelledby="library-title">
      <h1 id="library-title">Quenmarrow</h1>
    </main>
  );
}
