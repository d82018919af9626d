'use strict';
// comment
const a = 1, b = `tmpl ${a}`;

function* gen(x, ...rest) {
  for (const y of rest) yield y; /* c */
}

class K { m() { return /re+/g.test("x"); } }
module.exports = { gen, K };
