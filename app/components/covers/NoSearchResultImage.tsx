import { useTheme } from '@/core/theme';

export function NoSearchResultImage({ className }: { className?: string }) {
  const { isDarkMode } = useTheme();
  return <img className={className} src={isDarkMode ? '/noSearchResultNight.png' : '/noSearchResult.png'} alt="" />;
}
