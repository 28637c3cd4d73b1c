// The page's pure functions: numbers, names and bytes made into what the
// page shows or saves. No state, no page: node:test runs them as they are
// (tests/browser/view_format_test.mjs).

// A colour as #rrggbb.
export function hex(r, g, b) {
  return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
}

// A size as people read it: bytes, KiB or MiB.
export function sizeText(bytes) {
  if (bytes < 1024) return bytes + ' B';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KiB';
  return (bytes / 1024 / 1024).toFixed(1) + ' MiB';
}

// "1 member", "10,240 members".
export function counted(n, noun) {
  return n.toLocaleString('en') + ' ' + noun + (n === 1 ? '' : 's');
}

// A member's kind by its name's extension, in capitals; "data" without one.
export function extensionKind(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : 'data';
}

// How many times a thumbnail of width x height is shown enlarged, by whole
// pixels, to fill as much of a box x box cell as it can: an 8x8 sprite is a
// 128-pixel block, not a dot. Larger thumbnails are shown as they are.
export function thumbScale(width, height, box) {
  if (!(width > 0 && height > 0)) return 1;
  return Math.max(1, Math.floor(Math.min(box / width, box / height)));
}

// Bytes as a hex dump: offset, 16 bytes in hex, and those that are printable
// ASCII, one line each.
export function hexDump(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.subarray(at, at + 16);
    const hexes = Array.from(row, (b) => b.toString(16).padStart(2, '0')).join(' ');
    const chars = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    lines.push(at.toString(16).padStart(8, '0') + '  ' + hexes.padEnd(48) + '  ' + chars);
  }
  return lines.join('\n');
}

// A palette (256 entries of red, green, blue) as an Adobe colour table:
// 768 bytes, the number of colours in use (big-endian), and no transparent
// entry (0xFFFF).
export function actPalette(palette, colours) {
  const bytes = new Uint8Array(772);
  bytes.set(palette.subarray(0, 768));
  bytes[768] = colours >> 8;
  bytes[769] = colours & 255;
  bytes[770] = 0xFF;
  bytes[771] = 0xFF;
  return bytes;
}

// The same palette as JASC text, CRLF lines, all 256 entries.
export function jascPalette(palette) {
  const lines = ['JASC-PAL', '0100', '256'];
  for (let i = 0; i < 256; ++i) lines.push(palette[i * 3] + ' ' + palette[i * 3 + 1] + ' ' + palette[i * 3 + 2]);
  return lines.join('\r\n') + '\r\n';
}

// The address fragment that names a node of the tree by its key.
export function hashOf(key) {
  return key === undefined || key === null ? '#' : '#p=' + encodeURIComponent(key);
}
