package muestra

import "fmt"

// Punto is a point.
type Punto struct {
	X, Y int
}

type (
	Alias = Punto
	Lista []Punto
)

func Suma(a, b int) int {
	return a + b
}

func adicion(x, y int) int {
	return x + y
}

func (p Punto) Norma() int {
	return p.X*p.X + p.Y*p.Y
}

func imprimir(p *Punto) {
	fmt.Println(p)
}
