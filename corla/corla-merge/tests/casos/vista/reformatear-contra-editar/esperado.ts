import { Modelo } from "./modelo";
import { dibujar } from "./dibujo";

const ANCHO: number = 80;
const ALTO: number = 24;

interface Celda {
  fila: number;
  columna: number;
}

function centro(m: Modelo): Celda {
  const fila = Math.floor(ALTO / 2);
  return { fila, columna: Math.floor(ANCHO / 2) };
}

function pintar(m: Modelo, c: Celda): void {
      const texto = m.titulo.padEnd(ANCHO_r);
      dibujar(c.fila, c.columna, texto);
}

export function refrescar(m: Modelo): number {
  const c = centro(m);
  pintar(m, c);
  return c.fila;
}

export class Vista {
  constructor(private modelo: Modelo) {}

  mostrar(): number {
    return refrescar(this.modelo);
  }
}
