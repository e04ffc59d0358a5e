// Reads a JSON array of URL texts on standard input and prints, one line each, what Node's URL makes of it:
// {"ok":false} when it refuses the text, else its parts. Whether a query or fragment is present is read from the
// href, since Node's search and hash are "" both when the part is absent and when it is empty.
import { readFileSync } from 'node:fs';

const inputs = JSON.parse(readFileSync(0, 'utf8'));
for (const input of inputs) {
  let url;
  try {
    url = new URL(input);
  } catch {
    console.log(JSON.stringify({ ok: false }));
    continue;
  }
  const href = url.href;
  const hashAt = href.indexOf('#');
  const beforeHash = hashAt < 0 ? href : href.slice(0, hashAt);
  console.log(
    JSON.stringify({
      ok: true,
      protocol: url.protocol,
      username: url.username,
      password: url.password,
      hostname: url.hostname,
      port: url.port,
      pathname: url.pathname,
      has_query: beforeHash.includes('?'),
      search: url.search,
      has_fragment: hashAt >= 0,
      hash: url.hash,
      origin: url.origin,
    }),
  );
}
