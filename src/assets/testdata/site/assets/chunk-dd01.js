export const chunk = 'dd01';
