// sample
function suma(a, b) {
  return a + b;
}

function adicion(x, y) {
  return x + y;
}

class Pila {
  constructor() { this.items = []; }
  push(v) { this.items.push(v); }
}

function* contador(n) {
  for (let i = 0; i < n; i++) yield i;
}

const flecha = (a) => a + 1;
export { suma, adicion };
