// Builds the notation page and serves it on 127.0.0.1 under the interface's
// content policy, with the Guitar Pro test files under /testdata/.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";

const ui = join(import.meta.dirname, "../..");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
// Scripts and styles from the page's own files only: no inline script, no style attributes.
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'";

export function buildPage() {
  const out = mkdtempSync(join(tmpdir(), "notation-page-"));
  execFileSync("npx", ["--no-install", "vite", "build", "--config", "e2e/notation_page/vite.config.mjs"], {
    cwd: ui, env: { ...process.env, NOTATION_PAGE_OUT: out }, stdio: ["ignore", "ignore", "inherit"],
  });
  return out;
}

function inside(root, path) {
  const full = normalize(join(root, decodeURIComponent(path)));
  return full.startsWith(root) ? full : null;
}

/** Serves `page` and `testdata`, under `policy` when given; answers {origin, close}. */
export async function servePage(page, testdata, policy = POLICY) {
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    if (path === "/favicon.ico") {
      response.writeHead(204);
      response.end();
      return;
    }
    const file = path.startsWith("/testdata/") ? inside(testdata, path.slice(10)) : inside(page, path === "/" ? "index.html" : path.slice(1));
    try {
      if (!file || !statSync(file).isFile()) throw new Error("missing");
      const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
      if (file.endsWith(".html")) headers["Content-Security-Policy"] = policy;
      response.writeHead(200, headers);
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function removePage(page) {
  rmSync(page, { recursive: true, force: true });
}
