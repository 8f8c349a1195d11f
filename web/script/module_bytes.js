// --- The module's bytes. The build writes them into the script as
// hexadecimal digits (QUADWEB_WASM_HEX), so that the one script runs from a
// disk as from any server, with no second file to fetch or serve rightly.
let moduleBytes = null;
function loadBytes() {
  if (moduleBytes === null) {
    moduleBytes = Promise.resolve().then(() => {
      const bytes = new Uint8Array(QUADWEB_WASM_HEX.length / 2);
      for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(QUADWEB_WASM_HEX.substr(2 * i, 2), 16);
      return bytes.buffer;
    });
  }
  return moduleBytes;
}
