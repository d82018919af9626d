
// leading comment
//! inner doc

use std::fmt; /* trailing block */

/// Doc comment.
pub fn add(a: u32, b: u32) -> u32 {
    // body comment
    a + b // after
}

impl Foo {
    fn m(&self) -> Option<&str> { None }
}
   
// trailing comment
