export function StartPage() {
  return (
    <main data-testid="start-page">
      <h1>Folivox</h1>
    </main>
  );
}
