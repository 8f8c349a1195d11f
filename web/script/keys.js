// --- The keyboard --------------------------------------------------------
// PC scan codes (set 1) of the keys a browser names by KeyboardEvent.code.
const SCAN_CODES = (() => {
  const codes = {
    Escape: 0x01, Minus: 0x0c, Equal: 0x0d, Backspace: 0x0e,
    BracketLeft: 0x1a, BracketRight: 0x1b, Enter: 0x1c, Semicolon: 0x27, Quote: 0x28,
    Backquote: 0x29, Backslash: 0x2b, Comma: 0x33, Period: 0x34, Slash: 0x35,
    NumpadMultiply: 0x37, Space: 0x39, Home: 0x47, ArrowUp: 0x48, PageUp: 0x49,
    NumpadSubtract: 0x4a, ArrowLeft: 0x4b, ArrowRight: 0x4d, NumpadAdd: 0x4e, End: 0x4f,
    ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53, NumpadEnter: 0x1c,
  };
  "1234567890".split("").forEach((d, i) => { codes["Digit" + d] = 0x02 + i; });
  ["QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"].forEach((row, r) => {
    const first = [0x10, 0x1e, 0x2c][r];
    row.split("").forEach((c, i) => { codes["Key" + c] = first + i; });
  });
  return codes;
})();
const CHARACTERS = { Escape: 0x1b, Enter: 0x0d, Backspace: 0x08 };

// A keystroke's 16-bit code, as the BIOS gives it: scan code high,
// character low; 0 for a key with neither (the module has its code).
function keyCode(event) {
  const scan = SCAN_CODES[event.code] || 0;
  let ch = CHARACTERS[event.key] || 0;
  if (event.key.length === 1 && event.key.charCodeAt(0) < 0x80) ch = event.key.charCodeAt(0);
  return (scan << 8) | ch;
}

// The animation's keys: a character, or a key of the PC keyboard named
// above, without Ctrl, Alt or Meta. The rest (Tab and Shift+Tab, which move
// the focus, modifiers, function keys, the menu key, media keys, browser
// shortcuts) are the browser's.
const plainKey = (event) => !event.ctrlKey && !event.altKey && !event.metaKey && !event.isComposing &&
                            (event.key.length === 1 || event.code in SCAN_CODES);
