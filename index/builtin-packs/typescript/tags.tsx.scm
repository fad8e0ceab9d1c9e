(jsx_opening_element name: (identifier) @name (#match? @name "^[A-Z]")) @reference.component
(jsx_self_closing_element name: (identifier) @name (#match? @name "^[A-Z]")) @reference.component
(jsx_expression (identifier) @name @reference.value)
