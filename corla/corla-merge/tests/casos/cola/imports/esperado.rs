use std::collections::VecDeque;
use std::fmt;
use mod_l;
use mod_r;

const MAXIMO: usize = 32;

pub struct Cola {
    items: VecDeque<u32>,
    nombre: String,
}

impl Cola {
    pub fn nueva(nombre: &str) -> Cola {
        Cola { items: VecDeque::new(), nombre: nombre.to_string() }
    }

    pub fn poner(&mut self, valor: u32) -> bool {
        if self.items.len() >= MAXIMO {
            return false;
        }
        self.items.push_back(valor);
        true
    }
}

impl fmt::Display for Cola {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{}({})", self.nombre, self.items.len())
    }
}

pub fn suma(cola: &Cola) -> u64 {
    let mut total = 0;
    for v in cola.items.iter() {
        total += *v as u64;
    }
    total
}
