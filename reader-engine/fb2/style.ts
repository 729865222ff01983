// The one style sheet every section page links to.
export const FB2_STYLE = `@namespace epub "http://www.idpf.org/2007/ops";
body > img, section > img { display: block; margin: auto; }
.title { text-align: center; margin: 3em 0; }
.notesBodyType .title { text-align: start; margin: 1em 0; }
p { margin: 0; text-indent: 1em; }
p:first-child, :not(p) + p { text-indent: 0; }
.poem p { text-indent: 0; margin: 1em; }
.text-author, .date { text-align: end; }
.text-author::before { content: "—"; }
table { border-collapse: collapse; }
td, th { padding: 0.25em; }
a[epub|type~="noteref"] { font-size: 0.75em; vertical-align: super; }
`;
