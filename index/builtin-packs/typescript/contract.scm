; Exported declarations are promises; parameters, fields and variants are their members.
(program (export_statement declaration: (function_declaration) @contract.exported))
(program (export_statement declaration: (class_declaration) @contract.exported))
(program (export_statement declaration: (interface_declaration) @contract.exported))
(program (export_statement declaration: (type_alias_declaration) @contract.exported))
(program (export_statement declaration: (enum_declaration) @contract.exported))
(program (export_statement declaration: (lexical_declaration (variable_declarator) @contract.exported)))
(export_statement (export_clause (export_specifier name: (identifier) @contract.exported.name)))
(required_parameter pattern: (identifier) @member.name) @member.param
(optional_parameter pattern: (identifier) @member.name) @member.param
(interface_body (property_signature name: (property_identifier) @member.name) @member.field)
(enum_body (property_identifier) @member.name @member.variant)
(function_declaration body: (statement_block) @contract.body)
(arrow_function body: (_) @contract.body)
(function_declaration return_type: (_) @contract.opaque)
(comment) @contract.drop
