// header
import { x } from "./x";

export interface Shape { area(): number; }

/** doc */
export class Circle implements Shape {
  constructor(private r: number) {}
  area(): number { return Math.PI * this.r ** 2; } // trailing
}

enum Color { Red = 1, Green }
type Pair<T> = [T, T];
