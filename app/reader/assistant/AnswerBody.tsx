// An answer's Markdown as React elements, block by block: while the answer
// streams only its last block renders again, and the blocks it settled are
// reused by its stored bubble, so the finished answer costs one block more.
// Links and citations are handled by one handler on the body, as the shared
// blocks carry none of their own.
import { memo, useMemo, useRef } from 'react';
import { cachedAnswerBlock, markupClickHandler, MarkdownBlockSplitter, MAX_MARKUP_CHARS, plainMarkup, renderAnswerMarkup } from '@/core/markup';

const Block = memo(function Block({ source, growing }: { source: string; growing: boolean }) {
  // A growing block would only fill the cache with its drafts.
  return <>{growing ? renderAnswerMarkup(source) : cachedAnswerBlock(source)}</>;
});

export interface AnswerBodyProps {
  text: string;
  /** The text is still growing. */
  streaming?: boolean;
  onLink?(href: string): void;
  onCitation?(sourceId: string): void;
}

export function AnswerBody({ text, streaming = false, onLink, onCitation }: AnswerBodyProps) {
  const splitter = useRef<MarkdownBlockSplitter | null>(null);
  splitter.current ??= new MarkdownBlockSplitter();
  // An answer past the bound is shown as text whole: its blocks are not even cut.
  const tooLong = text.length > MAX_MARKUP_CHARS;
  const blocks = useMemo(() => (tooLong ? [] : splitter.current!.split(text)), [text, tooLong]);
  const onClick = useMemo(() => markupClickHandler({ onLink, onCitation }), [onLink, onCitation]);
  if (tooLong) return <div className="markup">{plainMarkup(text)}</div>;
  return (
    <div className="markup" onClick={onClick}>
      {blocks.map((source, i) => (
        <Block key={i} source={source} growing={streaming && i === blocks.length - 1} />
      ))}
    </div>
  );
}
