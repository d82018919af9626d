function saludo(nombre) {
  return "hola " + nombre;
}

class Contador {
  constructor() { this.n = 0; }
  uno() { this.n += 1; return this.n; }
}

module.exports = { saludo, Contador };
