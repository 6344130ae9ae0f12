// Names the first screen's module and the modules it imports in the entry
// document as module preloads, so the browser fetches them beside the
// interface program instead of after it has run.
export function firstScreenPreload(screen) {
  return {
    name: "chordova-first-screen-preload",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((file) => file.type === "chunk");
        const first = chunks.find((chunk) => chunk.facadeModuleId?.endsWith(screen));
        if (!first) throw new Error(`no module of its own for ${screen}`);
        const entry = chunks.find((chunk) => chunk.isEntry)?.fileName;
        const files = [];
        const add = (name) => {
          if (name === entry || files.includes(name)) return;
          files.push(name);
          for (const imported of bundle[name].imports) add(imported);
        };
        add(first.fileName);
        return files.map((file) => ({
          tag: "link",
          attrs: { rel: "modulepreload", crossorigin: "", href: `/${file}` },
          injectTo: "head",
        }));
      },
    },
  };
}
