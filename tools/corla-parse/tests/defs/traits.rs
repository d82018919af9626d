pub trait Forma {
    fn area(&self) -> f64;
}

pub enum Color { Rojo, Verde }

type Par = (u8, u8);

static CUENTA: u32 = 0;

macro_rules! doble { ($e:expr) => { $e * 2 }; }

pub fn primero(p: Par) -> u8 { p.0 }
pub fn primero_v2(p: Par) -> u8 { p.1 }
