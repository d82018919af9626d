// Package p is a sample.
package p

import "fmt"

/* block comment */
type T struct {
	A int // field comment
}

func (t T) M(a, b int) (int, error) {
	x := a + b
	for i := 0; i < x; i++ {
		fmt.Println(i)
	}
	return x, nil
}
