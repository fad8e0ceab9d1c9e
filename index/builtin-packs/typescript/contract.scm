; Exported declarations at the top of a file are promises; an export inside a namespace is the
; namespace's. Their parameters, fields and variants are their members.
(program (export_statement declaration: [(function_declaration) (generator_function_declaration) (function_signature)
                                         (class_declaration) (abstract_class_declaration) (enum_declaration)
                                         (interface_declaration) (type_alias_declaration) (internal_module)] @contract.exported))
; A function constant is promised on its declarator, any other constant on its declaration, as the
; tags put their spans.
(program (export_statement declaration: (lexical_declaration (variable_declarator) @contract.exported) @contract.exported))
(export_statement !source (export_clause (export_specifier name: (identifier) @contract.exported.name)))

; Parameters: one with a default, a marked optional one or a rest parameter may be left out by callers.
(required_parameter pattern: (identifier) @member.name value: (_) @member.optional) @member.param
(required_parameter pattern: (identifier) @member.name) @member.param
(optional_parameter pattern: (identifier) @member.name) @member.param @member.optional
(required_parameter pattern: (rest_pattern (identifier) @member.name)) @member.param @member.optional
(optional_parameter pattern: (rest_pattern (identifier) @member.name)) @member.param @member.optional
; A destructured parameter is named by its type; with an inline object type its properties are the members.
(required_parameter pattern: [(object_pattern) (array_pattern)]
  type: (type_annotation [(type_identifier) (generic_type) (nested_type_identifier)] @member.name)) @member.param
(optional_parameter pattern: [(object_pattern) (array_pattern)]
  type: (type_annotation [(type_identifier) (generic_type) (nested_type_identifier)] @member.name)) @member.param @member.optional
(_ pattern: [(object_pattern) (array_pattern)]
  type: (type_annotation (object_type [(property_signature name: (_) @member.name "?" @member.optional)
                                       (method_signature name: (_) @member.name "?" @member.optional)] @member.field)))
(_ pattern: [(object_pattern) (array_pattern)]
  type: (type_annotation (object_type [(property_signature name: (_) @member.name)
                                       (method_signature name: (_) @member.name)] @member.field)))

; Properties and methods of interfaces, object type aliases and the object parts of intersections.
(interface_body [(property_signature name: (_) @member.name "?" @member.optional)
                 (method_signature name: (_) @member.name "?" @member.optional)] @member.field)
(interface_body [(property_signature name: (_) @member.name) (method_signature name: (_) @member.name)] @member.field)
(type_alias_declaration value: (object_type [(property_signature name: (_) @member.name "?" @member.optional)
                                             (method_signature name: (_) @member.name "?" @member.optional)] @member.field))
(type_alias_declaration value: (object_type [(property_signature name: (_) @member.name)
                                             (method_signature name: (_) @member.name)] @member.field))
(intersection_type (object_type [(property_signature name: (_) @member.name "?" @member.optional)
                                 (method_signature name: (_) @member.name "?" @member.optional)] @member.field))
(intersection_type (object_type [(property_signature name: (_) @member.name) (method_signature name: (_) @member.name)] @member.field))

; A class promises its public fields and methods; private and protected ones are shown, not compared.
((class_body [(public_field_definition (accessibility_modifier) @_access)
              (method_definition (accessibility_modifier) @_access)
              (method_signature (accessibility_modifier) @_access)
              (abstract_method_signature (accessibility_modifier) @_access)] @contract.ignore)
  (#any-of? @_access "private" "protected"))
(class_body [(public_field_definition name: (private_property_identifier)) (method_definition name: (private_property_identifier))] @contract.ignore)
(class_body [(public_field_definition name: (_) @member.name) (method_definition name: (_) @member.name)
             (method_signature name: (_) @member.name) (abstract_method_signature name: (_) @member.name)] @member.field)

; A union's members are its variants: an object with a literal discriminant is named by it.
((union_type (object_type (property_signature name: (property_identifier) @_tag
   type: (type_annotation (literal_type (string (string_fragment) @member.name))))) @member.variant)
  (#any-of? @_tag "kind" "type" "tag"))
((union_type (object_type (property_signature name: (property_identifier) @_tag
   type: (type_annotation (literal_type) @member.name))) @member.variant)
  (#any-of? @_tag "kind" "type" "tag"))
(union_type [(object_type) (literal_type) (type_identifier) (nested_type_identifier) (generic_type) (predefined_type)
             (array_type) (tuple_type) (parenthesized_type) (lookup_type) (template_literal_type) (function_type)
             (intersection_type)] @member.variant)
(enum_body [(property_identifier) @member.name @member.variant (enum_assignment name: (_) @member.name) @member.variant])

; What callers never see: bodies, initial values, defaults and destructuring patterns.
(function_declaration body: (_) @contract.body)
(generator_function_declaration body: (_) @contract.body)
(function_expression body: (_) @contract.body)
(arrow_function body: (_) @contract.body)
(method_definition body: (_) @contract.body)
(public_field_definition value: (_) @contract.body)
(required_parameter value: (_) @contract.body)
(optional_parameter value: (_) @contract.body)
(required_parameter pattern: [(object_pattern) (array_pattern)] @contract.body)
(optional_parameter pattern: [(object_pattern) (array_pattern)] @contract.body)
(variable_declarator value: [(object) (array) (string) (template_string) (number) (true) (false) (null) (undefined)
                             (identifier) (member_expression) (call_expression) (new_expression) (as_expression)
                             (satisfies_expression) (binary_expression) (ternary_expression)
                             (parenthesized_expression) (await_expression) (regex)] @contract.body)
; A return type is part of the promise, but its fields are not the function's members.
(function_declaration return_type: (_) @contract.opaque)
(function_signature return_type: (_) @contract.opaque)
(arrow_function return_type: (_) @contract.opaque)
(function_expression return_type: (_) @contract.opaque)
(method_definition return_type: (_) @contract.opaque)
(method_signature return_type: (_) @contract.opaque)
(comment) @contract.drop
