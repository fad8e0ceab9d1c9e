(impl_item body: (declaration_list (function_item name: (identifier) @name) @definition.method))
(trait_item body: (declaration_list (function_item name: (identifier) @name) @definition.method))
(impl_item body: (declaration_list (function_signature_item name: (identifier) @name) @definition.method))
(trait_item body: (declaration_list (function_signature_item name: (identifier) @name) @definition.method))
(function_item name: (identifier) @name) @definition.function
(function_signature_item name: (identifier) @name) @definition.function
(struct_item name: (type_identifier) @name) @definition.class
(enum_item name: (type_identifier) @name) @definition.class
(union_item name: (type_identifier) @name) @definition.class
(type_item name: (type_identifier) @name) @definition.type
(associated_type name: (type_identifier) @name) @definition.type
(trait_item name: (type_identifier) @name) @definition.interface
(mod_item name: (identifier) @name) @definition.module
(macro_definition name: (identifier) @name) @definition.macro
(const_item name: (identifier) @name) @definition.constant
(static_item name: (identifier) @name) @definition.constant
(field_declaration name: (field_identifier) @name) @definition.field
(enum_variant name: (identifier) @name) @definition.variant

(impl_item trait: [(type_identifier) @name
                   (scoped_type_identifier name: (type_identifier) @name)
                   (generic_type type: [(type_identifier) @name (scoped_type_identifier name: (type_identifier) @name)])]) @reference.implementation
(impl_item type: [(type_identifier) @name
                  (scoped_type_identifier name: (type_identifier) @name)
                  (generic_type type: [(type_identifier) @name (scoped_type_identifier name: (type_identifier) @name)])]) @reference.implementation

(call_expression function: (field_expression value: (self) @qualifier field: (field_identifier) @name)) @reference.method
(call_expression function: (field_expression field: (field_identifier) @name)) @reference.method
(call_expression function: (generic_function function: (field_expression value: (self) @qualifier field: (field_identifier) @name))) @reference.method
(call_expression function: (generic_function function: (field_expression field: (field_identifier) @name))) @reference.method
(call_expression function: (identifier) @name) @reference.call
(call_expression function: (scoped_identifier path: (_) @qualifier name: (identifier) @name)) @reference.call
(call_expression function: (generic_function function: (identifier) @name)) @reference.call
(call_expression function: (generic_function function: (scoped_identifier path: (_) @qualifier name: (identifier) @name))) @reference.call
(tuple_struct_pattern type: (identifier) @name) @reference.call
(tuple_struct_pattern type: (scoped_identifier path: (_) @qualifier name: (identifier) @name)) @reference.call
(macro_invocation macro: (identifier) @name) @reference.macro
(macro_invocation macro: (scoped_identifier path: (_) @qualifier name: (identifier) @name)) @reference.macro
(struct_expression name: (type_identifier) @name) @reference.class
(struct_expression name: (scoped_type_identifier path: (_) @qualifier name: (type_identifier) @name)) @reference.class
(struct_pattern type: (type_identifier) @name) @reference.class
(struct_pattern type: (scoped_type_identifier path: (_) @qualifier name: (type_identifier) @name)) @reference.class

(call_expression function: (scoped_identifier path: (identifier) @name) @_call (#not-eq? @name "Self")) @reference.type
(call_expression function: (scoped_identifier path: (scoped_identifier path: (_) @qualifier name: (identifier) @name)
  (#match? @name "^[A-Z]"))) @reference.type
(scoped_type_identifier path: (_) @qualifier name: (type_identifier) @name) @reference.type
((type_identifier) @name @reference.type (#not-eq? @name "Self"))

(scoped_identifier path: (_) @qualifier name: (identifier) @name (#match? @name "^[A-Z][A-Z0-9_]+$")) @reference.value
((identifier) @name @reference.value (#match? @name "^[A-Z][A-Z0-9_]+$"))
