// --- The module's bytes: inline in the single-file page, else fetched
// once from beside this script.
const scriptUrl = document.currentScript && document.currentScript.src;
let moduleBytes = null;
function loadBytes() {
  if (moduleBytes === null) {
    moduleBytes = (async () => {
      if (typeof QUADWEB_WASM_HEX !== "undefined") {
        const bytes = new Uint8Array(QUADWEB_WASM_HEX.length / 2);
        for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(QUADWEB_WASM_HEX.substr(2 * i, 2), 16);
        return bytes.buffer;
      }
      const url = new URL("quadweb.wasm", scriptUrl || document.baseURI).href;
      let response;
      try {
        response = await fetch(url);
        if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      } catch (error) {
        throw new Error(`cannot load quadweb.wasm (${error.message}); from a disk, open the ` +
                        "single-file quadweb.html instead");
      }
      return response.arrayBuffer();
    })();
  }
  return moduleBytes;
}
