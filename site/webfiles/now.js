// The Now page: asks the service for /reports/now.json every few seconds and draws the
// figures and the two tables from it. Texts go in as text, never as markup.
(function () {
  'use strict';
  var REFRESH_MS = 3000;

  function text(id, value) { document.getElementById(id).textContent = value; }

  function cell(row, value, right, title) {
    var td = row.insertCell(-1);
    td.textContent = value;
    if (right) td.align = 'right';
    if (title) td.title = title;
    return td;
  }

  function hostCell(row, value) {
    // Host names wrap only after their dots and colons, as in the report tables.
    var td = row.insertCell(-1);
    var outer = document.createElement('span');
    outer.className = 'host';
    (value.match(/[^.:]*[.:]?/g) || []).forEach(function (part) {
      if (!part) return;
      if (outer.firstChild) outer.appendChild(document.createElement('wbr'));
      var span = document.createElement('span');
      span.textContent = part;
      outer.appendChild(span);
    });
    td.appendChild(outer);
    return td;
  }

  function sizeCell(row, bytes, shown) {
    var td = cell(row, shown, true, bytes.toLocaleString() + ' bytes');
    td.setAttribute('data-v', bytes);
    return td;
  }

  function refill(table, items, draw, empty, columns) {
    while (table.rows.length > 1) table.deleteRow(1);
    if (!items.length) {
      var td = table.insertRow(-1).insertCell(-1);
      td.colSpan = columns;
      td.textContent = empty;
      return;
    }
    items.forEach(function (item) { draw(table.insertRow(-1), item); });
  }

  function show(data) {
    if (!data.available) {
      text('now-status', 'The capture is not running in this process, so there is nothing to show now.');
      return;
    }
    text('now-status', 'As of ' + data.time + '; refreshed every ' + REFRESH_MS / 1000 + ' seconds.');
    text('now-rate', data.packetsPerSecond === null ? '\u2013' : data.packetsPerSecond.toLocaleString());
    text('now-open', data.openConnections.toLocaleString());
    text('now-packets', data.packets.toLocaleString());
    text('now-hour', data.hour);
    refill(document.getElementById('now-workstations'), data.workstations, function (row, w) {
      var td = row.insertCell(-1);
      var label = w.name === w.address ? w.name : w.name + ' (' + w.address + ')';
      if (w.id !== null) {
        var a = document.createElement('a');
        a.href = '/reports/workstation.dws?id=' + w.id + '&dateid=' + data.day;
        a.textContent = label;
        td.appendChild(a);
      } else {
        td.textContent = label;
      }
      sizeCell(row, w.received, w.receivedText);
      sizeCell(row, w.sent, w.sentText);
    }, 'No traffic yet this hour.', 3);
    refill(document.getElementById('now-connections'), data.connections, function (row, c) {
      cell(row, c.workstation);
      hostCell(row, c.host || c.remote).title = c.remote;
      cell(row, String(c.port), true);
      sizeCell(row, c.received, c.receivedText);
      sizeCell(row, c.sent, c.sentText);
      cell(row, c.since);
    }, 'No connection is open.', 6);
  }

  function poll() {
    fetch('/reports/now.json', { cache: 'no-store' })
      .then(function (r) {
        if (!r.ok) throw new Error('the server answered ' + r.status);
        return r.json();
      })
      .then(show)
      .catch(function (e) { text('now-status', 'Could not read the current figures: ' + e.message); })
      .then(function () { setTimeout(poll, REFRESH_MS); });
  }
  poll();
})();
