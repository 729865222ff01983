// @vitest-environment jsdom
import { test } from 'vitest';
import { Blob as NodeBlob } from 'node:buffer';
import { unzlibSync } from 'fflate';
import { mobiFixtures } from '@/tools/fixtures/mobi/index.ts';
import { MOBI } from '@/reader-engine/mobi/index.ts';
test('probe', async () => {
  for (const f of mobiFixtures) {
    try {
      const book = await new MOBI({ unzlib: unzlibSync }).open(new NodeBlob([await f.build()]) as unknown as Blob);
      const docs = [];
      for (const s of book.sections) docs.push((await s.createDocument!()).documentElement.outerHTML.length);
      console.log(f.name, JSON.stringify(book.metadata).slice(0, 200), JSON.stringify(book.toc).slice(0, 300), docs);
    } catch (e) { console.log(f.name, 'ERR', String(e)); }
  }
});
