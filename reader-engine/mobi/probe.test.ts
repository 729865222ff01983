// @vitest-environment jsdom
import { test } from 'vitest';
import { Blob as NodeBlob } from 'node:buffer';
import { unzlibSync } from 'fflate';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { MOBI } from '@/reader-engine/mobi/index.ts';
test('probe', async () => {
  const book = await new MOBI({ unzlib: unzlibSync }).open(new NodeBlob([await fixtureBytes('kf8.azw3')]) as unknown as Blob);
  console.log(JSON.stringify(book.toc), JSON.stringify(book.landmarks), book.sections.map(s => [s.size, s.linear, s.pageSpread]), book.rendition, book.dir);
  for (const i of [0, 1, 3]) console.log((await book.sections[i]!.loadContent!()).replace(/lorem|ipsum|dolor|sit|amet|consectetur|adipiscing|elit|sed|do|eiusmod|tempor|incididunt|ut|labore|et|dolore|magna|aliqua/g, '').replace(/\s+/g, ' ').slice(0, 1500));
  const r = book.resolveHref!('kindle:pos:fid:0005:off:' + '0'.repeat(10));
  console.log(r);
  console.log(await book.getCover!());
});
