// The fixed look of page documents: stacked layers, paragraph and character
// boxes, hover and active states.
export const PAGE_STYLE = `
html, body { margin: 0; padding: 0; background: #fff; }
html { transform-origin: 0 0; overflow: hidden; }
body { position: relative; }
#canvas { position: absolute; inset: 0; display: block; }
.textLayer, .annotationLayer { position: absolute; inset: 0; }
.hiddenCanvasElement { display: none !important; }
.pdfParagraphLayer { position: absolute; left: 0; top: 0; pointer-events: none; z-index: 1; }
.annotationLayer { z-index: 3; }
.pdfParagraphBox, .pdfCharacterBox, .pdfParagraphHoverExpansionRect { position: absolute; box-sizing: border-box; }
.pdfParagraphBox { pointer-events: auto; cursor: pointer; border: 1px solid rgba(255, 153, 0, 0.85);
  background: rgba(255, 193, 7, 0.08); border-radius: 2px; }
.pdfParagraphLayer[data-paragraph-boxes="off"] .pdfParagraphBox:not(.pdfParagraphBoxActive) { border-color: transparent; background: transparent; }
.pdfParagraphBox.pdfParagraphBoxConnected { border-color: rgb(0, 166, 166); background: rgba(0, 166, 166, 0.18); }
.pdfParagraphLayer[data-paragraph-boxes="off"] .pdfParagraphBox.pdfParagraphBoxConnected:not(.pdfParagraphBoxActive) { border-color: transparent; background: transparent; }
.pdfParagraphBox.pdfParagraphBoxActive { background: rgba(107, 121, 251, 0.2); border-color: transparent; }
.pdfParagraphBox.pdfParagraphBoxActiveExpanded { background: transparent; }
.pdfParagraphBox.pdfParagraphBoxOutlineOnly { background: transparent; }
.pdfParagraphBox.pdfParagraphBoxActive.pdfParagraphBoxConnected { outline: 2px solid rgb(0, 166, 166); }
.pdfParagraphBox.pdfParagraphBoxHovered, .pdfParagraphBox.pdfParagraphBoxConnectedHover { background: rgba(201, 170, 118, 0.32); }
.pdfParagraphLayer[data-background-only="on"] .pdfParagraphBox,
.pdfParagraphLayer[data-background-only="on"] .pdfCharacterBox { border-color: transparent; }
.pdfParagraphHoverExpansionGroup { position: absolute; inset: 0; opacity: 0; pointer-events: none; }
.pdfParagraphHoverExpansionRect { background: rgb(201, 170, 118); }
.pdfParagraphHoverExpansionGroup.pdfParagraphHoverExpansionGroupHovered { opacity: 0.32; }
.pdfParagraphHoverExpansionGroup.pdfParagraphHoverExpansionGroupActive { opacity: 0.2; }
.pdfParagraphHoverExpansionGroupActive .pdfParagraphHoverExpansionRect { background: rgb(107, 121, 251); }
.pdfCharacterBox { border: 1px solid rgba(255, 77, 79, 0.55); background: rgba(255, 77, 79, 0.08); }
.pdfCharacterBox.pdfCharacterBoxType-text { border-color: rgba(82, 196, 26, 0.72); background: rgba(82, 196, 26, 0.08); }
.pdfCharacterBox.pdfCharacterBoxType-symbol { border-color: rgba(255, 77, 79, 0.78); background: rgba(255, 77, 79, 0.1); }
.pdfCharacterBox.pdfCharacterBoxType-other { border-color: rgba(250, 140, 22, 0.7); background: rgba(250, 140, 22, 0.08); }
.pdfCharacterBox.pdfCharacterBoxHovered { background: rgba(201, 170, 118, 0.32); }
.pdfCharacterBox.pdfCharacterBoxActive { background: rgba(107, 121, 251, 0.4); border: none; }
`;
