export function App() {
  return (
    <main>
      <h1>QVX RF</h1>
    </main>
  );
}
