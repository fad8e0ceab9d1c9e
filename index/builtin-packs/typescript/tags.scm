(program (lexical_declaration (variable_declarator value: (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))))
(program (export_statement declaration: (lexical_declaration (variable_declarator value: (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method)))))
(program (lexical_declaration (variable_declarator value: [(satisfies_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))
                                                          (as_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))])))
(program (export_statement declaration: (lexical_declaration (variable_declarator value: [(satisfies_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))
                                                          (as_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))]))))
(function_declaration name: (identifier) @name) @definition.function
(generator_function_declaration name: (identifier) @name) @definition.function
(function_signature name: (identifier) @name) @definition.function
(variable_declarator name: (identifier) @name value: [(arrow_function) (function_expression)]) @definition.function
(class_declaration name: (type_identifier) @name) @definition.class
(abstract_class_declaration name: (type_identifier) @name) @definition.class
(enum_declaration name: (identifier) @name) @definition.class
(interface_declaration name: (type_identifier) @name) @definition.interface
(type_alias_declaration name: (type_identifier) @name) @definition.type
(internal_module name: [(identifier) (nested_identifier)] @name) @definition.module
(module name: [(identifier) (string) (nested_identifier)] @name) @definition.module
(method_definition name: [(property_identifier) (private_property_identifier)] @name) @definition.method
(method_signature name: (property_identifier) @name) @definition.method
(abstract_method_signature name: (property_identifier) @name) @definition.method
(program (lexical_declaration (variable_declarator name: (identifier) @name) @definition.constant))
(program (export_statement declaration: (lexical_declaration (variable_declarator name: (identifier) @name) @definition.constant)))

(call_expression function: (identifier) @name) @reference.call
(call_expression function: (member_expression object: (identifier) @qualifier property: (property_identifier) @name)) @reference.method
(call_expression function: (member_expression property: (property_identifier) @name)) @reference.method
(new_expression constructor: (identifier) @name) @reference.class
(extends_clause value: (identifier) @name) @reference.class
(implements_clause (type_identifier) @name) @reference.implementation
(implements_clause (generic_type name: (type_identifier) @name)) @reference.implementation
(extends_type_clause type: (type_identifier) @name) @reference.interface
(extends_type_clause type: (generic_type name: (type_identifier) @name)) @reference.interface
(nested_type_identifier module: (identifier) @qualifier name: (type_identifier) @name) @reference.type
((type_identifier) @name @reference.type)

(arguments (identifier) @name @reference.value)
(assignment_expression right: (identifier) @name @reference.value)
(binary_expression left: (identifier) @name @reference.value)
(binary_expression right: (identifier) @name @reference.value)
(unary_expression argument: (identifier) @name @reference.value)
(return_statement (identifier) @name @reference.value)
(spread_element (identifier) @name @reference.value)
(array (identifier) @name @reference.value)
(export_specifier name: (identifier) @name @reference.value)
(export_statement value: (identifier) @name @reference.value)
(subscript_expression object: (identifier) @name @reference.value)
(subscript_expression index: (identifier) @name @reference.value)
(variable_declarator value: (identifier) @name @reference.value)
(pair value: (identifier) @name @reference.value)
(shorthand_property_identifier) @name @reference.value
(member_expression object: (identifier) @qualifier property: (property_identifier) @name) @reference.value
(member_expression object: (identifier) @name @reference.value)
