'use strict';
// Sorts a table by a column when its heading is clicked: by the cells' data-v number where the
// heading says data-type="number", else by their text. Without scripting the tables keep their order.
document.documentElement.classList.add('js');
for (const table of document.querySelectorAll('table.sortable')) {
  const heads = Array.from(table.tHead.rows[0].cells);
  heads.forEach((th, column) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = th.textContent;
    th.textContent = '';
    th.appendChild(button);
    button.addEventListener('click', () => {
      const up = th.getAttribute('aria-sort') !== 'ascending';
      for (const h of heads) h.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
      const numeric = th.dataset.type === 'number';
      const key = (row) => {
        const cell = row.cells[column];
        if (!numeric) return cell.textContent;
        return Number(cell.dataset.v !== undefined ? cell.dataset.v : cell.textContent.replace(/,/g, ''));
      };
      const body = table.tBodies[0];
      const rows = Array.from(body.rows).map((row, i) => [key(row), i, row]);
      rows.sort((a, b) => {
        const d = numeric ? a[0] - b[0] : a[0].localeCompare(b[0]);
        return (up ? d : -d) || a[1] - b[1];
      });
      body.append(...rows.map((r) => r[2]));
    });
  });
}
