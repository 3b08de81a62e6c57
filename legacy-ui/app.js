'use strict';
const { invoke } = window.__CORVANE__ ? window.__CORVANE__.core : { invoke: () => Promise.reject('no bridge') };
document.addEventListener('DOMContentLoaded', () => {
  invoke('get_app_version').then((v) => { document.getElementById('version').textContent = v; }, () => {});
});
