document.addEventListener('DOMContentLoaded', () => { init(); });
