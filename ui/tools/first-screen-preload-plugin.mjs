// The scripts the first frame needs: the modules the interface program
// imports, then the first screen's module and the modules it imports. The
// entry document names them as module preloads, so the browser fetches them
// beside the interface program instead of after it has been read or has run;
// and each of them, the program too, asks V8 to compile all its functions as
// it arrives, on a background thread, rather than one by one on the page's
// thread while the first frame is drawn. Other engines ignore the comment.
const COMPILE_WHOLE = "//# allFunctionsCalledOnLoad\n";

export function firstScreenPreload(screen) {
  let whole = [];
  return {
    name: "chordova-first-screen-preload",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((file) => file.type === "chunk");
        const first = chunks.find((chunk) => chunk.facadeModuleId?.endsWith(screen));
        if (!first) throw new Error(`no module of its own for ${screen}`);
        const entry = chunks.find((chunk) => chunk.isEntry).fileName;
        const files = [];
        const add = (name) => {
          if (name === entry || files.includes(name)) return;
          files.push(name);
          for (const imported of bundle[name].imports) add(imported);
        };
        for (const imported of bundle[entry].imports) add(imported);
        add(first.fileName);
        whole = [entry, ...files];
        return files.map((file) => ({
          tag: "link",
          attrs: { rel: "modulepreload", crossorigin: "", href: `/${file}` },
          injectTo: "head",
        }));
      },
    },
    // Last, after the build's own additions at the scripts' start: the comment counts only there.
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        if (whole.length === 0) throw new Error("the entry document was not made before the scripts were written");
        for (const name of whole) bundle[name].code = COMPILE_WHOLE + bundle[name].code;
      },
    },
  };
}
