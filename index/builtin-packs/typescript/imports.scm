(import_statement (import_clause (named_imports (import_specifier name: (identifier) @import.name !alias))) source: (string (string_fragment) @import.source))
(import_statement (import_clause (named_imports (import_specifier alias: (identifier) @import.name))) source: (string (string_fragment) @import.source))
(import_statement (import_clause (identifier) @import.name) source: (string (string_fragment) @import.source))
(import_statement (import_clause (namespace_import (identifier) @import.name)) source: (string (string_fragment) @import.source))
(export_statement (export_clause (export_specifier name: (_) @import.name !alias)) source: (string (string_fragment) @import.source))
(export_statement (export_clause (export_specifier alias: (_) @import.name)) source: (string (string_fragment) @import.source))
(export_statement "*" @import.name . source: (string (string_fragment) @import.source))
(export_statement (namespace_export (_) @import.name) source: (string (string_fragment) @import.source))
((variable_declarator name: (identifier) @import.name
   value: (call_expression function: (identifier) @_lazy
     arguments: (arguments [(arrow_function body: (call_expression function: (import) arguments: (arguments (string (string_fragment) @import.source))))
                            (arrow_function body: (call_expression function: (member_expression object: (call_expression function: (import) arguments: (arguments (string (string_fragment) @import.source))))))])))
 (#eq? @_lazy "lazy"))
