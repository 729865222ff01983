// A logout ends with a new document: the cleared databases stay refused for
// the old one's whole life.
export const pageDocument = {
  replace(url: string): void {
    window.location.replace(url);
  },
  reload(): void {
    window.location.reload();
  },
};
