// The floor of a key-to-screen figure in this web view: a key does nothing
// but swap the page's plain fill.
const fills = ['#ffffff', '#202020'];
let shown = 0;
for (const el of [document.documentElement, document.body]) {
  el.style.margin = '0';
  el.style.height = '100%';
}
document.body.style.background = fills[shown];
addEventListener('keydown', () => {
  shown ^= 1;
  document.body.style.background = fills[shown];
});
