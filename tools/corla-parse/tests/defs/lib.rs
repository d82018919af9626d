//! Sample crate.
pub struct Punto { pub x: i32, pub y: i32 }

pub(crate) const LIMITE: usize = 10;

pub fn suma(a: i32, b: i32) -> i32 {
    a + b
}

pub fn adicion(x: i32, y: i32) -> i32 {
    x + y
}

impl Punto {
    pub fn norma(&self) -> i32 { self.x * self.x + self.y * self.y }
    fn nuevo() -> Self { Punto { x: 0, y: 0 } }
}

mod interno {
    pub fn suma(a: i32, b: i32) -> i32 {
        a + b
    }
}
