// A store's description: only paragraphs, breaks and spans are rebuilt, with
// no attributes; "Expand all" beyond three lines.
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useT } from '@/core/i18n';
import { renderDescriptionMarkup } from '@/core/markup';

const TRAILING_BREAKS = /(?:\s|<br\s*\/?>)+$/i;

export function Description({ html }: { html: string }) {
  const { t } = useT();
  const nodes = useMemo(() => renderDescriptionMarkup(html.replace(TRAILING_BREAKS, '')), [html]);
  const ref = useRef<HTMLDivElement>(null);
  const [expanded, setExpanded] = useState(false);
  const [long, setLong] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && !expanded) setLong(el.scrollHeight > el.clientHeight + 1);
  }, [nodes, expanded]);
  if (!html.trim()) return null;
  return (
    <div className="store-description">
      <div ref={ref} data-testid="store-description" className={expanded ? 'store-description-text' : 'store-description-text clamped'}>
        {nodes}
      </div>
      {long || expanded ? (
        <button type="button" className="store-link-button" onClick={() => setExpanded(!expanded)}>
          {expanded ? t('common_collapse') : t('common_show_more')}
        </button>
      ) : null}
    </div>
  );
}
