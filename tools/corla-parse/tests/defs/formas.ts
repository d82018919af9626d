export interface Forma {
  area(): number;
}

export class Circulo implements Forma {
  constructor(private r: number) {}
  area(): number {
    return Math.PI * this.r * this.r;
  }
}

abstract class Base {
  abstract nombre(): string;
}

function mayor(a: number, b: number): number {
  return a > b ? a : b;
}

declare function externa(x: string): void;
