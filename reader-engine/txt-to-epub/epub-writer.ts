// The EPUB 2 book written for a converted text.
import { strToU8, zipSync, type Zippable } from 'fflate';
import { languageDetector } from './book-info.ts';
import type { BookInfo, TxtChapter } from './chapters.ts';
import { escapeXml } from './markup.ts';

// The epoch as zip dates can hold it: their first day, 1980-01-01 00:00,
// taken in local time as the format is.
const EPOCH = new Date(1980, 0, 1);
const XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>';

const CONTAINER = `${XML_HEAD}
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>
  </rootfiles>
</container>`;

const STYLE = `body { line-height: 1.6; font-size: 1em; font-family: Arial, sans-serif; text-align: justify; }
p { text-indent: 2em; margin: 0; }
`;

const chapterName = (k: number) => `chapter${k}`;

function navMap(chapters: readonly TxtChapter[]): string {
  const points: string[] = [];
  let volumeOpen = false;
  chapters.forEach((chapter, i) => {
    const k = i + 1;
    if (chapter.isVolume && volumeOpen) points.push('</navPoint>');
    points.push(
      `<navPoint id="navPoint-${chapterName(k)}" playOrder="${k}"><navLabel><text>${chapter.title}</text></navLabel>` +
        `<content src="./OEBPS/${chapterName(k)}.xhtml"/>`,
    );
    // A volume stays open and gathers the chapters after it.
    if (chapter.isVolume) volumeOpen = true;
    else points.push('</navPoint>');
  });
  if (volumeOpen) points.push('</navPoint>');
  return points.join('\n');
}

function ncx(chapters: readonly TxtChapter[], info: BookInfo): string {
  return `${XML_HEAD}
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
<head>
<meta name="dtb:uid" content="${escapeXml(info.identifier)}"/>
<meta name="dtb:depth" content="1"/>
<meta name="dtb:totalPageCount" content="0"/>
<meta name="dtb:maxPageNumber" content="0"/>
</head>
<docTitle><text>${escapeXml(info.bookTitle)}</text></docTitle>
<docAuthor><text>${escapeXml(info.author)}</text></docAuthor>
<navMap>
${navMap(chapters)}
</navMap>
</ncx>`;
}

function chapterDocument(chapter: TxtChapter, languageOf: (text: string) => string): string {
  const lang = escapeXml(languageOf(chapter.text));
  return `${XML_HEAD}
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" lang="${lang}" xml:lang="${lang}">
<head>
<title>${chapter.title}</title>
<link rel="stylesheet" type="text/css" href="../style.css"/>
</head>
<body>${chapter.content}</body>
</html>`;
}

function opf(chapters: readonly TxtChapter[], info: BookInfo): string {
  const ids = chapters.map((_, i) => i + 1);
  return `${XML_HEAD}
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="book-id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
<dc:title>${escapeXml(info.bookTitle)}</dc:title>
<dc:language>${escapeXml(info.language)}</dc:language>
<dc:creator>${escapeXml(info.author)}</dc:creator>
<dc:identifier id="book-id">${escapeXml(info.identifier)}</dc:identifier>
</metadata>
<manifest>
${ids.map((k) => `<item id="chap${k}" href="OEBPS/${chapterName(k)}.xhtml" media-type="application/xhtml+xml"/>`).join('\n')}
<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
<item id="stylesheet" href="style.css" media-type="text/css"/>
</manifest>
<spine toc="ncx">
${ids.map((k) => `<itemref idref="chap${k}"/>`).join('\n')}
</spine>
</package>`;
}

export async function createEpub(chapters: readonly TxtChapter[], info: BookInfo): Promise<Uint8Array> {
  // Insertion order is archive order: readers expect the type first and
  // uncompressed, at a fixed offset.
  const files: Zippable = {
    mimetype: [strToU8('application/epub+zip'), { level: 0 }],
    'META-INF/container.xml': strToU8(CONTAINER),
    'toc.ncx': strToU8(ncx(chapters, info)),
    'style.css': strToU8(STYLE),
  };
  const languageOf = languageDetector();
  chapters.forEach((chapter, i) => (files[`OEBPS/${chapterName(i + 1)}.xhtml`] = strToU8(chapterDocument(chapter, languageOf))));
  files['content.opf'] = strToU8(opf(chapters, info));
  return zipSync(files, { mtime: EPOCH });
}
