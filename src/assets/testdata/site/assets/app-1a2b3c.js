import './chunk-dd01.js';
document.getElementById('root').textContent = 'fixture';
