// café €
fn été() -> &'static str { "😀" }
