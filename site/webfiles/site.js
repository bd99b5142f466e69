// The site's own small script: a click on a column heading of a report table sorts its
// rows (again: the other way round). Cells that carry a data-v value (sizes, dates) sort
// by it; other cells by number when they read as one, else by text.
(function () {
  'use strict';

  function sortKey(cell) {
    var marked = cell.querySelector('[data-v]');
    var text = marked ? marked.getAttribute('data-v') : cell.textContent.trim();
    var number = Number(text);
    return text !== '' && !isNaN(number) ? number : text.toLowerCase();
  }

  function compare(a, b) {
    if (typeof a === typeof b) return a < b ? -1 : a > b ? 1 : 0;
    return typeof a === 'number' ? -1 : 1;  // numbers before texts
  }

  function makeSortable(table) {
    var header = table.rows[0];
    if (!header || table.rows.length < 3) return;
    Array.prototype.forEach.call(header.cells, function (th, column) {
      th.classList.add('sortable');
      th.title = 'Sort by this column';
      th.addEventListener('click', function () {
        var ascending = th.getAttribute('aria-sort') !== 'ascending';
        Array.prototype.forEach.call(header.cells, function (other) { other.removeAttribute('aria-sort'); });
        th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
        var rows = Array.prototype.slice.call(table.rows, 1);
        var parent = rows[0].parentNode;
        rows.map(function (row, index) { return { row: row, key: sortKey(row.cells[column]), index: index }; })
          .sort(function (x, y) { return (ascending ? 1 : -1) * compare(x.key, y.key) || x.index - y.index; })
          .forEach(function (entry) { parent.appendChild(entry.row); });
      });
    });
  }

  document.querySelectorAll('table.sqltable').forEach(makeSortable);
})();
