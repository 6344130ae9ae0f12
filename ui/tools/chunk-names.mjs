// Names a shared chunk the bundler would call after a package's folder
// ("dist", "es2015") after the package instead, so every script's name says
// what it holds.
const FOLDERS = new Set(["dist", "es2015", "build", "lib", "esm", "index"]);

export function chunkFileName(chunk) {
  if (!FOLDERS.has(chunk.name)) return "assets/[name]-[hash].js";
  const first = (chunk.facadeModuleId ?? chunk.moduleIds.find((id) => id.includes("/node_modules/")) ?? "").split("/node_modules/").pop();
  const parts = first?.split("/") ?? [];
  const name = parts[0]?.startsWith("@") ? parts[1] : parts[0];
  return `assets/${name || chunk.name}-[hash].js`;
}
