// An answer's Markdown as React elements, block by block: while the answer
// grows only its last block is rendered again.
import { memo, useMemo, useRef } from 'react';
import { MarkdownBlockSplitter, renderAnswerMarkup, type RebuildOptions } from '@/core/markup';

const Block = memo(function Block({ source, options }: { source: string; options: RebuildOptions }) {
  return <>{renderAnswerMarkup(source, options)}</>;
});

export interface AnswerBodyProps {
  text: string;
  onLink?(href: string): void;
  onCitation?(sourceId: string): void;
}

export function AnswerBody({ text, onLink, onCitation }: AnswerBodyProps) {
  const splitter = useRef<MarkdownBlockSplitter | null>(null);
  splitter.current ??= new MarkdownBlockSplitter();
  const blocks = useMemo(() => splitter.current!.split(text), [text]);
  const options = useMemo(() => ({ onLink, onCitation }), [onLink, onCitation]);
  return (
    <div className="markup">
      {blocks.map((source, i) => (
        <Block key={i} source={source} options={options} />
      ))}
    </div>
  );
}
