// Class prefix of the widget library's styles.
export const CLASS_PREFIX = 'folivox';
