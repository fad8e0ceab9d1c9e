#[cfg(test)]
mod t { #[test] fn a() {} }
