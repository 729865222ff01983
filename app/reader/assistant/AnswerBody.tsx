// An answer's Markdown as React elements. While the answer streams it is
// rendered block by block, so that only its last block is rendered again;
// a finished answer is rendered in one go.
import { memo, useMemo, useRef } from 'react';
import { MarkdownBlockSplitter, renderAnswerMarkup, type RebuildOptions } from '@/core/markup';

const Block = memo(function Block({ source, options }: { source: string; options: RebuildOptions }) {
  return <>{renderAnswerMarkup(source, options)}</>;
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
  const blocks = useMemo(() => (streaming ? splitter.current!.split(text) : [text]), [text, streaming]);
  const options = useMemo(() => ({ onLink, onCitation }), [onLink, onCitation]);
  return (
    <div className="markup">
      {blocks.map((source, i) => (
        <Block key={i} source={source} options={options} />
      ))}
    </div>
  );
}
