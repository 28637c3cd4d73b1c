// The page's pure functions, under node:test: no browser, no server.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  actPalette, counted, extensionKind, hashOf, hex, hexDump, jascPalette, sizeText, thumbScale,
} from '../../host/view/page/view_format.js';

test('sizes, counts, colours, kinds and addresses read as the page shows them', () => {
  const cases = [
    [sizeText(0), '0 B'], [sizeText(1023), '1023 B'], [sizeText(1024), '1.0 KiB'],
    [sizeText(1024 * 1024 - 1), '1024.0 KiB'], [sizeText(1024 * 1024), '1.0 MiB'],
    [sizeText(139 * 1024 * 1024 + 1), '139.0 MiB'],
    [counted(1, 'member'), '1 member'], [counted(0, 'member'), '0 members'],
    [counted(10240, 'member'), '10,240 members'],
    [hex(0, 15, 255), '#000fff'], [hex(255, 128, 1), '#ff8001'],
    [extensionKind('A.GP8'), 'GP8'], [extensionKind('notes.txt'), 'TXT'], [extensionKind('a.b.arc'), 'ARC'],
    [extensionKind('README'), 'data'], [extensionKind('.hidden'), 'data'], [extensionKind('END.'), ''],
    [hashOf('0/5/0'), '#p=0%2F5%2F0'], [hashOf(null), '#'], [hashOf(undefined), '#'], [hashOf('d:a b/'), '#p=d%3Aa%20b%2F'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('a thumbnail smaller than its cell is enlarged by the largest whole factor that fits', () => {
  const cases = [
    // width, height, box, times
    [8, 8, 128, 16], [37, 23, 128, 3], [64, 64, 128, 2], [65, 10, 128, 1], [128, 128, 128, 1],
    [200, 100, 128, 1], [1, 128, 128, 1], [1, 1, 128, 128], [0, 5, 128, 1], [5, 0, 128, 1],
    [NaN, 5, 128, 1],
  ];
  for (const [width, height, box, times] of cases) {
    assert.equal(thumbScale(width, height, box), times, `${width}x${height} in ${box}`);
  }
});

test('a hex dump shows offsets, 16 bytes a line and printable ASCII alone', () => {
  assert.equal(hexDump(new Uint8Array([])), '');
  const bytes = Uint8Array.from({ length: 18 }, (_, i) => [0x41, 0x1f, 0x7e, 0x7f, 0x20][i % 5]);
  assert.equal(hexDump(bytes),
    '00000000  41 1f 7e 7f 20 41 1f 7e 7f 20 41 1f 7e 7f 20 41   A.~. A.~. A.~. A\n' +
    '00000010  1f 7e' + ' '.repeat(43) + '  .~');
});

test('a palette saves as an Adobe colour table and as JASC text', () => {
  const palette = Uint8Array.from({ length: 768 }, (_, i) => (i * 7) & 255);
  const act = actPalette(palette, 300);
  assert.equal(act.length, 772);
  assert.deepEqual(act.subarray(0, 768), palette);
  assert.deepEqual([...act.subarray(768)], [1, 44, 0xFF, 0xFF]);  // 300 colours, none transparent
  const jasc = jascPalette(palette).split('\r\n');
  assert.equal(jasc.length, 3 + 256 + 1);
  assert.deepEqual(jasc.slice(0, 4), ['JASC-PAL', '0100', '256', '0 7 14']);
  assert.equal(jasc[258], [765, 766, 767].map((v) => (v * 7) & 255).join(' '));
  assert.equal(jasc[259], '');
});
