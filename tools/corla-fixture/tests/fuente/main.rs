fn sumar(a: i32, b: i32) -> i32 {
    a + b + 0
}

fn triple(x: i32) -> i32 {
    x * 3
}

struct Punto {
    x: i32,
    y: i32,
}

fn main() {
    let p = Punto { x: 1, y: 2 };
    println!("{}", sumar(p.x, p.y) + triple(4));
}
